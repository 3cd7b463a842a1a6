/*
 * Paints the overlay over a flat opaque face into an in-memory image and compares the pixels with
 * the colour that blending the tint over that face gives. OverlayOnFace supplies the parent and
 * child, and textBounds finds the text as whatever departs from the blended tint. A test that
 * needs another scale sets it after building the fixture and before painting. Hit testing and the
 * identity of the shared font are checked without reading pixels.
 */
#include "EditorTestSupport.h"
#include "SamplerateWarningOverlay.h"

#include <gtest/gtest.h>

namespace
{
    using editor_test::channelDistance;

    const juce::Colour tint (0x80800000);

    /** The overlay laid over a flat face, painted the way the toolkit paints a child. */
    struct OverlayOnFace : public juce::Component
    {
        explicit OverlayOnFace (juce::Colour faceColour, int width = 342, int height = 30)
            : face (faceColour)
        {
            // The size comes first because the overlay takes its bounds from it. At 3 pixels a
            // unit, 342 x 30 is 114 x 10 units.
            setSize (width, height);
            overlay.scale = 3.0f;
            overlay.setBounds (getLocalBounds());
            addAndMakeVisible (overlay);
        }

        void paint (juce::Graphics& g) override
        {
            g.fillAll (face);
        }

        juce::Colour face;
        SamplerateWarningOverlay overlay;
    };

    /** Bounds of the pixels that differ from the plain tint, i.e. the text. */
    juce::Rectangle<int> textBounds (const juce::Image& image, juce::Colour tinted)
    {
        // Stays empty when no pixel departs by more than 2, a margin for blending rounding. Right
        // and bottom are exclusive: a lone pixel at (5, 7) gives a right of 6 and a bottom of 8.
        juce::Rectangle<int> bounds;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (channelDistance (image.getPixelAt (x, y), tinted) > 2)
                    bounds = bounds.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1)
                                              : bounds.getUnion ({ x, y, 1, 1 });

        return bounds;
    }
}

TEST (SamplerateWarningOverlay, TintsTheFaceHalfTransparentRedWithWhiteTextCentredOnOneLine)
{
    ASSERT_EQ (juce::Colour::fromFloatRGBA (0.5f, 0.0f, 0.0f, 0.5f).getARGB(), 0x80800000u);

    for (const auto face : { juce::Colour (0xff000000), juce::Colour (0xffffffff), juce::Colour (0xff3a6e9c) })
    {
        OverlayOnFace fixture (face);
        const auto image = editor_test::render (fixture);
        const auto tinted = face.overlaidWith (tint);

        // The corners hold no text: there the face shows through the tint.
        for (const auto corner : { juce::Point<int> (0, 0), { 341, 0 }, { 0, 29 }, { 341, 29 } })
            EXPECT_LE (channelDistance (image.getPixelAt (corner.x, corner.y), tinted), 1)
                << "face " << face.toDisplayString (false) << " at " << corner.toString();

        // Every other pixel is the tint or the tint washed towards white by the text.
        int textPixels = 0;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto pixel = image.getPixelAt (x, y);

                if (channelDistance (pixel, tinted) <= 2)
                    continue;

                ++textPixels;
                // White text can only raise a channel, so a drop of more than 2 means something
                // else was painted.
                EXPECT_GE (pixel.getRed() + 2, tinted.getRed());
                EXPECT_GE (pixel.getGreen() + 2, tinted.getGreen());
                EXPECT_GE (pixel.getBlue() + 2, tinted.getBlue());
            }

        // Without this floor a strip with no text would pass the loop above, whose checks run only
        // on text pixels.
        EXPECT_GT (textPixels, 300) << "face " << face.toDisplayString (false);

        const auto text = textBounds (image, tinted);
        // Compares the two side margins: text from x 90 to 251 has a right of 252, which leaves 90
        // on both sides.
        EXPECT_LE (std::abs (text.getX() - (342 - text.getRight())), 2) << text.toString();
        EXPECT_LE (std::abs (text.getY() - (30 - text.getBottom())), 2) << text.toString();
        EXPECT_LE (text.getHeight(), 11) << "one line of 10.5 pixel text: " << text.toString();
        EXPECT_GT (text.getWidth(), 150) << text.toString();
    }
}

TEST (SamplerateWarningOverlay, RepaintingNeverDeepensTheTint)
{
    // JUCE leaves out the parent's painting beneath an opaque child, so the tint would have no
    // fresh face to blend with.
    ASSERT_FALSE (SamplerateWarningOverlay().isOpaque());

    OverlayOnFace fixture (juce::Colour (0xff808080));
    juce::Image image (juce::Image::RGB, 342, 30, true);
    juce::Graphics g (image);

    fixture.paintEntireComponent (g, false);
    // Assigning a juce::Image shares its pixels, so without a real copy the later paints would
    // change this one too.
    const auto first = image.createCopy();

    for (int i = 0; i < 5; ++i)
    {
        fixture.overlay.repaint();
        fixture.paintEntireComponent (g, false);
    }

    EXPECT_TRUE (editor_test::samePixels (first, image, image.getBounds()));
}

TEST (SamplerateWarningOverlay, TextScalesWithTheDesignUnit)
{
    // At 3 pixels a unit the line is 10.5 pixels high; at 6 it is twice that.
    OverlayOnFace small (juce::Colours::black, 342, 30);
    OverlayOnFace large (juce::Colours::black, 684, 60);
    // The constructor sets 3, so the doubled scale goes in afterwards; 684 x 60 is then still 114
    // x 10 units.
    large.overlay.scale = 6.0f;

    const auto tinted = juce::Colours::black.overlaidWith (tint);
    const auto smallText = textBounds (editor_test::render (small), tinted);
    const auto largeText = textBounds (editor_test::render (large), tinted);

    EXPECT_NEAR (largeText.getWidth(), 2 * smallText.getWidth(), 6);
    EXPECT_NEAR (largeText.getHeight(), 2 * smallText.getHeight(), 3);
}

TEST (SamplerateWarningOverlay, TakesClicksOnItsArea)
{
    OverlayOnFace fixture (juce::Colours::black);
    // A component starts invisible, and getComponentAt finds nothing in an invisible parent.
    fixture.setVisible (true);
    EXPECT_EQ (fixture.getComponentAt (100, 15), &fixture.overlay);
}

TEST (SamplerateWarningOverlay, WarningFontIsTheEmbeddedFaceSharedByEveryCaller)
{
    const auto& font = getKarmillaBoldFont();

    EXPECT_EQ (&font, &getKarmillaBoldFont());
    EXPECT_TRUE (font.getTypefaceName().containsIgnoreCase ("Karmilla")) << font.getTypefaceName();

    // Each paint works on a copy: the shared font keeps its own height.
    const auto heightBefore = font.getHeight();
    // At this scale the text is 21 pixels high, so a paint that resized the shared font itself
    // would show up below.
    OverlayOnFace fixture (juce::Colours::black, 684, 60);
    fixture.overlay.scale = 6.0f;
    editor_test::render (fixture);
    EXPECT_EQ (getKarmillaBoldFont().getHeight(), heightBefore);
}

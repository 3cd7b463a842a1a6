#include "EditorTestSupport.h"
#include "SpriteKnobLookAndFeel.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
    using editor_test::render;

    const juce::Colour remainderColour (0xffff00ff);
    const juce::Colour backdrop (0xff102030);

    juce::Colour frameColour (int frame)
    {
        return juce::Colour::fromRGB ((juce::uint8) (40 + frame),
                                      (juce::uint8) (200 - frame),
                                      (juce::uint8) ((frame * 37) % 256));
    }

    /** A sheet whose frame k is a flat fill of frameColour (k), with an optional strip of
        remainderColour at the right and bottom that belongs to no frame. */
    juce::Image makeSheet (int rows, int columns, int frameWidth, int frameHeight,
                           int extraWidth = 0, int extraHeight = 0)
    {
        juce::Image sheet (juce::Image::RGB, columns * frameWidth + extraWidth,
                           rows * frameHeight + extraHeight, false);
        juce::Graphics g (sheet);
        g.fillAll (remainderColour);

        for (int k = 0; k < rows * columns; ++k)
        {
            g.setColour (frameColour (k));
            g.fillRect ((k % columns) * frameWidth, (k / columns) * frameHeight, frameWidth, frameHeight);
        }

        return sheet;
    }

    /** A knob as the editor builds one: rotary, no value box, the sprite look. */
    struct KnobFixture
    {
        KnobFixture (juce::Image sheet, int rows, int columns, int width, int height)
        {
            look.spriteSheet = sheet;
            look.rows = rows;
            look.columns = columns;
            slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
            slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
            slider.setRange (0.0, 1.0, 0.01);
            slider.setLookAndFeel (&look);
            slider.setSize (width, height);
        }

        ~KnobFixture()
        {
            slider.setLookAndFeel (nullptr);
        }

        juce::Image draw()
        {
            juce::Image image (juce::Image::RGB, slider.getWidth(), slider.getHeight(), false);
            image.clear (image.getBounds(), backdrop);
            juce::Graphics g (image);
            slider.paintEntireComponent (g, false);
            return image;
        }

        SpriteKnobLookAndFeel look;
        juce::Slider slider;
    };

    /** Whether every pixel of the image shows the given colour; otherwise says where not.
        JUCE's rasteriser leaves the edge column of a scaled image a hair short of full
        coverage, hence the tolerance; neighbouring frames differ by 4 or more. */
    ::testing::AssertionResult coveredWith (const juce::Image& image, juce::Colour expected)
    {
        int wrong = 0;
        juce::String first;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (const auto pixel = image.getPixelAt (x, y); editor_test::channelDistance (pixel, expected) > 3)
                    if (wrong++ == 0)
                        first = pixel.toDisplayString (false) + " at " + juce::String (x) + ", " + juce::String (y);

        if (wrong == 0)
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure() << wrong << " of " << image.getWidth() * image.getHeight()
                                             << " pixels are not " << expected.toDisplayString (false)
                                             << ", the first " << first;
    }
}

// The editor's grid: 16 rows of 8. Frames of 13 x 12 drawn at their own size, and
// 208 x 192 frames drawn at the editor's 3/8, as the real sheets are.
struct FrameCase
{
    double value;
    int frame;
};

class SpriteKnobFrameTable : public ::testing::TestWithParam<FrameCase> {};

TEST_P (SpriteKnobFrameTable, DrawsTheFrameThatTheValueSelectsOverTheWholeKnob)
{
    const auto [value, frame] = GetParam();

    for (const auto& [frameWidth, frameHeight, width, height] : { std::array<int, 4> { 13, 12, 13, 12 },
                                                                  std::array<int, 4> { 208, 192, 78, 72 } })
    {
        KnobFixture knob (makeSheet (16, 8, frameWidth, frameHeight), 16, 8, width, height);
        knob.slider.setValue (value, juce::dontSendNotification);

        EXPECT_TRUE (coveredWith (knob.draw(), frameColour (frame)))
            << "value " << value << " at " << width << " x " << height << ": expected frame " << frame;
    }
}

INSTANTIATE_TEST_SUITE_P (EditorGrid, SpriteKnobFrameTable,
                          ::testing::Values (FrameCase { 0.0, 0 },
                                             FrameCase { 0.01, 1 },
                                             FrameCase { 0.5, 64 },    // 63.5 rounds away from zero
                                             FrameCase { 0.99, 126 },
                                             FrameCase { 1.0, 127 }));

TEST (SpriteKnobLookAndFeel, FollowsTheLinearPositionOfTheValueInASkewedRange)
{
    KnobFixture knob (makeSheet (16, 8, 13, 12), 16, 8, 13, 12);
    knob.slider.setNormalisableRange ({ 0.0, 1.0, 0.0, 0.3 });
    knob.slider.setValue (0.5, juce::dontSendNotification);

    // The skewed proportion of 0.5 is about 0.81, which would give frame 103.
    ASSERT_GT (knob.slider.valueToProportionOfLength (0.5), 0.7);
    EXPECT_TRUE (coveredWith (knob.draw(), frameColour (64)));
}

TEST (SpriteKnobLookAndFeel, AZeroWidthRangeDrawsTheFirstFrame)
{
    KnobFixture knob (makeSheet (16, 8, 13, 12), 16, 8, 13, 12);
    knob.slider.setRange (0.4, 0.4, 0.0);
    knob.slider.setValue (0.4, juce::dontSendNotification);

    EXPECT_TRUE (coveredWith (knob.draw(), frameColour (0)));
}

TEST (SpriteKnobLookAndFeel, ValuesOutsideTheRangeDrawTheEndFrames)
{
    // A slider clamps what it is given, but a value that reaches it through its shared Value
    // is read as it stands until the slider re-clamps it on the message loop.
    const std::pair<double, int> cases[] = { { -0.5, 0 }, { 1.7, 127 },
                                             { -std::numeric_limits<double>::infinity(), 0 },
                                             { std::numeric_limits<double>::infinity(), 127 } };

    for (const auto& [value, frame] : cases)
    {
        KnobFixture knob (makeSheet (16, 8, 13, 12), 16, 8, 13, 12);
        knob.slider.getValueObject() = value;
        ASSERT_EQ (knob.slider.getValue(), value);

        EXPECT_TRUE (coveredWith (knob.draw(), frameColour (frame))) << "value " << value;
    }
}

TEST (SpriteKnobLookAndFeel, DrawsNothingWithoutAUsableSheetOrGrid)
{
    struct Case
    {
        const char* what;
        juce::Image sheet;
        int rows, columns;
    };

    const Case cases[] = {
        { "a null sheet", juce::Image(), 16, 8 },
        { "no rows", makeSheet (16, 8, 13, 12), 0, 8 },
        { "no columns", makeSheet (16, 8, 13, 12), 16, 0 },
        { "negative rows", makeSheet (16, 8, 13, 12), -1, 8 },
        { "a sheet narrower than the columns", makeSheet (16, 1, 7, 12), 16, 8 },
        { "a sheet lower than the rows", makeSheet (1, 8, 13, 15), 16, 8 },
    };

    for (const auto& c : cases)
    {
        KnobFixture knob (c.sheet, c.rows, c.columns, 13, 12);
        knob.slider.setValue (0.5, juce::dontSendNotification);

        EXPECT_TRUE (coveredWith (knob.draw(), backdrop)) << c.what;
    }
}

TEST (SpriteKnobLookAndFeel, NeverShowsTheRemainderOfASheetThatIsNotAMultipleOfTheGrid)
{
    for (const auto value : { 0.0, 0.5, 1.0 })
    {
        // 4 x 3 frames of 16 x 16 with 2 spare columns and 3 spare rows of pixels: frames
        // of the rounded 17 x 17 would take in the spare strip.
        KnobFixture knob (makeSheet (4, 3, 16, 16, 2, 3), 4, 3, 12, 12);
        knob.slider.setValue (value, juce::dontSendNotification);

        const auto expectedFrame = (int) std::round (value * 11.0);
        EXPECT_TRUE (coveredWith (knob.draw(), frameColour (expectedFrame))) << "value " << value;
    }
}

TEST (SpriteKnobLookAndFeel, StretchesTheFrameOverTheComponentOnEachAxis)
{
    // A 13:12 frame drawn into 60 x 20: the frame still covers the whole knob, from the
    // origin, whatever rotary area the slider passes in.
    KnobFixture knob (makeSheet (16, 8, 208, 192), 16, 8, 60, 20);
    knob.slider.setValue (0.99, juce::dontSendNotification);
    EXPECT_TRUE (coveredWith (knob.draw(), frameColour (126)));

    juce::Image image (juce::Image::RGB, 60, 20, false);
    image.clear (image.getBounds(), backdrop);
    {
        juce::Graphics g (image);
        knob.look.drawRotarySlider (g, 7, 5, 60, 20, 0.1f, 0.0f, 1.0f, knob.slider);
    }
    EXPECT_TRUE (coveredWith (image, frameColour (126)));
}

TEST (SpriteKnobLookAndFeel, IgnoresTheSlidersColoursAndEnabledState)
{
    KnobFixture knob (makeSheet (16, 8, 13, 12), 16, 8, 13, 12);
    knob.slider.setValue (0.25, juce::dontSendNotification);
    const auto plain = knob.draw();

    knob.slider.setColour (juce::Slider::rotarySliderFillColourId, juce::Colours::red);
    knob.slider.setColour (juce::Slider::thumbColourId, juce::Colours::yellow);
    knob.slider.setEnabled (false);

    EXPECT_TRUE (editor_test::samePixels (plain, knob.draw(), plain.getBounds()));
}

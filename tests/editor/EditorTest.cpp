/*
 * Opens the plug-in's editor on a real processor and checks its layout, its drawing and its links
 * to the parameters and to the sample-rate flag. Each test builds its own fixture, whose listener
 * plays the host and counts value changes and gestures by parameter index. The tests change
 * parameters, stored values, flags or mouse input, then look at component state, at the listener's
 * counts or at rendered pictures compared area by area. Effects that arrive through the message
 * queue or a timer are awaited with pumpUntil, while direct calls are checked at once.
 */
#include "EditorTestSupport.h"
#include "SamplerateWarningOverlay.h"
#include "SpriteKnobLookAndFeel.h"
#include "TheZarneAudioProcessor.h"
#include "TheZarneAudioProcessorEditor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <thread>

namespace
{
    using editor_test::pumpUntil;
    using editor_test::render;
    using editor_test::samePixels;

    // Both areas are in the editor's own pixels at its default size of 342 by 288; the strip's 258
    // + 30 reaches exactly to the bottom edge.
    const juce::Rectangle<int> ledArea (6, 99, 30, 27);
    const juce::Rectangle<int> stripArea (0, 258, 342, 30);

    /** A processor with its editor open, and the children the editor lays out. */
    struct EditorFixture
    {
        // The listener is attached before the editor opens, so it would also count any change that
        // opening causes.
        EditorFixture()
        {
            processor.addListener (&host);
            openEditor();
        }

        // The editor goes first because it works on the processor. The listener must be removed
        // here, in the body: host is declared after processor, so it is destroyed earlier and the
        // processor would be left with a dangling pointer.
        ~EditorFixture()
        {
            editor.reset();
            processor.removeListener (&host);
        }

        void openEditor()
        {
            // The old editor is deleted before the new one is created. With the second line alone,
            // createEditor would run while the old editor was still alive.
            editor.reset();
            editor.reset (dynamic_cast<TheZarneAudioProcessorEditor*> (processor.createEditor()));
        }

        // Children from back to front: footswitch, the three knobs, the strip.
        juce::ImageButton& footswitch() const { return dynamic_cast<juce::ImageButton&> (*editor->getChildComponent (0)); }
        // Valid for i from 0 to 2. The casts to references throw if the order of the children
        // changes, so a reordering shows up as a failed test and not as a wrong component.
        juce::Slider& knob (int i) const { return dynamic_cast<juce::Slider&> (*editor->getChildComponent (1 + i)); }
        SamplerateWarningOverlay& strip() const { return dynamic_cast<SamplerateWarningOverlay&> (*editor->getChildComponent (4)); }

        // p0 to p2 belong to the knobs and p3 to the footswitch.
        FlexyParameter& parameter (int i) const
        {
            return dynamic_cast<FlexyParameter&> (*processor.parameterState.getParameter ("p" + juce::String (i)));
        }

        // The listener's counters are indexed by the position in the processor's parameter list,
        // which need not equal the number in the id.
        int indexOf (int i) const { return parameter (i).getParameterIndex(); }

        TheZarneAudioProcessor processor;
        editor_test::HostEvents host;
        std::unique_ptr<TheZarneAudioProcessorEditor> editor;
    };
}

TEST (Editor, LaysOutTheFaceInDesignUnitsOfThreePixels)
{
    EditorFixture f;
    auto& editor = *f.editor;

    // 342 by 288 pixels are 114 by 96 units. The bounds below are multiples of three as well: the
    // footswitch's 213, 204 and 36 are 71, 68 and 12 units.
    EXPECT_EQ (editor.getBounds(), juce::Rectangle<int> (0, 0, 342, 288));
    EXPECT_FALSE (editor.isResizable());
    ASSERT_EQ (editor.getNumChildComponents(), 5);

    EXPECT_EQ (f.footswitch().getBounds(), juce::Rectangle<int> (213, 204, 36, 36));
    EXPECT_EQ (f.knob (0).getBounds(), juce::Rectangle<int> (15, 33, 78, 72));
    EXPECT_EQ (f.knob (1).getBounds(), juce::Rectangle<int> (132, 33, 78, 72));
    EXPECT_EQ (f.knob (2).getBounds(), juce::Rectangle<int> (249, 30, 78, 72));
    EXPECT_EQ (f.strip().getBounds(), stripArea);
    EXPECT_EQ (f.strip().scale, 3.0f);

    // The strip lies in front of everything so that it covers the face, yet starts hidden.
    EXPECT_FALSE (f.strip().isVisible());
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE (editor.getChildComponent (i)->isVisible());
}

TEST (Editor, AnotherSizeKeepsTheDistancesFromTheLeftAndBottomEdges)
{
    EditorFixture f;
    // The editor grows by 32 rows, and each part moves down by as much: 204 becomes 236, 30
    // becomes 62 and 258 becomes 290. The strip also takes the new width but keeps its height of
    // 30.
    f.editor->setSize (400, 320);

    EXPECT_EQ (f.footswitch().getBounds(), juce::Rectangle<int> (213, 236, 36, 36));
    EXPECT_EQ (f.knob (2).getBounds(), juce::Rectangle<int> (249, 62, 78, 72));
    EXPECT_EQ (f.strip().getBounds(), juce::Rectangle<int> (0, 290, 400, 30));
}

TEST (Editor, KnobsDrawTheirOwnSpriteSheetsWithTheEditorsGrid)
{
    EditorFixture f;

    for (int i = 0; i < 3; ++i)
    {
        auto* look = dynamic_cast<SpriteKnobLookAndFeel*> (&f.knob (i).getLookAndFeel());
        ASSERT_NE (look, nullptr) << "knob " << i;
        EXPECT_EQ (look->rows, 16);
        EXPECT_EQ (look->columns, 8);
        // With 8 columns and 16 rows a frame measures 208 by 192 pixels, the same proportions as
        // the 78 by 72 knob, so scaling does not distort it.
        EXPECT_EQ (look->spriteSheet.getBounds(), juce::Rectangle<int> (0, 0, 1664, 3072)) << "knob " << i;
        EXPECT_EQ (f.knob (i).getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    }

    // Frame 0 at the bottom of the range, the last frame at the top: the pictures differ.
    f.parameter (0).setValueNotifyingHost (0.0f);
    const auto low = render (*f.editor);
    f.parameter (0).setValueNotifyingHost (1.0f);
    const auto high = render (*f.editor);
    EXPECT_FALSE (samePixels (low, high, f.knob (0).getBounds()));
    // Knob 1 serves as the control: its parameter was not touched, so a difference here would mean
    // that p0 also moves its neighbour.
    EXPECT_TRUE (samePixels (low, high, f.knob (1).getBounds()));
}

TEST (Editor, KnobsFollowTheirParametersBothWays)
{
    EditorFixture f;

    for (int i = 0; i < 3; ++i)
    {
        auto& knob = f.knob (i);
        auto& parameter = f.parameter (i);
        const auto index = (size_t) f.indexOf (i);

        EXPECT_EQ (knob.getMinimum(), 0.0);
        EXPECT_EQ (knob.getMaximum(), 1.0);
        EXPECT_NEAR (knob.getInterval(), 0.01, 1e-9);

        // Parameter to knob, from the message thread and from another thread.
        parameter.setValueNotifyingHost (0.37f);
        // Set on the message thread, the change has to reach the knob before the call returns, so
        // there is no waiting here.
        EXPECT_NEAR (knob.getValue(), 0.37, 1e-6) << "knob " << i;

        // From another thread the update has to travel through the message queue. Joining only
        // proves that the parameter was set; the knob follows once messages are pumped.
        std::thread automation ([&parameter] { parameter.setValueNotifyingHost (0.81f); });
        automation.join();
        EXPECT_TRUE (pumpUntil ([&] { return std::abs (knob.getValue() - 0.81) < 1e-6; }, 2000)) << "knob " << i;

        // Knob to parameter; the gesture around a drag is checked with the drag below.
        const auto changesBefore = f.host.changes[index];
        // The synchronous notification runs the knob's listeners before the call returns, which is
        // why the parameter can be checked right away. 0.42 lies on the 0.01 grid, so snapping to
        // the interval leaves it alone.
        knob.setValue (0.42, juce::sendNotificationSync);

        EXPECT_NEAR (parameter.value.load(), 0.42f, 1e-6f) << "knob " << i;
        EXPECT_GT (f.host.changes[index], changesBefore) << "knob " << i;
        EXPECT_NEAR (f.host.lastValue[index], 0.42f, 1e-6f);
    }
}

TEST (Editor, KnobsShowNoValueTextAndNoPopupAndDragInsideAGesture)
{
    EditorFixture f;

    for (int i = 0; i < 3; ++i)
    {
        auto& knob = f.knob (i);
        EXPECT_EQ (knob.getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_EQ (knob.getTextBoxHeight(), 0);

        // Any value box the slider made is a child of no height.
        for (auto* child : knob.getChildren())
            EXPECT_EQ (child->getHeight(), 0) << "knob " << i;

        const juce::String suffixes[] = { " Gain", " Treble", " Volume" };
        EXPECT_EQ (knob.getTextValueSuffix(), suffixes[i]);

        // A drag upwards turns the knob inside one gesture and opens no popup (a popup
        // with no parent would go to the desktop, which does not exist here).
        const auto index = (size_t) f.indexOf (i);
        const auto beginsBefore = f.host.gestureBegins[index];
        // Starting low leaves room above, so the upward drag can raise the value.
        f.parameter (i).setValueNotifyingHost (0.2f);

        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto now = juce::Time::getCurrentTime();
        // The middle of the 78 by 72 knob, in the knob's own coordinates.
        const juce::Point<float> start (39.0f, 36.0f);
        const auto event = [&] (juce::Point<float> at, juce::ModifierKeys mods, bool dragged)
        {
            return juce::MouseEvent (source, at, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                     &knob, &knob, now, start, now, 1, dragged);
        };

        const auto down = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
        knob.mouseDown (event (start, down, false));
        // Y grows downwards, so -60 is a drag up.
        knob.mouseDrag (event (start.translated (0.0f, -60.0f), down, true));
        // Has to be asked while the button is still down, since a slider dismisses its popup when
        // the drag ends.
        EXPECT_EQ (knob.getCurrentPopupDisplay(), nullptr) << "knob " << i;
        knob.mouseUp (event (start.translated (0.0f, -60.0f), juce::ModifierKeys(), true));

        EXPECT_GT (f.parameter (i).value.load(), 0.2f) << "knob " << i;
        EXPECT_EQ (f.host.gestureBegins[index], beginsBefore + 1) << "knob " << i;
        // Equal totals mean that each gesture opened so far was also closed; a host could
        // otherwise believe that the knob is still held.
        EXPECT_EQ (f.host.gestureEnds[index], f.host.gestureBegins[index]) << "knob " << i;
    }
}

TEST (Editor, LedIsLitExactlyWhileTheFootswitchParameterIsBelowAHalf)
{
    EditorFixture f;
    auto& footswitch = f.parameter (3);

    // Storing straight into the parameter's value notifies nobody, so the picture can only change
    // if painting reads the value itself.
    footswitch.value.store (0.0f);
    const auto lit = render (*f.editor);
    footswitch.value.store (1.0f);
    const auto dark = render (*f.editor);

    // Only the LED's rectangle changes, and it does change.
    EXPECT_FALSE (samePixels (lit, dark, ledArea));
    EXPECT_TRUE (samePixels (lit, dark, { 0, 0, 342, ledArea.getY() }));
    EXPECT_TRUE (samePixels (lit, dark, { 0, ledArea.getBottom(), 342, 288 - ledArea.getBottom() }));
    EXPECT_TRUE (samePixels (lit, dark, { ledArea.getRight(), 0, 342 - ledArea.getRight(), 288 }));

    // 0.49 and 0.5 pin the boundary: a half already counts as dark. NaN is dark too, because a
    // "less than" comparison with it is false.
    const std::pair<float, bool> cases[] = { { 0.0f, true }, { 0.3f, true }, { 0.49f, true },
                                             { 0.5f, false }, { 0.7f, false }, { 1.0f, false },
                                             { std::numeric_limits<float>::quiet_NaN(), false } };

    for (const auto& [value, isLit] : cases)
    {
        footswitch.value.store (value);
        EXPECT_TRUE (samePixels (render (*f.editor), isLit ? lit : dark, ledArea))
            << "p3 = " << value << " should show the LED " << (isLit ? "lit" : "dark");
    }
}

TEST (Editor, FootswitchClickTogglesTheEffectAndTellsTheHostWithoutAGesture)
{
    struct Case
    {
        float before;
        float after;
    };

    // The table fits "above a half becomes 0, anything else becomes 1". So 0.5 goes to 1, and NaN
    // does as well, since it does not compare as greater than a half.
    const Case cases[] = { { 0.0f, 1.0f }, { 0.3f, 1.0f }, { 0.5f, 1.0f }, { 0.7f, 0.0f },
                           { 1.0f, 0.0f }, { std::numeric_limits<float>::quiet_NaN(), 1.0f } };

    EditorFixture f;
    auto& footswitch = f.parameter (3);
    const auto index = (size_t) f.indexOf (3);

    for (const auto& c : cases)
    {
        footswitch.value.store (c.before);
        const auto changesBefore = f.host.changes[index];

        // triggerClick only posts the click, so messages have to be pumped before its effect can
        // be seen.
        f.footswitch().triggerClick();
        ASSERT_TRUE (pumpUntil ([&] { return f.host.changes[index] > changesBefore; }, 2000))
            << "the click from " << c.before << " never reached the host";

        EXPECT_EQ (footswitch.value.load(), c.after) << "from " << c.before;
        // Exactly one more: a click must not be reported to the host twice.
        EXPECT_EQ (f.host.changes[index], changesBefore + 1);
        EXPECT_EQ (f.host.lastValue[index], c.after);
    }

    EXPECT_EQ (f.host.gestureBegins[index], 0);
    EXPECT_EQ (f.host.gestureEnds[index], 0);
}

TEST (Editor, FootswitchAtExactlyAHalfNeedsTwoClicksToTurnTheEffectOn)
{
    EditorFixture f;
    auto& footswitch = f.parameter (3);
    footswitch.value.store (0.5f);

    // Calling the handler directly skips the message queue, so the value can be read at once. At a
    // half the LED is already dark, yet the first click goes to 1.0, which is dark too; only the
    // second reaches 0.0 and lights it.
    f.editor->buttonClicked (&f.footswitch());
    EXPECT_EQ (footswitch.value.load(), 1.0f);
    f.editor->buttonClicked (&f.footswitch());
    EXPECT_EQ (footswitch.value.load(), 0.0f);

    // The LED follows at the next paint.
    const auto litNow = render (*f.editor);
    footswitch.value.store (1.0f);
    EXPECT_FALSE (samePixels (litNow, render (*f.editor), ledArea));
}

TEST (Editor, TimerShowsTheStripExactlyWhileTheRateIsNot44k)
{
    EditorFixture f;
    EXPECT_EQ (f.editor->getTimerInterval (TheZarneAudioProcessorEditor::warningTimerId), 500);

    // Pairs of the flag and the expected visibility. The repeated entries check that a tick
    // without a change leaves the strip as it is, and the others cover both directions.
    const std::pair<bool, bool> sequence[] = { { false, true }, { false, true }, { true, false },
                                               { true, false }, { false, true } };

    for (const auto& [is44k, shown] : sequence)
    {
        f.processor.sampleRateIs44k.store (is44k);
        f.editor->timerCallback (TheZarneAudioProcessorEditor::warningTimerId);
        EXPECT_EQ (f.strip().isVisible(), shown) << "flag " << is44k;
    }

    // Another timer id is not the warning timer.
    f.processor.sampleRateIs44k.store (true);
    // The strip is still shown from the last step, and with the flag now true a warning tick would
    // hide it. That it stays proves the id was looked at.
    f.editor->timerCallback (7);
    EXPECT_TRUE (f.strip().isVisible());
}

TEST (Editor, StripFollowsTheFlagWithinATimerPeriodAndStartsHidden)
{
    EditorFixture f;
    f.processor.sampleRateIs44k.store (false);

    // A fresh editor hides the strip until its first tick, even though the flag is false.
    const auto opened = juce::Time::getMillisecondCounterHiRes();
    f.openEditor();
    EXPECT_FALSE (f.strip().isVisible());

    ASSERT_TRUE (pumpUntil ([&] { return f.strip().isVisible(); }, 3000));
    const auto shownAfter = juce::Time::getMillisecondCounterHiRes() - opened;
    // The limit lies a little under the 500 ms period to allow for timer jitter, but is high
    // enough to fail if the strip appears on opening.
    EXPECT_GE (shownAfter, 400.0);

    // Goes through prepareToPlay instead of writing the flag, so this also covers the processor
    // deriving the flag from the rate.
    f.processor.prepareToPlay (44100.0, 512);
    const auto prepared = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (pumpUntil ([&] { return ! f.strip().isVisible(); }, 3000));
    const auto hiddenAfter = juce::Time::getMillisecondCounterHiRes() - prepared;

    f.processor.prepareToPlay (48000.0, 512);
    const auto preparedAgain = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (pumpUntil ([&] { return f.strip().isVisible(); }, 3000));
    const auto shownAgainAfter = juce::Time::getMillisecondCounterHiRes() - preparedAgain;

    // The deadline is one period (its length is checked exactly by the test above); a loaded
    // machine, such as a parallel test run, may deliver ticks late, so only a missing timer or
    // one that waits for several periods fails here.
    EXPECT_LE (hiddenAfter, 500.0 + 2000.0);
    EXPECT_LE (shownAgainAfter, 500.0 + 2000.0);
    RecordProperty ("first_show_ms", juce::String (shownAfter, 1).toStdString());
    RecordProperty ("hide_ms", juce::String (hiddenAfter, 1).toStdString());
    RecordProperty ("show_ms", juce::String (shownAgainAfter, 1).toStdString());
}

TEST (Editor, StripTintsOnlyTheBottomOfTheFace)
{
    EditorFixture f;
    f.processor.sampleRateIs44k.store (true);
    // The tick is called by hand to bring the strip in line with the flag, so the picture does not
    // depend on when the real timer fires.
    f.editor->timerCallback (TheZarneAudioProcessorEditor::warningTimerId);
    const auto plain = render (*f.editor);

    f.processor.sampleRateIs44k.store (false);
    f.editor->timerCallback (TheZarneAudioProcessorEditor::warningTimerId);
    const auto warned = render (*f.editor);

    EXPECT_TRUE (samePixels (plain, warned, { 0, 0, 342, stripArea.getY() }));

    // Half-transparent dark red, as alpha, red, green, blue. Over a white pixel it gives a red of
    // about 191 and green and blue of about 127.
    const juce::Colour tint (0x80800000);
    int tinted = 0, text = 0;

    for (int y = stripArea.getY(); y < stripArea.getBottom(); ++y)
        for (int x = 0; x < 342; ++x)
        {
            const auto expected = plain.getPixelAt (x, y).overlaidWith (tint);
            const auto pixel = warned.getPixelAt (x, y);

            // A distance of up to 2 is allowed for rounding when the renderer blends. A pixel
            // outside it must be brighter than the tinted face to count as text; a darker one is
            // counted nowhere.
            if (editor_test::channelDistance (pixel, expected) <= 2)
                ++tinted;
            else if (pixel.getBrightness() > expected.getBrightness())
                ++text;
        }

    // 10260 pixels in all. The sum falls short as soon as a single pixel belongs to neither group.
    EXPECT_EQ (tinted + text, 342 * 30) << "pixels neither tinted nor lightened by the text";
    // Without this lower bound a strip that drew its tint but no text would pass the check above.
    EXPECT_GT (text, 300);

    // Painting again gives the same picture.
    EXPECT_TRUE (samePixels (warned, render (*f.editor), warned.getBounds()));
}

TEST (Editor, ReopeningBuildsAFreshEditorAndClosingDetachesTheKnobs)
{
    EditorFixture f;
    f.parameter (1).setValueNotifyingHost (0.66f);

    for (int round = 0; round < 3; ++round)
    {
        f.openEditor();
        // The new knob can only know 0.66 from the parameter, so this shows that the setting
        // outlives the editor.
        EXPECT_NEAR (f.knob (1).getValue(), 0.66, 1e-6);
        EXPECT_FALSE (f.strip().isVisible());
        render (*f.editor);
    }

    // The processor must forget the editor when it is deleted, or it would keep pointing at a
    // component that no longer exists.
    f.editor.reset();
    EXPECT_EQ (f.processor.getActiveEditor(), nullptr);
}

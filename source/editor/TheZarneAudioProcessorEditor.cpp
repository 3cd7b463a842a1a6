/*
 * Builds the pedal face from embedded images and keeps it in step with the processor. The
 * constructor decodes the artwork, binds the knobs to parameters and then sets the size, which
 * makes resized() place every child. Knob movements reach parameters p0 to p2 through slider
 * attachments, while the footswitch writes p3 itself and asks for a repaint so that paint()
 * redraws the LED. A timer polls the processor's sample-rate flag and shows or hides the warning
 * strip.
 */
#include "TheZarneAudioProcessorEditor.h"

#include "FlexyParameter.h"
#include "TheZarneAudioProcessor.h"

#include <BinaryData.h>

namespace
{
    juce::Image decode (const char* data, int size)
    {
        return juce::ImageFileFormat::loadFrom (data, (size_t) size);
    }

    // Every coordinate is design units times the scale, in single precision, truncated.
    int units (float scale, float designUnits)
    {
        return (int) (designUnits * scale);
    }

    // Turns a height above the bottom edge into a y coordinate, since JUCE counts y downwards. At
    // height 288 and scale 3, 85 units give 288 - 255 = 33.
    int fromBottom (float height, float scale, float designUnits)
    {
        return (int) (height - designUnits * scale);
    }
}

TheZarneAudioProcessorEditor::TheZarneAudioProcessorEditor (TheZarneAudioProcessor& p,
                                                            juce::AudioProcessorValueTreeState& vts)
    : juce::AudioProcessorEditor (p),
      valueTreeState (vts),
      audioProcessor (p)
{
    ledImage = decode (BinaryData::zarn_led_on_jpg, BinaryData::zarn_led_on_jpgSize);
    background = decode (BinaryData::zarn_background_2_jpg, BinaryData::zarn_background_2_jpgSize);

    addAndMakeVisible (footswitch);
    footswitch.addListener (this);

    // The whole rectangle takes clicks (threshold 0): the tiles are opaque JPEGs anyway.
    const auto unpressed = juce::ImageCache::getFromMemory (BinaryData::zarn_switch_unpressed_jpg,
                                                            BinaryData::zarn_switch_unpressed_jpgSize);
    const auto pressed = juce::ImageCache::getFromMemory (BinaryData::zarn_switch_pressed_jpg,
                                                          BinaryData::zarn_switch_pressed_jpgSize);
    // The first false leaves the button's size to resized(). Normal and hover share one image, so
    // only a press changes the picture.
    footswitch.setImages (false, true, true,
                          unpressed, 1.0f, juce::Colour (0x00000000),
                          unpressed, 1.0f, juce::Colour (0x00000000),
                          pressed, 1.0f, juce::Colour (0x00000000),
                          0.0f);

    knobLooks[0].spriteSheet = decode (BinaryData::zarn_knob0_sheet_jpg, BinaryData::zarn_knob0_sheet_jpgSize);
    knobLooks[1].spriteSheet = decode (BinaryData::zarn_knob1_sheet_jpg, BinaryData::zarn_knob1_sheet_jpgSize);
    knobLooks[2].spriteSheet = decode (BinaryData::zarn_knob2_sheet_jpg, BinaryData::zarn_knob2_sheet_jpgSize);

    const char* const labels[] = { "Gain", "Treble", "Volume" };

    for (size_t i = 0; i < knobs.size(); ++i)
    {
        auto& knob = knobs[i];

        // The grid must match the sheet: 16 x 8 gives 128 frames, so a knob at its maximum shows
        // frame 127.
        knobLooks[i].rows = 16;
        knobLooks[i].columns = 8;

        knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        // The attachment gives the slider the parameter's range and current value. It is declared
        // after the knobs, so it is destroyed before the slider it refers to.
        knobAttachments[i] = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
            valueTreeState, "p" + juce::String ((int) i), knob);

        // A value box of no height keeps value text off the face.
        knob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 90, 0);
        knob.setTextValueSuffix (" " + juce::String (labels[i]));

        addAndMakeVisible (knob);
        knob.addListener (this);
        knob.setLookAndFeel (&knobLooks[i]);
        knob.setPopupDisplayEnabled (false, false, nullptr, 0);
    }

    footswitchParameter = dynamic_cast<FlexyParameter*> (valueTreeState.getParameter ("p3"));
    jassert (footswitchParameter != nullptr);

    // Scale comes before setSize, which calls resized() at once and lays out with it. 342 x 288
    // pixels are 114 x 96 units at scale 3.
    scale = 3.0f;
    setSize (342, 288);
    setResizable (false, false);

    // Added last so that it lies in front of the knobs; shown by the timer only.
    addChildComponent (warningOverlay);

    startTimer (warningTimerId, warningTimerIntervalMs);
}

TheZarneAudioProcessorEditor::~TheZarneAudioProcessorEditor()
{
    // knobLooks is declared after knobs and so is destroyed first; the sliders must let go of it
    // while both still exist.
    for (auto& knob : knobs)
        knob.setLookAndFeel (nullptr);
}

void TheZarneAudioProcessorEditor::paint (juce::Graphics& g)
{
    const auto s = scale;
    const auto height = (float) getHeight();

    g.fillAll (juce::Colour (0xff000000));
    g.drawImageWithin (background, 0, 0, getWidth(), getHeight(), juce::RectanglePlacement::centred, false);

    // NaN compares false, so an undefined footswitch value shows the effect as off.
    if (footswitchParameter->value.load() < 0.5f)
        g.drawImageWithin (ledImage, units (s, 2.0f), fromBottom (height, s, 63.0f),
                           units (s, 10.0f), units (s, 9.0f), juce::RectanglePlacement::centred, false);
}

void TheZarneAudioProcessorEditor::resized()
{
    const auto s = scale;
    const auto height = (float) getHeight();

    footswitch.setBounds (units (s, 71.0f), fromBottom (height, s, 28.0f), units (s, 12.0f), units (s, 12.0f));
    knobs[0].setBounds (units (s, 5.0f), fromBottom (height, s, 85.0f), units (s, 26.0f), units (s, 24.0f));
    knobs[1].setBounds (units (s, 44.0f), fromBottom (height, s, 85.0f), units (s, 26.0f), units (s, 24.0f));
    // This knob sits one unit higher than the other two: y is 288 - 258 = 30 instead of 33.
    knobs[2].setBounds (units (s, 83.0f), fromBottom (height, s, 86.0f), units (s, 26.0f), units (s, 24.0f));

    warningOverlay.scale = s;
    warningOverlay.setBounds (0, fromBottom (height, s, 10.0f), getWidth(), units (s, 10.0f));
}

// Required by the listener interface; the attachments already carry the values.
void TheZarneAudioProcessorEditor::sliderValueChanged (juce::Slider*)
{
}

void TheZarneAudioProcessorEditor::buttonClicked (juce::Button*)
{
    // A plain value change without a gesture: a footswitch press is a single event.
    const auto current = footswitchParameter->value.load();
    // Below 0.5 means the effect is on, so a press at 0 writes 1 and turns it off. Exactly 0.5
    // also goes to 1.
    const auto toggled = current > 0.5f ? 0.0f : 1.0f;

    footswitchParameter->setValueNotifyingHost (toggled);
    repaint();
}

void TheZarneAudioProcessorEditor::timerCallback (int timerID)
{
    if (timerID != warningTimerId)
        return;

    // Setting an unchanged visibility does nothing, so polling twice a second causes no repaints.
    // A rate change shows up within about half a second.
    warningOverlay.setVisible (! audioProcessor.sampleRateIs44k.load());
}

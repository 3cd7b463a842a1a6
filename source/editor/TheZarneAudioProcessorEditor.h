#pragma once

#include "SamplerateWarningOverlay.h"
#include "SpriteKnobLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

class FlexyParameter;
class TheZarneAudioProcessor;

/**
    The pedal face: three sprite-sheet knobs bound to Gain, Treble and Output, a footswitch
    that toggles the effect, an LED that shows whether it is on, and a warning strip shown
    while the host runs at a rate other than 44.1 kHz.

    Everything is laid out in design units of scale pixels; the artwork is rendered at
    8 pixels per unit, so at a scale of 3 every image lands on its rectangle at 3/8 size.
*/
class TheZarneAudioProcessorEditor : public juce::AudioProcessorEditor,
                                     public juce::Slider::Listener,
                                     public juce::Button::Listener,
                                     public juce::MultiTimer
{
public:
    TheZarneAudioProcessorEditor (TheZarneAudioProcessor& p, juce::AudioProcessorValueTreeState& vts);
    ~TheZarneAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    void sliderValueChanged (juce::Slider* slider) override;
    void buttonClicked (juce::Button* button) override;
    void timerCallback (int timerID) override;

    static constexpr int warningTimerId = 0;
    static constexpr int warningTimerIntervalMs = 500;

private:
    juce::AudioProcessorValueTreeState& valueTreeState;
    float scale = 3.0f;
    SamplerateWarningOverlay warningOverlay;
    TheZarneAudioProcessor& audioProcessor;
    juce::Image background;
    std::array<juce::Slider, 3> knobs;
    std::array<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>, 3> knobAttachments;
    std::array<SpriteKnobLookAndFeel, 3> knobLooks;
    FlexyParameter* footswitchParameter = nullptr;
    juce::ImageButton footswitch;
    juce::Image ledImage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TheZarneAudioProcessorEditor)
};

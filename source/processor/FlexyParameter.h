#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>

/**
    A float parameter whose current value lives in one lock-free atomic, so that the audio
    thread can read it directly, and whose host-facing name can be set after construction.

    The value operations compute what juce::AudioParameterFloat computes; the parameter
    reports itself to hosts as continuous even though values snap to the range's interval.
*/
class FlexyParameter : public juce::RangedAudioParameter
{
public:
    using StringFromValue = std::function<juce::String (float, int)>;
    using ValueFromString = std::function<float (const juce::String&)>;

    FlexyParameter (const juce::String& parameterID,
                    const juce::String& parameterName,
                    juce::NormalisableRange<float> normalisableRange,
                    float defaultValueInRange,
                    const juce::String& parameterLabel = {},
                    Category category = AudioProcessorParameter::genericParameter,
                    StringFromValue stringFromValueFunction = nullptr,
                    ValueFromString valueFromStringFunction = nullptr);

    /** Range minimum to maximum in steps of 0.01, no skew, no label, automatable. */
    FlexyParameter (const juce::String& parameterID,
                    const juce::String& parameterName,
                    float minValue,
                    float maxValue,
                    float defaultValueInRange);

    ~FlexyParameter() override;

    float getValue() const override;
    void setValue (float newValue) override;
    float getDefaultValue() const override;
    juce::String getName (int maximumStringLength) const override;
    int getNumSteps() const override;
    juce::String getText (float normalisedValue, int maximumStringLength) const override;
    float getValueForText (const juce::String& text) const override;
    bool isAutomatable() const override;
    const juce::NormalisableRange<float>& getNormalisableRange() const override;

    /** Called by setValue with the value just stored, in range units. */
    virtual void valueChanged (float newValue);

    /** Number of decimals the default text shows for a given interval. */
    static int decimalPlacesForInterval (float interval);

    juce::NormalisableRange<float> range;
    juce::String displayName;
    bool automatable = false;
    std::atomic<float> value;
    float defaultValue;

private:
    StringFromValue stringFromValue;
    ValueFromString valueFromString;

    static_assert (std::atomic<float>::is_always_lock_free, "the audio thread reads the value without a lock");

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FlexyParameter)
};

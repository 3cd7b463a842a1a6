/*
 * Converts between the normalised 0 to 1 values a host works with and values in range units, which
 * are what the atomic holds. Writes through setValue are limited, mapped into the range and
 * snapped before a single store, and the valueChanged hook runs after it. Reads go the other way,
 * snapping again before they normalise. Text conversion goes through two function objects that the
 * main constructor guarantees are filled, so later calls need no null check.
 */
#include "FlexyParameter.h"

#include <cmath>
#include <limits>

namespace
{
// Written with plain comparisons rather than jlimit so that a NaN passes through unchanged,
// as it does in JUCE's float parameter.
float limitToUnitRange (float v) noexcept
{
    if (v < 0.0f)
        return 0.0f;

    if (1.0f < v)
        return 1.0f;

    return v;
}
} // namespace

FlexyParameter::FlexyParameter (const juce::String& parameterID,
                                const juce::String& parameterName,
                                juce::NormalisableRange<float> normalisableRange,
                                float defaultValueInRange,
                                const juce::String& parameterLabel,
                                Category,
                                StringFromValue stringFromValueFunction,
                                ValueFromString valueFromStringFunction)
    : juce::RangedAudioParameter (juce::ParameterID { parameterID },
                                  parameterName,
                                  juce::AudioProcessorParameterWithIDAttributes().withLabel (parameterLabel)),
      range (normalisableRange),
      value (defaultValueInRange),
      defaultValue (defaultValueInRange),
      stringFromValue (std::move (stringFromValueFunction)),
      valueFromString (std::move (valueFromStringFunction))
{
    if (! stringFromValue)
    {
        const auto numDecimalPlaces = decimalPlacesForInterval (range.interval);

        // The decimal count is captured by value here, so a later change to the public range does
        // not alter the text's precision.
        stringFromValue = [numDecimalPlaces] (float v, int maximumStringLength)
        {
            juce::String asText ((double) v, numDecimalPlaces);
            return maximumStringLength > 0 ? asText.substring (0, maximumStringLength) : asText;
        };
    }

    if (! valueFromString)
        valueFromString = [] (const juce::String& text) { return text.getFloatValue(); };
}

FlexyParameter::FlexyParameter (const juce::String& parameterID,
                                const juce::String& parameterName,
                                float minValue,
                                float maxValue,
                                float defaultValueInRange)
    : FlexyParameter (parameterID,
                      parameterName,
                      juce::NormalisableRange<float> (minValue, maxValue, 0.01f, 1.0f, false),
                      defaultValueInRange)
{
    displayName = parameterName;
    automatable = true;
}

FlexyParameter::~FlexyParameter() = default;

int FlexyParameter::decimalPlacesForInterval (float interval)
{
    int numDecimalPlaces = 7;

    if (interval == 0.0f)
        return numDecimalPlaces;

    // Whole intervals such as 2.0 need no decimals, and returning here also keeps large ones out
    // of the int scaling below.
    if (std::abs (interval - std::floor (interval)) < std::numeric_limits<float>::min())
        return 0;

    // For 0.01 this rounds to 100000; the loop strips five zeros, taking 7 places down to 2.
    auto v = std::abs (juce::roundToInt ((double) interval * std::pow (10.0, numDecimalPlaces)));

    while ((v % 10) == 0 && numDecimalPlaces > 0)
    {
        --numDecimalPlaces;
        v /= 10;
    }

    return numDecimalPlaces;
}

float FlexyParameter::getValue() const
{
    return range.convertTo0to1 (range.snapToLegalValue (value.load()));
}

void FlexyParameter::setValue (float newValue)
{
    value = range.snapToLegalValue (range.convertFrom0to1 (limitToUnitRange (newValue)));
    valueChanged (value.load());
}

float FlexyParameter::getDefaultValue() const
{
    return range.convertTo0to1 (range.snapToLegalValue (defaultValue));
}

juce::String FlexyParameter::getName (int maximumStringLength) const
{
    if (maximumStringLength <= 0)
        return {};

    return displayName.substring (0, maximumStringLength);
}

int FlexyParameter::getNumSteps() const
{
    return juce::AudioProcessor::getDefaultNumParameterSteps();
}

juce::String FlexyParameter::getText (float normalisedValue, int maximumStringLength) const
{
    // Follows the same steps as setValue, so the text shows what would be stored: 0.12345 on 0 to
    // 10 in steps of 0.01 gives "1.23".
    const auto v = range.snapToLegalValue (range.convertFrom0to1 (limitToUnitRange (normalisedValue)));
    return stringFromValue (v, maximumStringLength);
}

float FlexyParameter::getValueForText (const juce::String& text) const
{
    return range.convertTo0to1 (range.snapToLegalValue (valueFromString (text)));
}

bool FlexyParameter::isAutomatable() const
{
    return automatable;
}

const juce::NormalisableRange<float>& FlexyParameter::getNormalisableRange() const
{
    return range;
}

// An override runs synchronously on whichever thread called setValue.
void FlexyParameter::valueChanged (float)
{
}

#pragma once

#include "TheZarneAudioProcessor.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace StateTest
{
/** What precedes the root element in every document we write. */
inline const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";

/** "VC2!" (or another magic), the given length field, the text's UTF-8 bytes, then a zero byte if asked. */
juce::MemoryBlock makeBlock (const std::string& text, std::uint32_t lengthField, bool withFinalZero = true,
                             const char* magic = "VC2!");

/** The block as a well-behaved writer lays it out: length of the text, then the zero byte. */
juce::MemoryBlock blockFor (const std::string& text);

/** A document with the declaration and the given root holding the given elements. */
std::string documentWith (const std::string& elements, const std::string& rootTag = "TheZarneQuillmoor");

/** One "PARAM" element. */
std::string param (const std::string& id, const std::string& value);

juce::MemoryBlock save (juce::AudioProcessor& processor);
void restore (juce::AudioProcessor& processor, const juce::MemoryBlock& block);

/** The block's XML text: the bytes between the header and the final zero. */
std::string textOf (const juce::MemoryBlock& block);
std::vector<std::uint8_t> bytesOf (const juce::MemoryBlock& block);

using Values = std::array<float, 4>;

/** The stored values of "p0" to "p3". */
Values valuesOf (const TheZarneAudioProcessor& processor);
void setValues (TheZarneAudioProcessor& processor, const Values& values);

/** Counts, per parameter index, the changes the processor reports to the host. */
class NotificationCounter : public juce::AudioProcessorListener
{
public:
    explicit NotificationCounter (juce::AudioProcessor& processorToWatch);
    ~NotificationCounter() override;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    int total() const;

    std::array<int, 4> counts {};

private:
    juce::AudioProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NotificationCounter)
};
} // namespace StateTest

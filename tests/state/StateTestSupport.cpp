/*
 * Builds and takes apart the state blocks that tests feed to the processor, and sets, reads and
 * watches its parameters. A block goes from makeBlock through restore into the processor, and
 * comes back through save to textOf or bytesOf. makeBlock and textOf share one byte layout, so a
 * change to either needs the same change in the other.
 */
#include "StateTestSupport.h"

#include <gtest/gtest.h>

#include <numeric>

namespace
{
// The parameter state runs a timer, so JUCE's message manager must exist while tests run.
class JuceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { juce.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};

// Static initialisation registers this before the tests run. GoogleTest owns the object and
// deletes it, so nothing here may.
[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment (new JuceEnvironment);
} // namespace

namespace StateTest
{
// lengthField is written as given, even when it disagrees with the text, so a test can build a
// malformed block. "abc" with the final zero takes 4 + 4 + 3 + 1 = 12 bytes. magic must point to
// at least 4 bytes.
juce::MemoryBlock makeBlock (const std::string& text, std::uint32_t lengthField, bool withFinalZero, const char* magic)
{
    juce::MemoryOutputStream out;
    out.write (magic, 4);
    out.writeInt ((int) lengthField);
    out.write (text.data(), text.size());

    if (withFinalZero)
        out.writeByte (0);

    return out.getMemoryBlock();
}

juce::MemoryBlock blockFor (const std::string& text)
{
    return makeBlock (text, (std::uint32_t) text.size());
}

std::string documentWith (const std::string& elements, const std::string& rootTag)
{
    return declaration + ("<" + rootTag + ">") + elements + ("</" + rootTag + ">");
}

std::string param (const std::string& id, const std::string& value)
{
    return "<PARAM id=\"" + id + "\" value=\"" + value + "\"/>";
}

juce::MemoryBlock save (juce::AudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

void restore (juce::AudioProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), (int) block.getSize());
}

// A 12-byte block yields 12 - 9 = 3 characters from offset 8. The last byte is dropped unseen, so
// a block made without the final zero loses its last character.
std::string textOf (const juce::MemoryBlock& block)
{
    if (block.getSize() < 9)
        return {};

    return std::string (static_cast<const char*> (block.getData()) + 8, block.getSize() - 9);
}

std::vector<std::uint8_t> bytesOf (const juce::MemoryBlock& block)
{
    const auto* begin = static_cast<const std::uint8_t*> (block.getData());
    return { begin, begin + block.getSize() };
}

Values valuesOf (const TheZarneAudioProcessor& processor)
{
    return { processor.gainParameter->value.load(), processor.trebleParameter->value.load(),
             processor.outputParameter->value.load(), processor.bypassOffParameter->value.load() };
}

void setValues (TheZarneAudioProcessor& processor, const Values& values)
{
    // Must keep the order used in valuesOf, so that an index means the same parameter in both.
    FlexyParameter* const parameters[] = { processor.gainParameter, processor.trebleParameter,
                                           processor.outputParameter, processor.bypassOffParameter };

    for (size_t i = 0; i < values.size(); ++i)
        parameters[i]->setValueNotifyingHost (values[i]);
}

// The processor is held by reference and must outlive the counter, whose destructor still calls
// it.
NotificationCounter::NotificationCounter (juce::AudioProcessor& processorToWatch)
    : processor (processorToWatch)
{
    processor.addListener (this);
}

NotificationCounter::~NotificationCounter()
{
    processor.removeListener (this);
}

void NotificationCounter::audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float)
{
    // An index outside 0 to 3 is ignored, so total() leaves it out too.
    if (juce::isPositiveAndBelow (parameterIndex, (int) counts.size()))
        ++counts[(size_t) parameterIndex];
}

int NotificationCounter::total() const
{
    return std::accumulate (counts.begin(), counts.end(), 0);
}
} // namespace StateTest

// libFuzzer target: arbitrary bytes as a saved state block, then a save and a processed block.
// Whatever the bytes, the restore must leave every parameter in range and on its 0.01 grid,
// the save must restore to the same values in a fresh instance, and the audio must stay finite.

#include "TheZarneAudioProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
void require (bool condition, const char* what)
{
    if (! condition)
    {
        std::fprintf (stderr, "state fuzzer: %s\n", what);
        std::abort();
    }
}

void requireOnGrid (juce::AudioProcessor& processor)
{
    for (auto* parameter : processor.getParameters())
    {
        const float v = parameter->getValue();
        require (v >= 0.0f && v <= 1.0f, "a restored parameter left its range");
        require (std::abs (v * 100.0f - std::round (v * 100.0f)) < 1.0e-3f, "a restored parameter is off its 0.01 grid");
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The parameter state runs a timer, which needs JUCE's message manager; it lives for the
    // whole run, reachable from this pointer.
    static auto* juceRunning = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juceRunning);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > (1u << 20))
        return 0;

    TheZarneAudioProcessor processor;
    processor.setStateInformation (data, (int) size);
    requireOnGrid (processor);

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    require (saved.getSize() > 9 && std::memcmp (saved.getData(), "VC2!", 4) == 0, "the save is not a binary XML block");

    TheZarneAudioProcessor reloaded;
    reloaded.setStateInformation (saved.getData(), (int) saved.getSize());

    for (int i = 0; i < processor.getParameters().size(); ++i)
    {
        if (processor.getParameters()[i]->getValue() != reloaded.getParameters()[i]->getValue())
        {
            std::fprintf (stderr, "saved block: %s\n", saved.toBase64Encoding().toRawUTF8());
            require (false, "a saved state restores to other values");
        }
    }

    processor.prepareToPlay (44100.0, 64);
    juce::AudioBuffer<float> buffer (2, 64);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 64; ++i)
            buffer.setSample (c, i, std::sin (0.1f * (float) (i + 64 * c)));

    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 64; ++i)
            require (std::isfinite (buffer.getSample (c, i)), "a processed sample is not finite");

    return 0;
}

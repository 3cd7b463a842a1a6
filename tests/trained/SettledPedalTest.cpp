#include "Fixtures.h"
#include "ModelKernels.h"
#include "TheZarneAudioProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
using namespace fixtures;

constexpr float torchTolerance = 1.0e-4f;
constexpr int rate = 44100;

// The plug-in as a host runs it: mono, Output at 1, prepared at 44.1 kHz, on the given build
// of the model step.
struct MonoPedal
{
    MonoPedal (float gain, float treble, const zarne::ModelKernel& build)
    {
        processor->modelKernel = &build;
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::mono());
        layout.outputBuses.add (juce::AudioChannelSet::mono());
        processor->setBusesLayout (layout);
        processor->gainParameter->setValueNotifyingHost (gain);
        processor->trebleParameter->setValueNotifyingHost (treble);
        processor->prepareToPlay (rate, 512);
    }

    std::vector<float> process (std::vector<float> samples)
    {
        juce::MidiBuffer midi;

        for (size_t start = 0; start < samples.size(); start += 512)
        {
            const auto n = (int) std::min<size_t> (512, samples.size() - start);
            float* channels[] = { samples.data() + start };
            juce::AudioBuffer<float> buffer (channels, 1, n);
            processor->processBlock (buffer, midi);
        }

        return samples;
    }

    std::unique_ptr<TheZarneAudioProcessor> processor = std::make_unique<TheZarneAudioProcessor>();
};

} // namespace

TEST (SettledPedal, PlaysAsTheSettledChainAndAsFaithfullyToTheCircuitAsEvaluated)
{
    const auto input = readFloats ("input.f32");
    const auto settings = readManifest();
    ASSERT_FALSE (settings.empty());

    for (const auto* build : zarne::runnableModelKernels())
    {
        SCOPED_TRACE (build->name);

        for (const auto& s : settings)
        {
            SCOPED_TRACE (s.name);
            const auto out = MonoPedal (s.gain, s.treble, *build).process (input);
            EXPECT_LT (largestDifference (out, readFloats (s.name + ".settled.f32")), torchTolerance);
            EXPECT_LT (esr (out, readFloats (s.name + ".reference.f32")), s.esrLimit);
        }
    }
}

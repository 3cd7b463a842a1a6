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

// -60 dBFS: what a prepare, a rate change or a restart may put out on silent input, from its
// first sample. The settled networks do hold a small constant offset at rest (below it);
// after playing they return to that same value, within -80 dBFS, in 200 ms.
constexpr float startLimit = 1.0e-3f;
constexpr float releaseLimit = 1.0e-4f;

const float grid[] = { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f };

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

float largestFrom (const std::vector<float>& x, size_t first, float around = 0.0f)
{
    float worst = 0.0f;

    for (size_t i = first; i < x.size(); ++i)
        worst = std::max (worst, std::abs (x[i] - around));

    return worst;
}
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

// Silence in is quiet out: from the first sample after a prepare, and soon after playing.
TEST (SettledPedal, IsQuietFromTheStartAndReturnsToRestAfterPlaying)
{
    const std::vector<float> silence (rate / 2, 0.0f);

    // A loud passage: the fixture's stretch of test material, raised to full scale.
    auto loud = readFloats ("input.f32");
    const auto peak = largestFrom (loud, 0);
    ASSERT_GT (peak, 0.0f);

    for (auto& v : loud)
        v /= peak;

    auto loudThenSilence = loud;
    loudThenSilence.insert (loudThenSilence.end(), silence.begin(), silence.end());
    const auto& build = zarne::selectModelKernel();

    for (auto gain : grid)
    {
        for (auto treble : grid)
        {
            SCOPED_TRACE (testing::Message() << "Gain " << gain << ", Treble " << treble);
            const auto start = MonoPedal (gain, treble, build).process (silence);
            EXPECT_LE (largestFrom (start, 0), startLimit);

            const auto release = MonoPedal (gain, treble, build).process (loudThenSilence);
            EXPECT_LE (largestFrom (release, loud.size() + rate / 5, start.back()), releaseLimit);
        }
    }
}

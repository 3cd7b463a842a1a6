/*
 * Runs short signals through the whole processor and checks both the audio and the state behind
 * it. Pedal owns a processor, sets its channel layout, prepares it and feeds it a signal block by
 * block. The processor passes a sample through a gain network and then a treble network and scales
 * the result by the output level. Preparing puts the smoothed controls on their targets and the
 * networks in a settled state, so many tests set the knobs first and then prepare again to start
 * without a ramp. The expected values are mostly exact, so the order of calls matters.
 */
#include "TheZarneAudioProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace
{
const float quietNaN = std::numeric_limits<float>::quiet_NaN();
const float inf = std::numeric_limits<float>::infinity();

// A decaying 110 Hz tone with its third harmonic and a little noise. The noise comes from a seeded
// generator, so equal arguments give the identical signal, which the tests that compare two pedals
// rely on. Time is counted at 44100 Hz whatever the pedal's rate.
std::vector<float> guitarLikeSignal (int numSamples, float amplitude = 0.5f, int seed = 1)
{
    std::vector<float> x ((size_t) numSamples);
    juce::Random random (seed);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto t = (float) i / 44100.0f;
        x[(size_t) i] = amplitude * std::exp (-3.0f * t) * (std::sin (2.0f * juce::MathConstants<float>::pi * 110.0f * t)
                                                            + 0.3f * std::sin (2.0f * juce::MathConstants<float>::pi * 330.0f * t))
                        + 0.001f * (random.nextFloat() - 0.5f);
    }

    return x;
}

struct Pedal
{
    explicit Pedal (int numChannels = 2, double rate = 44100.0)
    {
        const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        // The layout has to be in place before prepareToPlay, since JUCE expects bus changes while
        // a processor is not prepared for playing.
        processor->setBusesLayout (layout);
        processor->prepareToPlay (rate, 512);
    }

    // Runs the signal through in blocks of the given size, the same signal on every channel.
    std::vector<std::vector<float>> process (const std::vector<float>& input, int blockSize = 512)
    {
        const auto numChannels = processor->getTotalNumInputChannels();
        std::vector<std::vector<float>> out ((size_t) numChannels, std::vector<float> (input.size()));
        juce::MidiBuffer midi;

        for (size_t start = 0; start < input.size(); start += (size_t) blockSize)
        {
            // The last block holds what is left: 5000 samples in blocks of 512 make nine full
            // blocks and one of 392.
            const auto n = (int) std::min ((size_t) blockSize, input.size() - start);
            juce::AudioBuffer<float> buffer (numChannels, n);

            for (int c = 0; c < numChannels; ++c)
                buffer.copyFrom (c, 0, input.data() + start, n);

            processor->processBlock (buffer, midi);

            for (int c = 0; c < numChannels; ++c)
                std::copy (buffer.getReadPointer (c), buffer.getReadPointer (c) + n, out[(size_t) c].begin() + (long) start);
        }

        return out;
    }

    void set (FlexyParameter* p, float v) { p->setValueNotifyingHost (v); }

    // The member initialiser runs before the constructor body, which already uses the processor.
    std::unique_ptr<TheZarneAudioProcessor> processor = std::make_unique<TheZarneAudioProcessor>();
};

// Whether channel c's networks stand where prepareToPlay settled them.
bool isSettled (const TheZarneAudioProcessor& p, int c)
{
    // Compares the network states only; the smoothed controls may still be on their way.
    return p.gainModels[(size_t) c].h == p.settledGainState
        && p.trebleModels[(size_t) c].h == p.settledTrebleState;
}

// Counts samples until the smoothed Gain of channel 0 first equals its target.
int samplesToReach (Pedal& pedal, float target)
{
    // Blocks of one sample make the count exact. The limit ends the loop with -1 if the target is
    // never met, as with a NaN, which equals nothing.
    for (int n = 1; n < 20000; ++n)
    {
        pedal.process ({ 0.0f }, 1);

        if (pedal.processor->smoothedGain[0] == target)
            return n;
    }

    return -1;
}
} // namespace

TEST (AudioPath, PrepareSetsTheRateFlagAndSnapsTheControls)
{
    // A rate of zero, of either sign, counts as 44.1 kHz; NaN and a rate only half a hertz away do
    // not.
    const std::pair<double, bool> rates[] = { { 44100.0, true }, { 0.0, true }, { -0.0, true },
                                              { 48000.0, false }, { 44100.5, false }, { 96000.0, false },
                                              { std::numeric_limits<double>::quiet_NaN(), false } };

    Pedal pedal;

    for (auto [rate, expected] : rates)
    {
        pedal.processor->prepareToPlay (rate, 256);
        EXPECT_EQ (pedal.processor->sampleRateIs44k.load(), expected) << rate;
    }

    pedal.set (pedal.processor->gainParameter, 0.2f);
    pedal.set (pedal.processor->trebleParameter, 0.7f);
    pedal.set (pedal.processor->outputParameter, 0.4f);
    // 300 samples are far too few to finish the ramps, so the values below can only come from
    // prepareToPlay putting the controls on their targets.
    pedal.process (guitarLikeSignal (300));
    pedal.processor->prepareToPlay (44100.0, 256);

    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ (pedal.processor->smoothedGain[(size_t) c], 20 * 0.01f);
        EXPECT_EQ (pedal.processor->smoothedTreble[(size_t) c], 70 * 0.01f);
        EXPECT_EQ (pedal.processor->smoothedOutput[(size_t) c], 40 * 0.01f);
        EXPECT_TRUE (isSettled (*pedal.processor, c));
    }
}

TEST (AudioPath, PrepareSettlesTheNetworksOnSilenceAtTheKnobs)
{
    Pedal defaults, turned;
    // The knobs are turned before the prepare because the resting state depends on them; the last
    // check confirms that the two pedals rest in different states.
    turned.set (turned.processor->gainParameter, 0.9f);
    turned.set (turned.processor->trebleParameter, 0.1f);
    turned.processor->prepareToPlay (44100.0, 512);

    for (auto* pedal : { &defaults, &turned })
    {
        const auto& p = *pedal->processor;
        EXPECT_FALSE (p.settledGainState.isZero());
        EXPECT_TRUE (isSettled (p, 0));
        EXPECT_TRUE (isSettled (p, 1));

        // Settled means at rest: silence plays as one steady value from the first sample.
        const auto out = pedal->process (std::vector<float> (4410, 0.0f))[0];

        for (auto v : out)
            ASSERT_NEAR (v, out.back(), 1.0e-6f);
    }

    EXPECT_NE (defaults.processor->settledGainState, turned.processor->settledGainState);
}

TEST (AudioPath, ControlsRampByAFixedStepAtAnyRate)
{
    struct Case
    {
        double rate;
        float from, to;
        int samples;
    };

    // The counts fit a step of about 1/8820 per sample: a change of 0.01 takes 88.2 steps and so
    // lands on sample 89, and a full sweep lands on sample 8821. The step does not scale with the
    // rate, so at 96 kHz the same sweep takes less time.
    const Case cases[] = {
        { 44100.0, 0.0f, 1.0f, 8821 },
        { 44100.0, 1.0f, 0.0f, 8821 },
        { 96000.0, 0.0f, 1.0f, 8821 },
        { 44100.0, 0.5f, 0.51f, 89 },
    };

    for (auto& c : cases)
    {
        Pedal pedal (2, c.rate);
        pedal.set (pedal.processor->gainParameter, c.from);
        // Preparing again puts the smoothed gain on the starting value, so that the count covers
        // just the ramp from there.
        pedal.processor->prepareToPlay (c.rate, 512);
        pedal.set (pedal.processor->gainParameter, c.to);

        EXPECT_EQ (samplesToReach (pedal, pedal.processor->gainParameter->value.load()), c.samples)
            << c.from << " -> " << c.to << " at " << c.rate;
    }
}

TEST (AudioPath, FootswitchBypassesBitForBitAndFreezesTheState)
{
    const auto input = guitarLikeSignal (2048);

    // Processing needs a value below 0.5. NaN is not below anything, so it bypasses too.
    for (float off : { 0.5f, 1.0f, quietNaN })
    {
        Pedal pedal;
        pedal.processor->bypassOffParameter->setValue (off);
        const auto out = pedal.process (input);
        EXPECT_EQ (out[0], input) << "footswitch " << off;
        EXPECT_TRUE (isSettled (*pedal.processor, 0));
    }

    Pedal on;
    on.set (on.processor->bypassOffParameter, 0.49f);
    EXPECT_NE (on.process (input)[0], input);

    // Switching off for a while and on again continues exactly where processing stopped.
    Pedal reference, switched;
    const auto first = std::vector<float> (input.begin(), input.begin() + 1000);
    const auto rest = std::vector<float> (input.begin() + 1000, input.end());
    reference.process (first);
    switched.process (first);

    switched.set (switched.processor->bypassOffParameter, 1.0f);
    // A different and louder signal, so that any sample reaching the networks during bypass would
    // make the rest differ from the reference.
    switched.process (guitarLikeSignal (700, 0.9f, 5));
    switched.set (switched.processor->bypassOffParameter, 0.0f);

    EXPECT_EQ (switched.process (rest), reference.process (rest));
}

TEST (AudioPath, ChannelsAreIndependentAndEqualInputsGiveEqualOutputs)
{
    Pedal stereo;
    stereo.set (stereo.processor->gainParameter, 0.8f);
    const auto out = stereo.process (guitarLikeSignal (3000));
    EXPECT_EQ (out[0], out[1]);

    // A mono layout runs channel 0 alone. Channel 1 is still prepared, so it must hold its settled
    // state and the default gain of 0.5.
    Pedal mono (1);
    mono.process (guitarLikeSignal (3000));
    EXPECT_FALSE (isSettled (*mono.processor, 0));
    EXPECT_TRUE (isSettled (*mono.processor, 1));
    EXPECT_EQ (mono.processor->smoothedGain[1], 0.5f);
}

TEST (AudioPath, BlockLengthDoesNotChangeTheResult)
{
    const auto input = guitarLikeSignal (5000);

    // Ramps and network states advance per sample and must not depend on where a block ends, so
    // one block of 5000 equals 5000 blocks of one.
    Pedal oneBlock, sampleBySample, empty;
    oneBlock.processor->prepareToPlay (44100.0, 64); // announced maximum far below the block
    const auto whole = oneBlock.process (input, (int) input.size());
    EXPECT_EQ (whole, sampleBySample.process (input, 1));

    // An empty block changes nothing at all.
    juce::AudioBuffer<float> nothing (2, 0);
    juce::MidiBuffer midi;
    empty.processor->processBlock (nothing, midi);
    EXPECT_TRUE (isSettled (*empty.processor, 0));
    EXPECT_EQ (empty.process (input, (int) input.size()), whole);
}

TEST (AudioPath, OutputLevelScalesAndSilences)
{
    const auto input = guitarLikeSignal (1500);

    Pedal full, half, silent;
    half.set (half.processor->outputParameter, 0.5f);
    silent.set (silent.processor->outputParameter, 0.0f);
    // Without this second prepare the output level would ramp down from 1, and the first samples
    // would not be exactly half or zero.
    half.processor->prepareToPlay (44100.0, 512);
    silent.processor->prepareToPlay (44100.0, 512);

    const auto a = full.process (input)[0];
    const auto b = half.process (input)[0];
    const auto c = silent.process (input)[0];

    for (size_t i = 0; i < a.size(); ++i)
    {
        ASSERT_EQ (b[i], 0.5f * a[i]);
        ASSERT_EQ (c[i], 0.0f);
    }

    EXPECT_FALSE (silent.processor->gainModels[0].h.isZero()) << "the models keep running at zero output";
}

TEST (AudioPath, ANanSampleIsDroppedAndTheChannelStartsAfresh)
{
    const auto clean = guitarLikeSignal (2000);
    auto input = clean;
    // Sample 700 lies inside the second block of 512, so the recovery has to happen in the middle
    // of a block, not at the next one.
    input[700] = quietNaN;

    Pedal pedal, fresh;
    const auto out = pedal.process (input)[0];

    EXPECT_EQ (out[700], 0.0f);

    for (auto v : out)
        ASSERT_TRUE (std::isfinite (v));

    // After the bad sample the channel behaves like one prepared just then: settled, not
    // started from zero.
    const auto after = fresh.process (std::vector<float> (clean.begin() + 701, clean.end()))[0];
    EXPECT_TRUE (std::equal (after.begin(), after.end(), out.begin() + 701));
}

TEST (AudioPath, InfiniteAndHugeSamplesSaturateInsteadOfPoisoningTheState)
{
    for (float bad : { inf, -inf, 3.0e38f, -1.0e30f })
    {
        auto input = guitarLikeSignal (2000);
        // Two bad samples in a row: the second one runs on the state the first has left behind.
        input[700] = bad;
        input[701] = bad;

        Pedal pedal;
        const auto out = pedal.process (input)[0];

        for (auto v : out)
            ASSERT_TRUE (std::isfinite (v)) << bad;

        EXPECT_TRUE (pedal.processor->gainModels[0].h.allFinite()) << bad;
        EXPECT_TRUE (pedal.processor->trebleModels[0].h.allFinite()) << bad;
    }
}

TEST (AudioPath, NanControlFollowsItsTargetAndRecoversWithoutARamp)
{
    Pedal pedal;
    // setValue is called directly here, without notifying the host.
    pedal.processor->gainParameter->setValue (quietNaN);
    const auto out = pedal.process (guitarLikeSignal (100))[0];
    EXPECT_TRUE (std::isnan (pedal.processor->smoothedGain[0]));

    for (auto v : out)
        ASSERT_TRUE (std::isfinite (v));

    // A ramp cannot leave NaN, because adding a step to NaN gives NaN again, so the control has to
    // jump to its target within one sample. The target is written as 30 * 0.01f because that
    // product differs from 0.3f in the last place.
    pedal.processor->gainParameter->setValue (0.3f);
    pedal.process ({ 0.0f }, 1);
    EXPECT_EQ (pedal.processor->smoothedGain[0], 30 * 0.01f);
}

TEST (AudioPath, TouchesOnlyTheChannelsOfItsLayout)
{
    Pedal pedal (1);
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    buffer.setSample (0, 3, 0.5f);

    // A constant 1.0 in the second channel reveals both processing and clearing.
    for (int i = 0; i < 64; ++i)
        buffer.setSample (1, i, 1.0f);

    juce::MidiBuffer midi;
    pedal.processor->processBlock (buffer, midi);

    for (int i = 0; i < 64; ++i)
        ASSERT_EQ (buffer.getSample (1, i), 1.0f) << "mono in and out: the second buffer channel is not ours";
}

TEST (AudioPath, RunsTheFastestBuildOfTheModelStepOrTheOneItIsGiven)
{
    const auto& builds = zarne::runnableModelKernels();
    // The list's last entry is the one a new processor picks, so its order decides which build
    // runs.
    EXPECT_EQ (Pedal().processor->modelKernel, builds.back());

    const auto input = guitarLikeSignal (3000);

    for (const auto* build : builds)
    {
        SCOPED_TRACE (build->name);
        Pedal pedal (1);
        pedal.processor->modelKernel = build;

        // The controls sit at their targets (Gain and Treble 0.5, Output 1) after the prepare.
        auto gain = pedal.processor->gainModels[0];
        auto treble = pedal.processor->trebleModels[0];
        const auto out = pedal.process (input, 256);

        for (size_t i = 0; i < input.size(); ++i)
            ASSERT_EQ (out[0][i], build->trebleStep (treble, build->gainStep (gain, input[i], 0.5f), 0.5f)) << "sample " << i;
    }
}

TEST (AudioPath, SettlesThroughTheBuildItProcessesWith)
{
    // Another build's rounding settles a little elsewhere, and silence would then drift
    // from the settled state the first samples start at.
    for (const auto* build : zarne::runnableModelKernels())
    {
        SCOPED_TRACE (build->name);
        Pedal pedal (1);
        pedal.processor->modelKernel = build;
        // The constructor of Pedal has already settled the networks with the default build, so a
        // second prepare is needed after the build is changed.
        pedal.processor->prepareToPlay (44100.0, 512);

        auto gain = pedal.processor->gainModels[0];
        auto treble = pedal.processor->trebleModels[0];
        // The copies are wanted for their weights; settling starts from a zero state, so the
        // replay must as well.
        gain.reset();
        treble.reset();
        // Flushing subnormal numbers to zero can change the rounding of a step, and the states are
        // compared exactly below.
        juce::ScopedNoDenormals noDenormals;

        for (int i = 0; i < TheZarneAudioProcessor::settlingSteps; ++i)
            build->trebleStep (treble, build->gainStep (gain, 0.0f, 0.5f), 0.5f);

        EXPECT_EQ (gain.h, pedal.processor->settledGainState);
        EXPECT_EQ (treble.h, pedal.processor->settledTrebleState);
    }
}

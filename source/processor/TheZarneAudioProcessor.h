#pragma once

#include "FlexyParameter.h"
#include "GruModel.h"
#include "ModelKernels.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

/**
    The pedal: per channel, a 32-unit GRU conditioned on Gain, then a 12-unit GRU
    conditioned on Treble, then the Output level. Mono or stereo, in equal to out.
*/
class TheZarneAudioProcessor : public juce::AudioProcessor
{
public:
    TheZarneAudioProcessor();
    ~TheZarneAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    static constexpr int maxChannels = 2;

    /** False until the first prepareToPlay, then whether the host prepared 44.1 kHz (or 0). */
    std::atomic<bool> sampleRateIs44k { false };

    FlexyParameter* gainParameter = nullptr;
    FlexyParameter* trebleParameter = nullptr;
    FlexyParameter* outputParameter = nullptr;
    FlexyParameter* bypassOffParameter = nullptr;

    std::array<GruModel<32>, maxChannels> gainModels;
    std::array<GruModel<12>, maxChannels> trebleModels;

    /** The build of the model step that processBlock runs: the fastest this processor has. */
    const zarne::ModelKernel* modelKernel = &zarne::selectModelKernel();

    /** The hidden states that prepareToPlay settles the models into on silence at the knobs'
        values, the same for both channels; a channel restarts from them after a non-finite
        output. */
    decltype (GruModel<32>::h) settledGainState;
    decltype (GruModel<12>::h) settledTrebleState;

    /** Steps of silence that settle the networks: their state from zero is untrained and
        would otherwise sound as a thump whenever processing starts. */
    static constexpr int settlingSteps = 22050;

    std::array<float, maxChannels> smoothedGain {};
    std::array<float, maxChannels> smoothedTreble {};
    std::array<float, maxChannels> smoothedOutput {};

    /** A full-range knob move takes 8820 samples (0.2 s at 44.1 kHz), whatever the rate. */
    const float smoothingStep = 1.0f / 8820.0f;

    // Last, so that it is destroyed before the parameters that the base owns.
    juce::AudioProcessorValueTreeState parameterState;

private:
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
    void loadModelWeights();
    void settleModels();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TheZarneAudioProcessor)
};

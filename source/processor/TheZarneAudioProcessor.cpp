#include "TheZarneAudioProcessor.h"

#include "BinaryData.h"
#include "SavedStateText.h"
#include "TheZarneAudioProcessorEditor.h"

#include <cmath>
#include <functional>
#include <map>

namespace
{
// Moves a smoothed control one fixed step towards its target; within a step it lands
// exactly. Both comparisons are false for NaN, so a NaN on either side yields the target.
inline float stepTowards (float current, float target, float step) noexcept
{
    if (current > target + step)
        return current - step;

    if (target - step > current)
        return current + step;

    return target;
}

inline float load (const FlexyParameter& parameter) noexcept
{
    return parameter.value.load();
}
} // namespace

TheZarneAudioProcessor::TheZarneAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameterState (*this, nullptr, "TheZarneQuillmoor", createParameterLayout())
{
    FlexyParameter** pointers[] = { &gainParameter, &trebleParameter, &outputParameter, &bypassOffParameter };
    const char* displayNames[] = { "Gain", "Treble", "Output", "BypassOff" };

    for (int i = 0; i < 4; ++i)
    {
        auto* parameter = dynamic_cast<FlexyParameter*> (parameterState.getParameter ("p" + juce::String (i)));
        jassert (parameter != nullptr);
        *pointers[i] = parameter;
        parameter->displayName = displayNames[i];
    }

    gainParameter->setValueNotifyingHost (0.5f);
    trebleParameter->setValueNotifyingHost (0.5f);
    outputParameter->setValueNotifyingHost (1.0f);
    bypassOffParameter->setValueNotifyingHost (0.0f);

    loadModelWeights();
}

TheZarneAudioProcessor::~TheZarneAudioProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout TheZarneAudioProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<FlexyParameter> ("p0", "Parameter 1", 0.0f, 1.0f, 0.5f),
                std::make_unique<FlexyParameter> ("p1", "Parameter 2", 0.0f, 1.0f, 0.5f),
                std::make_unique<FlexyParameter> ("p2", "Parameter 3", 0.0f, 1.0f, 1.0f),
                std::make_unique<FlexyParameter> ("p3", "Parameter 4", 0.0f, 1.0f, 0.0f));
    return layout;
}

void TheZarneAudioProcessor::loadModelWeights()
{
    auto readWhole = [] (const char* data, int size)
    {
        juce::MemoryInputStream stream (data, (size_t) size, false);
        juce::HeapBlock<char> buffer ((size_t) size);
        stream.read (buffer.get(), size);
        return buffer;
    };

    const auto gainWeights = readWhole (BinaryData::zarngain0_gru32_bin, BinaryData::zarngain0_gru32_binSize);
    const auto trebleWeights = readWhole (BinaryData::zarntreble0_gru12_bin, BinaryData::zarntreble0_gru12_binSize);

    for (auto& model : gainModels)
        model.loadWeights (reinterpret_cast<const float*> (gainWeights.get()), (size_t) BinaryData::zarngain0_gru32_binSize);

    for (auto& model : trebleModels)
        model.loadWeights (reinterpret_cast<const float*> (trebleWeights.get()), (size_t) BinaryData::zarntreble0_gru12_binSize);
}

const juce::String TheZarneAudioProcessor::getName() const
{
    return "The Zarne ";
}

void TheZarneAudioProcessor::prepareToPlay (double sampleRate, int)
{
    sampleRateIs44k = (sampleRate == 44100.0 || sampleRate == 0.0);

    for (auto& model : gainModels)
        model.reset();

    for (auto& model : trebleModels)
        model.reset();

    for (int c = 0; c < maxChannels; ++c)
    {
        smoothedGain[(size_t) c] = load (*gainParameter);
        smoothedTreble[(size_t) c] = load (*trebleParameter);
        smoothedOutput[(size_t) c] = load (*outputParameter);
    }

    settleModels();
}

void TheZarneAudioProcessor::settleModels()
{
    // The same floating-point mode as processBlock, so the state is the one it would reach.
    juce::ScopedNoDenormals noDenormals;

    // Both channels hold the same weights and knob values, so one settles for both.
    auto& gainModel = gainModels[0];
    auto& trebleModel = trebleModels[0];
    const auto gain = smoothedGain[0];
    const auto treble = smoothedTreble[0];

    // The build that processBlock runs: another one's rounding would settle elsewhere.
    const auto& kernel = *modelKernel;

    for (int i = 0; i < settlingSteps; ++i)
        kernel.trebleStep (trebleModel, kernel.gainStep (gainModel, 0.0f, gain), treble);

    settledGainState = gainModel.h;
    settledTrebleState = trebleModel.h;
    gainModels[1].h = settledGainState;
    trebleModels[1].h = settledTrebleState;
}

void TheZarneAudioProcessor::releaseResources()
{
}

void TheZarneAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto numInputChannels = getTotalNumInputChannels();
    const auto numOutputChannels = getTotalNumOutputChannels();
    const auto numSamples = buffer.getNumSamples();

    for (auto channel = numInputChannels; channel < numOutputChannels; ++channel)
        buffer.clear (channel, 0, numSamples);

    if (! (load (*bypassOffParameter) < 0.5f))
        return;

    // The accepted layouts keep this at one or two; the extra bounds only matter to a
    // caller that hands over a buffer the host would never give us.
    const auto numChannels = juce::jmin (numInputChannels, maxChannels, buffer.getNumChannels());

    for (int c = 0; c < numChannels; ++c)
    {
        auto* samples = buffer.getWritePointer (c);
        auto& gainModel = gainModels[(size_t) c];
        auto& trebleModel = trebleModels[(size_t) c];
        auto& gain = smoothedGain[(size_t) c];
        auto& treble = smoothedTreble[(size_t) c];
        auto& output = smoothedOutput[(size_t) c];
        const auto& kernel = *modelKernel;

        for (int i = 0; i < numSamples; ++i)
        {
            gain = stepTowards (gain, load (*gainParameter), smoothingStep);
            auto y = kernel.gainStep (gainModel, samples[i], gain);

            treble = stepTowards (treble, load (*trebleParameter), smoothingStep);
            y = kernel.trebleStep (trebleModel, y, treble);

            output = stepTowards (output, load (*outputParameter), smoothingStep);
            y = output * y;

            // One bad sample from upstream would otherwise latch NaN into the state and
            // silence the track until the next prepare: drop it and start the channel afresh,
            // from the settled state rather than from zero, which would thump.
            if (! std::isfinite (y))
            {
                y = 0.0f;
                gainModel.h = settledGainState;
                trebleModel.h = settledTrebleState;
            }

            samples[i] = y;
        }
    }
}

double TheZarneAudioProcessor::getTailLengthSeconds() const
{
    return 0.0;
}

bool TheZarneAudioProcessor::acceptsMidi() const
{
    return false;
}

bool TheZarneAudioProcessor::producesMidi() const
{
    return false;
}

bool TheZarneAudioProcessor::isMidiEffect() const
{
    return false;
}

juce::AudioProcessorEditor* TheZarneAudioProcessor::createEditor()
{
    return new TheZarneAudioProcessorEditor (*this, parameterState);
}

bool TheZarneAudioProcessor::hasEditor() const
{
    return true;
}

int TheZarneAudioProcessor::getNumPrograms()
{
    return 1;
}

int TheZarneAudioProcessor::getCurrentProgram()
{
    return 0;
}

void TheZarneAudioProcessor::setCurrentProgram (int)
{
}

const juce::String TheZarneAudioProcessor::getProgramName (int)
{
    return {};
}

void TheZarneAudioProcessor::changeProgramName (int, const juce::String&)
{
}

void TheZarneAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = parameterState.copyState();

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void TheZarneAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto text = SavedStateText::extract (data, sizeInBytes);

    if (text.isEmpty())
        return;

    const auto xml = juce::parseXML (text);

    if (xml == nullptr || ! xml->hasTagName (parameterState.state.getType()))
        return;

    // Attributes stay the text the document holds: JUCE 7's ValueTree::fromXml decodes one named
    // "base64:..." into binary data of whatever size its text claims.
    std::function<juce::ValueTree (const juce::XmlElement&)> toTree = [&toTree] (const juce::XmlElement& element)
    {
        juce::ValueTree tree (element.getTagName());

        for (int i = 0; i < element.getNumAttributes(); ++i)
            tree.setProperty (element.getAttributeName (i), element.getAttributeValue (i), nullptr);

        for (const auto* child : element.getChildIterator())
            if (! child->isTextElement())
                tree.appendChild (toTree (*child), nullptr);

        return tree;
    };

    auto newState = toTree (*xml);

    // Two things the parameter state gets wrong when it relinks the parameters to a new tree:
    // - a stored value that is no finite number ("nan", "inf") would set NaN, which silences the
    //   pedal, or an end of the range, and an exponent of ten or more digits overflows the reader's
    //   int; such a value is ignored, and replaced in the tree by the value the parameter keeps, so
    //   that the next save holds no damaged text;
    // - a parameter that the document does not name gets a new child without a value, which JUCE's
    //   own listener then applies as the default; given the current value instead, the parameter
    //   keeps it and the next save records it.
    const juce::Identifier idKey ("id"), valueKey ("value");
    std::map<juce::String, juce::var> latestValues;
    juce::StringArray namedIds;

    for (auto* parameter : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            latestValues[ranged->paramID] = ranged->convertFrom0to1 (ranged->getValue());

    for (auto child : newState)
    {
        const auto id = child.getProperty (idKey).toString();
        auto* parameter = parameterState.getParameter (id);

        if (parameter == nullptr)
            continue;

        if (const auto* stored = child.getPropertyPointer (valueKey);
            stored != nullptr && (! SavedStateText::hasReadableExponent (stored->toString()) || ! std::isfinite ((double) *stored)))
            child.setProperty (valueKey, latestValues[id], nullptr);

        latestValues[id] = child.getProperty (valueKey, parameter->convertFrom0to1 (parameter->getDefaultValue()));
        namedIds.addIfNotAlreadyThere (id);
    }

    // In the order JUCE appends them: sorted by id.
    for (const auto& [id, value] : latestValues)
        if (! namedIds.contains (id))
            newState.appendChild (juce::ValueTree ("PARAM", { { idKey, id }, { valueKey, value } }), nullptr);

    parameterState.replaceState (newState);
}

bool TheZarneAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto& mainOutput = layouts.getMainOutputChannelSet();

    if (mainOutput != juce::AudioChannelSet::mono() && mainOutput != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == mainOutput;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TheZarneAudioProcessor();
}

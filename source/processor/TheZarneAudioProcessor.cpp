#include "TheZarneAudioProcessor.h"

#include "BinaryData.h"
#include "TheZarneAudioProcessorEditor.h"

#include <cmath>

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

        for (int i = 0; i < numSamples; ++i)
        {
            gain = stepTowards (gain, load (*gainParameter), smoothingStep);
            auto y = gainModel.forward (samples[i], gain);

            treble = stepTowards (treble, load (*trebleParameter), smoothingStep);
            y = trebleModel.forward (y, treble);

            output = stepTowards (output, load (*outputParameter), smoothingStep);
            y = output * y;

            // One bad sample from upstream would otherwise latch NaN into the state and
            // silence the track until the next prepare: drop it and start the channel afresh.
            if (! std::isfinite (y))
            {
                y = 0.0f;
                gainModel.reset();
                trebleModel.reset();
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
    // The block may come from any project, damaged or foreign, so nothing in it is trusted. JUCE's
    // XML reader and value trees recurse once per nesting level (a few thousand levels overflow a
    // host thread's stack), expand entities declared in a DOCTYPE, splice the text of an undeclared
    // entity back in as elements, and slow down with the square of the attribute count. The text is
    // therefore checked before it is parsed, against limits far above the five elements, eight
    // attributes and two levels that we write.
    constexpr int maxDepth = 32;
    constexpr int maxElements = 1024;
    constexpr int maxAttributes = 4096;

    if (data == nullptr || sizeInBytes <= 8)
        return;

    const auto* bytes = static_cast<const char*> (data);

    if (juce::ByteOrder::littleEndianInt (bytes) != juce::ByteOrder::littleEndianInt ("VC2!"))
        return;

    const auto declaredLength = (int) juce::ByteOrder::littleEndianInt (bytes + 4);

    if (declaredLength <= 0)
        return;

    // A length beyond the data is cut to it, and the text ends at its first zero byte.
    const auto textLength = juce::jmin (sizeInBytes - 8, declaredLength);

    if (! juce::CharPointer_UTF8::isValidString (bytes + 8, textLength))
        return;

    const auto text = juce::String::fromUTF8 (bytes + 8, textLength);

    // isValidString lets overlong forms through; written out again they come out shorter.
    if (juce::String (text.toUTF32()).getCharPointer().sizeInBytes() != text.getCharPointer().sizeInBytes())
        return;

    // Walks the text the way the reader does, over the subset of XML that value trees are written
    // in (plus comments, CDATA, and processing instructions before the root), and refuses everything
    // else; so a text that passes is nested exactly as deeply as the reader will recurse.
    const auto isWithinLimits = [] (juce::String::CharPointerType p)
    {
        int depth = 0, numElements = 0, numAttributes = 0;

        const auto skipSpace = [&p]
        {
            while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
                ++p;
        };

        // The reader's name characters, less the non-ASCII letters it also takes.
        const auto isNameCharacter = [] (juce::juce_wchar c)
        {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                   || c == '_' || c == '-' || c == ':' || c == '.';
        };

        const auto skipName = [&p, &isNameCharacter]
        {
            const auto start = p;

            while (isNameCharacter (*p))
                ++p;

            return p != start;
        };

        // 1 when a section from opening to closing was skipped, 0 when none starts here, -1 when it
        // never ends.
        const auto skipSection = [&p] (const char* opening, const char* closing)
        {
            const juce::CharPointer_ASCII openingMark (opening), closingMark (closing);

            if (p.compareUpTo (openingMark, (int) openingMark.length()) != 0)
                return 0;

            const auto rest = p + (int) openingMark.length();
            const auto index = rest.indexOf (closingMark);

            if (index < 0)
                return -1;

            p = rest + (index + (int) closingMark.length());
            return 1;
        };

        // Only the five named entities and character references: for any other name the reader
        // searches on for a semicolon and may parse what it skipped as elements.
        const auto skipEntity = [&p]
        {
            ++p;

            for (const auto* name : { "amp;", "quot;", "apos;", "lt;", "gt;" })
            {
                const juce::CharPointer_ASCII entity (name);

                if (p.compareIgnoreCaseUpTo (entity, (int) entity.length()) == 0)
                {
                    p += (int) entity.length();
                    return true;
                }
            }

            if (*p != '#')
                return false;

            const auto isHex = (*++p == 'x' || *p == 'X');

            if (isHex)
                ++p;

            int numDigits = 0;

            for (; isHex ? juce::CharacterFunctions::getHexDigitValue (*p) >= 0 : (*p >= '0' && *p <= '9'); ++p)
                ++numDigits;

            if (numDigits == 0 || numDigits > (isHex ? 8 : 12) || *p != ';')
                return false;

            ++p;
            return true;
        };

        // Before the root: blanks, comments and processing instructions, the declaration among them.
        for (auto skipped = 1; skipped != 0;)
        {
            skipSpace();
            skipped = skipSection ("<!--", "-->");
            skipped = skipped != 0 ? skipped : skipSection ("<?", "?>");

            if (skipped < 0)
                return false;
        }

        for (;;)
        {
            // A start tag: the name straight after '<', then attributes with quoted values.
            if (*p != '<')
                return false;

            ++p;

            if (! skipName() || ++numElements > maxElements)
                return false;

            for (;;)
            {
                skipSpace();

                if (*p == '/' && p[1] == '>')
                {
                    p += 2;
                    break;
                }

                if (*p == '>')
                {
                    ++p;

                    if (++depth > maxDepth)
                        return false;

                    break;
                }

                if (! skipName() || ++numAttributes > maxAttributes)
                    return false;

                skipSpace();

                if (*p != '=')
                    return false;

                ++p;
                skipSpace();
                const auto quote = *p;

                if (quote != '"' && quote != '\'')
                    return false;

                for (++p; *p != quote;)
                {
                    if (*p == 0)
                        return false;

                    if (*p != '&')
                        ++p;
                    else if (! skipEntity())
                        return false;
                }

                ++p;
            }

            if (depth == 0)
                return true;

            // Content up to the next start tag. The reader takes any end tag as the end of the open
            // element and ignores whatever follows the root's.
            for (;;)
            {
                if (*p == 0)
                    return false;

                if (*p == '&')
                {
                    if (! skipEntity())
                        return false;

                    continue;
                }

                if (*p != '<')
                {
                    ++p;
                    continue;
                }

                auto skipped = skipSection ("</", ">");

                if (skipped > 0 && --depth == 0)
                    return true;

                // No processing instructions in here: on one followed by text the reader loops forever.
                skipped = skipped != 0 ? skipped : skipSection ("<!--", "-->");
                skipped = skipped != 0 ? skipped : skipSection ("<![CDATA[", "]]>");

                if (skipped < 0)
                    return false;

                if (skipped == 0)
                    break;
            }
        }
    };

    if (! isWithinLimits (text.getCharPointer()))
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
    //   pedal, or an end of the range; such a value is ignored, and replaced in the tree by the value
    //   the parameter keeps, so that the next save holds no damaged text;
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

        if (const auto* stored = child.getPropertyPointer (valueKey); stored != nullptr && ! std::isfinite ((double) *stored))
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

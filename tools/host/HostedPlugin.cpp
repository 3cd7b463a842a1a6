/*
 * Loads one VST3 bundle through JUCE's host classes and lets the tool set parameters, choose a
 * layout, render audio, move component state in and out and print a description. The constructor
 * either leaves a usable instance or throws, so the other methods use the instance without
 * checking it. Parameters are looked up by name or id through findParameter. For a render, call
 * setChannelCount and apply first, since render prepares the plug-in, processes the buffer in
 * place and releases it again.
 */
#include "HostedPlugin.h"
#include "Vst3ModuleProbe.h"

#include <map>

namespace
{
    // JUCE's VST3 host exchanges component streams inside this XML wrapper
    // (see VST3PluginInstance::getStateInformation).
    const juce::Identifier hostStateTag { "VST3PluginState" };
    // Used for both reading and writing the state, and must match the element name JUCE's host
    // uses.
    const juce::String componentStateTag { "IComponent" };

    juce::String describeLayout (const juce::AudioChannelSet& set)
    {
        if (set.isDisabled())
            return "disabled";

        return set.getDescription() + " (" + juce::String (set.size()) + " ch)";
    }

    juce::String yesNo (bool b)
    {
        return b ? "yes" : "no";
    }
}

// Splits at the first '=' and trims both sides, so "Gain = 0.25" gives the name "Gain" and 0.25.
// The name is not checked against the plug-in here; findParameter does that later.
ParameterSetting ParameterSetting::parse (const juce::String& text)
{
    const auto equals = text.indexOfChar ('=');

    // indexOfChar gives -1 when there is no '=' and 0 when nothing stands before it; both are
    // refused.
    if (equals <= 0)
        throw UsageError ("expected NAME=VALUE after --set, got '" + text.toStdString() + "'");

    const auto valueText = text.substring (equals + 1).trim();
    const auto name = text.substring (0, equals).trim();

    // getFloatValue accepts trailing junk and reads "abc" as 0, so check the text first.
    const auto isNumber = valueText.isNotEmpty()
                       && valueText.containsOnly ("0123456789.+-eE")
                       && valueText.containsAnyOf ("0123456789");
    const auto value = valueText.getDoubleValue();

    // Exponents are allowed, so "1e-1" is taken as 0.1, while "0.5x" fails the character check and
    // "1.5" the range. Both ends, 0 and 1, are valid.
    if (! isNumber || ! std::isfinite (value) || value < 0.0 || value > 1.0)
        throw UsageError ("the value of '" + name.toStdString() + "' must be a number from 0 to 1, got '"
                          + valueText.toStdString() + "'");

    return { name, (float) value };
}

HostedPlugin::HostedPlugin (const juce::File& bundle)
    : bundleFile (bundle)
{
    if (! bundle.exists())
        throw UsageError ("no plug-in bundle at '" + bundle.getFullPathName().toStdString() + "'");

    auto* format = new juce::VST3PluginFormat();
    // The manager takes ownership of the format, so the raw pointer stays usable below but must
    // not be deleted here.
    formatManager.addFormat (format);

    // JUCE's Windows host loads the module file inside the bundle, not the bundle folder.
    auto moduleFile = bundle;
   #if JUCE_WINDOWS
    if (bundle.isDirectory())
        moduleFile = bundle.getChildFile ("Contents/x86_64-win").getChildFile (bundle.getFileName());
   #endif

    juce::OwnedArray<juce::PluginDescription> types;
    format->findAllTypesForFile (types, moduleFile.getFullPathName());

    if (types.isEmpty())
        throw UsageError ("'" + bundle.getFullPathName().toStdString() + "' holds no loadable VST3 plug-in");

    // If the module holds several plug-ins, the first one is used.
    description = *types.getFirst();

    juce::String error;
    // This rate and block size only serve to create the instance; render prepares it again with
    // the real ones.
    instance = formatManager.createPluginInstance (description, 44100.0, 512, error);

    if (instance == nullptr)
        throw UsageError ("could not create the plug-in from '" + bundle.getFullPathName().toStdString()
                          + "': " + error.toStdString());
}

HostedPlugin::~HostedPlugin()
{
    if (instance != nullptr)
        instance->releaseResources();
}

// Computes the number a VST3 host sees for a plug-in's text id, using the same sum as JUCE's
// String::hashCode. For "p0" the characters are 112 and 48, so the result is 112 * 31 + 48 = 3520.
// The arithmetic is unsigned, so long ids wrap around without undefined behaviour. The mask clears
// the top bit, because VST3 keeps the upper half of the id range for hosts.
juce::uint32 HostedPlugin::vst3IdForPluginId (const juce::String& pluginId)
{
    juce::uint32 hash = 0;

    for (auto p = pluginId.getCharPointer(); ! p.isEmpty(); ++p)
        hash = hash * 31u + (juce::uint32) *p;

    return hash & 0x7fffffffu;
}

// The hosted parameter's id is the VST3 number as decimal text. It is read as a 64-bit value so
// that ids above the int range survive the conversion. A parameter of another type yields 0, which
// can also be a real id.
juce::uint32 HostedPlugin::vst3IdOf (const juce::AudioProcessorParameter& parameter)
{
    if (auto* withId = dynamic_cast<const juce::HostedAudioProcessorParameter*> (&parameter))
        return (juce::uint32) withId->getParameterID().getLargeIntValue();

    return 0;
}

// Tries exact, case-sensitive names across the whole list before any id, so a parameter whose name
// looks like a number wins over one with that id. In the second pass "3520" and "p0" find the same
// parameter, the first as decimal text and the second through its hash. The returned reference
// belongs to the instance.
juce::AudioProcessorParameter& HostedPlugin::findParameter (const juce::String& name) const
{
    const auto& parameters = instance->getParameters();

    for (auto* parameter : parameters)
        if (parameter->getName (128) == name)
            return *parameter;

    for (auto* parameter : parameters)
    {
        const auto id = vst3IdOf (*parameter);

        if (juce::String (id) == name || id == vst3IdForPluginId (name))
            return *parameter;
    }

    // Lists the known names in the error, so the user can correct the setting from the message
    // alone.
    juce::StringArray known;

    for (int i = 0; i < parameters.size(); ++i)
        known.add (parameters[i]->getName (128));

    throw UsageError ("unknown parameter '" + name.toStdString() + "' (known: "
                      + known.joinIntoString (", ").toStdString()
                      + "; plug-in ids such as p0 and VST3 ids work too)");
}

// targets[i] belongs to settings[i], so both lists must keep the same order. If a parameter is
// given twice, both values are sent in turn and the later one stands.
void HostedPlugin::apply (const std::vector<ParameterSetting>& settings)
{
    // Resolve every name first so that a bad one changes nothing.
    std::vector<juce::AudioProcessorParameter*> targets;

    for (const auto& setting : settings)
        targets.push_back (&findParameter (setting.name));

    // On the message thread this reaches the controller at once, and the processor with it
    // while it is not processing, so a following prepareToPlay starts from these values.
    for (size_t i = 0; i < settings.size(); ++i)
        targets[i]->setValueNotifyingHost (settings[i].value);
}

// Only asks whether the layout would be supported; the instance keeps its current one. describe
// relies on this to try several layouts in a row.
bool HostedPlugin::acceptsLayout (const juce::AudioChannelSet& input, const juce::AudioChannelSet& output) const
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (input);
    layout.outputBuses.add (output);
    return instance->checkBusesLayoutSupported (layout);
}

// Gives input and output the same channel set. Call it before render, with the channel count of
// the buffer to be rendered.
void HostedPlugin::setChannelCount (int numChannels)
{
    if (numChannels != 1 && numChannels != 2)
        throw UsageError ("the plug-in takes mono or stereo audio, not " + std::to_string (numChannels)
                          + " channels");

    const auto set = juce::AudioChannelSet::canonicalChannelSet (numChannels);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);

    if (! instance->setBusesLayout (layout))
        throw UsageError ("the plug-in refused the " + set.getDescription().toStdString() + " layout");
}

// Overwrites the buffer with the plug-in's output. With 1000 samples and a block size of 512 it
// processes 512 and then 488 samples, and reports progress as 0.512 and 1.0. An empty buffer is
// prepared and released without any processing or progress call. Latency is not compensated, so
// any delay of the plug-in stays in the result.
void HostedPlugin::render (juce::AudioBuffer<float>& buffer, double sampleRate, int blockSize,
                           const std::function<void (double)>& progress)
{
    // A block size of zero would never advance the loop below.
    jassert (blockSize > 0);

    // Asks for real-time behaviour although this runs offline, so the plug-in processes as it
    // would in live playback.
    instance->setNonRealtime (false);
    instance->prepareToPlay (sampleRate, blockSize);

    const auto numChannels = buffer.getNumChannels();
    const auto numSamples = buffer.getNumSamples();
    juce::AudioBuffer<float> block (numChannels, blockSize);
    juce::MidiBuffer midi;

    for (int start = 0; start < numSamples; start += blockSize)
    {
        const auto length = juce::jmin (blockSize, numSamples - start);
        // Shrinks the block for a short last piece so that the plug-in sees only valid samples.
        // The final argument keeps the memory already allocated, and the old contents need no
        // saving because they are overwritten next.
        block.setSize (numChannels, length, false, false, true);

        for (int c = 0; c < numChannels; ++c)
            block.copyFrom (c, 0, buffer, c, start, length);

        // A plug-in may leave its own events in the buffer, and they must not come back as input
        // to the next block.
        midi.clear();
        instance->processBlock (block, midi);

        for (int c = 0; c < numChannels; ++c)
            buffer.copyFrom (c, start, block, c, 0, length);

        if (progress)
            progress ((double) (start + length) / (double) numSamples);
    }

    instance->releaseResources();
}

// Unwraps the plug-in's own bytes from the state that JUCE's host returns: binary to XML, then the
// component element, then its text decoded. Failure at any of these steps falls through to the
// throw at the end, so an unreadable state is never returned as an empty block.
juce::MemoryBlock HostedPlugin::getComponentState()
{
    juce::MemoryBlock hostState;
    instance->getStateInformation (hostState);

    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
    {
        if (auto* component = xml->getChildByName (componentStateTag))
        {
            juce::MemoryBlock stream;

            if (stream.fromBase64Encoding (component->getAllSubText()))
                return stream;
        }
    }

    throw std::runtime_error ("the plug-in returned no component state");
}

// The reverse of getComponentState. toBase64Encoding writes JUCE's own text format with the size
// in front, not standard Base64, so it must stay paired with fromBase64Encoding. The wrapper
// carries just the component stream, with no separate controller state.
void HostedPlugin::setComponentState (const juce::MemoryBlock& stream)
{
    juce::XmlElement xml (hostStateTag);
    xml.createNewChildElement (componentStateTag)->addTextElement (stream.toBase64Encoding());

    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary (xml, hostState);
    instance->setStateInformation (hostState.getData(), (int) hostState.getSize());
}

juce::String HostedPlugin::describe()
{
    juce::String text;
    auto line = [&text] (const juce::String& key, const juce::String& value)
    {
        // Pads keys to 12 columns, so a longer key would push its value out of line.
        text << key.paddedRight (' ', 12) << value << juce::newLine;
    };

    line ("name:", "\"" + description.name + "\"");
    line ("vendor:", description.manufacturerName);
    line ("version:", description.version);
    line ("category:", description.category);
    line ("format:", description.pluginFormatName);
    line ("file:", description.fileOrIdentifier);

    for (const auto isInput : { true, false })
    {
        const auto count = instance->getBusCount (isInput);
        juce::StringArray buses;

        for (int i = 0; i < count; ++i)
            if (auto* bus = instance->getBus (isInput, i))
                buses.add ("\"" + bus->getName() + "\" " + describeLayout (bus->getDefaultLayout())
                           + (bus->isEnabledByDefault() ? ", on by default" : ", off by default"));

        line (isInput ? "inputs:" : "outputs:", juce::String (count) + (buses.isEmpty() ? "" : ": ")
                                                + buses.joinIntoString ("; "));
    }

    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    line ("layouts:", "mono " + yesNo (acceptsLayout (mono, mono))
                      + ", stereo " + yesNo (acceptsLayout (stereo, stereo))
                      + ", mono in/stereo out " + yesNo (acceptsLayout (mono, stereo))
                      + ", stereo in/mono out " + yesNo (acceptsLayout (stereo, mono)));
    line ("midi:", "in " + yesNo (instance->acceptsMidi()) + ", out " + yesNo (instance->producesMidi()));
    line ("latency:", juce::String (instance->getLatencySamples()) + " samples");
    line ("tail:", juce::String (instance->getTailLengthSeconds()) + " s");

    // The short titles come from a separate probe of the bundle and are matched to JUCE's
    // parameters by VST3 id, not by position, so the two lists need not share an order.
    const auto probe = Vst3ModuleProbe::probe (bundleFile.getFullPathName().toStdString());
    std::map<juce::uint32, juce::String> shortTitles;

    for (const auto& p : probe.parameters)
        shortTitles[p.id] = juce::String::fromUTF8 (p.shortTitle.c_str());

    const auto& parameters = instance->getParameters();
    line ("parameters:", juce::String (parameters.size()));
    // The widths of these headings match the padding in the loop below (7, 12, 22, 11, 9 and 7),
    // so change them together.
    text << "  index  vst3 id     title                 short      default  value  text" << juce::newLine;

    for (int i = 0; i < parameters.size(); ++i)
    {
        const auto* p = parameters[i];
        text << "  " << juce::String (i).paddedRight (' ', 7)
             << juce::String (vst3IdOf (*p)).paddedRight (' ', 12)
             << p->getName (128).quoted().paddedRight (' ', 22)
             << (shortTitles.count (vst3IdOf (*p)) != 0 ? shortTitles[vst3IdOf (*p)].quoted() : juce::String ("?"))
                    .paddedRight (' ', 11)
             << juce::String (p->getDefaultValue(), 2).paddedRight (' ', 9)
             << juce::String (p->getValue(), 2).paddedRight (' ', 7)
             << p->getCurrentValueAsText().quoted() << juce::newLine;
    }

    return text;
}

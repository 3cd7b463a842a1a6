#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <vector>

/** A failure the user caused (bad path, bad file, bad argument): plughost exits with 2. */
struct UsageError : public std::runtime_error
{
    using std::runtime_error::runtime_error;
};

/** One "--set NAME=VALUE": NAME is a parameter's title or its plug-in id, VALUE in 0..1. */
struct ParameterSetting
{
    juce::String name;
    float value = 0.0f;

    /** Throws UsageError when the text is not NAME=VALUE with a number from 0 to 1. */
    static ParameterSetting parse (const juce::String& text);
};

/**
    A VST3 plug-in loaded from its bundle through JUCE's VST3 host, as a DAW would see it.
    All calls belong on the message thread.
*/
class HostedPlugin
{
public:
    /** Throws UsageError if the bundle is missing or holds no loadable VST3 plug-in. */
    explicit HostedPlugin (const juce::File& bundle);
    ~HostedPlugin();

    juce::AudioPluginInstance& getInstance() noexcept { return *instance; }
    const juce::PluginDescription& getDescription() const noexcept { return description; }

    /** Finds a parameter by title ("Gain"), plug-in id ("p0") or VST3 id ("3520"); throws
        UsageError naming the known parameters when none matches. */
    juce::AudioProcessorParameter& findParameter (const juce::String& name) const;

    /** The VST3 id that JUCE's wrapper derives from a plug-in parameter id ("p0" -> 3520). */
    static juce::uint32 vst3IdForPluginId (const juce::String& pluginId);

    /** The VST3 id that a hosted parameter reports. */
    static juce::uint32 vst3IdOf (const juce::AudioProcessorParameter&);

    void apply (const std::vector<ParameterSetting>& settings);

    /** Mono in/out or stereo in/out; throws UsageError for any other channel count or a
        layout the plug-in refuses. */
    void setChannelCount (int numChannels);

    bool acceptsLayout (const juce::AudioChannelSet& input, const juce::AudioChannelSet& output) const;

    /** Processes the buffer in place, in blocks of at most blockSize, after preparing the
        plug-in at the given rate. The progress callback receives the fraction done. */
    void render (juce::AudioBuffer<float>& buffer, double sampleRate, int blockSize,
                 const std::function<void (double)>& progress = {});

    /** The stream the host stores for the audio component (IComponent::getState). */
    juce::MemoryBlock getComponentState();

    /** Hands a stored component stream back, as a host does when it opens a project:
        to the component, then to the controller. */
    void setComponentState (const juce::MemoryBlock& stream);

    /** The human-readable report of "plughost info". JUCE's host reports a parameter's full
        title for every length, so the short titles come from the SDK-level probe. */
    juce::String describe();

private:
    juce::File bundleFile;
    juce::AudioPluginFormatManager formatManager;
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> instance;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HostedPlugin)
};

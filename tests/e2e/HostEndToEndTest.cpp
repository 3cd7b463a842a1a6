// The plug-in as a host meets it: the built bundle loaded through JUCE's VST3 host
// (HostedPlugin, the code behind plughost) and plughost itself run as a program.

#include "AudioFileIO.h"
#include "HostedPlugin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <random>
#include <set>

namespace
{
    // The build passes these three paths in as macros. juce::File takes absolute paths, so the
    // macros must hold absolute ones.
    const juce::File bundle { ZARNE_TEST_BUNDLE };
    const juce::File plughost { ZARNE_TEST_PLUGHOST };
    const juce::File inProcessRender { ZARNE_TEST_INPROCESS_RENDER };

    /** A folder of its own per test, as ctest runs tests in parallel. */
    struct TempFolder
    {
        juce::File folder;

        // Tests run as parallel processes: a random name keeps them out of each other's way.
        TempFolder()
        {
            std::random_device random;

            do
            {
                // The cast binds before the shift and the shift before the or, so one draw fills
                // the upper 32 bits and another the lower; the loop draws again if the name is
                // taken.
                folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                             .getChildFile ("zarne-e2e-" + juce::String::toHexString ((juce::int64) random() << 32 | random()));
            }
            while (folder.exists());

            folder.createDirectory();
        }
        // An ASSERT that fails returns from the test body, and this destructor still runs then, so
        // a failed test leaves no folder behind either.
        ~TempFolder() { folder.deleteRecursively(); }

        // Only builds a path and creates nothing, which is why temp["missing.vst3"] can stand for
        // a bundle that does not exist.
        juce::File operator[] (const char* name) const { return folder.getChildFile (name); }
    };

    struct ToolResult
    {
        // Stays -1 when the tool cannot be started, which matches neither the 0 of a good run nor
        // the 2 of refused arguments.
        int exitCode = -1;
        juce::String output;
    };

    ToolResult runTool (const juce::File& tool, const juce::StringArray& args)
    {
        juce::StringArray command { tool.getFullPathName() };
        command.addArray (args);

        juce::ChildProcess process;
        ToolResult result;

        // Both streams go into one text, so a test finds a message whether the tool printed it as
        // normal output or as an error.
        if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            return result;

        // Reading comes before waiting: a child that has filled its pipe blocks until somebody
        // reads, so waiting first could stall on long output.
        result.output = process.readAllProcessOutput();
        process.waitForProcessToFinish (60000);
        result.exitCode = (int) process.getExitCode();
        return result;
    }

    /** Plucked-string-like test material: decaying harmonics on a few notes plus a little
        noise, different per channel, peaking near 0.6. Deterministic. */
    juce::AudioBuffer<float> makeInput (int numChannels, double sampleRate, double seconds)
    {
        juce::AudioBuffer<float> buffer (numChannels, (int) (seconds * sampleRate));
        // One generator with a fixed seed serves all channels in turn: each run gets the same
        // samples, but the second channel continues the sequence and so has other noise than the
        // first.
        juce::Random random (12345);
        const double notes[] = { 110.0, 164.8, 220.0, 329.6 };

        for (int c = 0; c < numChannels; ++c)
        {
            auto* out = buffer.getWritePointer (c);

            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const auto t = (double) i / sampleRate;
                // Four notes share the length equally. With 0.5 s in all, t = 0.3 gives 2.4, so
                // note 2, which started at 0.25 s and has an age of 0.05 s. The limit of 3 keeps
                // rounding at the very end inside the table.
                const auto noteIndex = juce::jmin (3, (int) (t / seconds * 4.0));
                const auto start = noteIndex * seconds / 4.0;
                const auto age = t - start;
                double value = 0.0;

                // Harmonic h has 1/h of the level and decays h times as fast as the fundamental.
                // The channel factor detunes the second channel by 0.2 %, so 110 Hz becomes 110.22
                // Hz there and swapped or merged channels would show up as a difference.
                for (int h = 1; h <= 6; ++h)
                    value += std::sin (juce::MathConstants<double>::twoPi * notes[noteIndex] * h * (1.0 + 0.002 * c) * age)
                             * std::exp (-age * 3.0 * h) / h;

                out[i] = (float) (0.4 * value + 0.01 * (random.nextDouble() - 0.5));
            }
        }

        return buffer;
    }

    // Loops over the size of a, so b must have at least as many channels and samples; the callers
    // assert the sizes first. A NaN difference is lost, because jmax compares with less-than and
    // keeps the old worst, so finiteness needs a check of its own.
    float maxAbsDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        float worst = 0.0f;

        for (int c = 0; c < a.getNumChannels(); ++c)
            for (int i = 0; i < a.getNumSamples(); ++i)
                worst = juce::jmax (worst, std::abs (a.getSample (c, i) - b.getSample (c, i)));

        return worst;
    }

    // The parameters as the VST3 wrapper publishes them to any host.
    struct ExpectedParameter
    {
        const char* title;
        juce::uint32 vst3Id;
        float defaultValue;
        const char* defaultText;
    };

    // JUCE's wrapper hashes the parameter id text into the VST3 id, multiplying by 31 per
    // character: "p0" gives 112 * 31 + 48 = 3520, and the next digits follow on. Renaming an id
    // therefore changes the number by which hosts address the parameter. The titles match the
    // displayName texts set in the processor's constructor, not the "Parameter 1" names in its
    // layout.
    const ExpectedParameter expectedParameters[] = {
        { "Gain",      3520, 0.5f, "0.50" },
        { "Treble",    3521, 0.5f, "0.50" },
        { "Output",    3522, 1.0f, "1.00" },
        { "BypassOff", 3523, 0.0f, "0.00" },
    };
}

TEST (HostedPlugin, PublishesTheFourParametersThenTheWrappersBypass)
{
    HostedPlugin plugin (bundle);
    const auto& parameters = plugin.getInstance().getParameters();
    // Fatal on purpose: the loop and the checks below index up to parameters[4].
    ASSERT_EQ (parameters.size(), 5);

    for (int i = 0; i < 4; ++i)
    {
        const auto& expected = expectedParameters[i];
        const auto& p = *parameters[i];
        SCOPED_TRACE (expected.title);
        EXPECT_EQ (p.getName (128), expected.title);
        EXPECT_EQ (HostedPlugin::vst3IdOf (p), expected.vst3Id);
        EXPECT_EQ (HostedPlugin::vst3IdForPluginId ("p" + juce::String (i)), expected.vst3Id);
        EXPECT_FLOAT_EQ (p.getDefaultValue(), expected.defaultValue);
        // A fresh instance stands at its defaults because the constructor sets 0.5, 0.5, 1 and 0,
        // the same numbers that createParameterLayout gives as defaults. Changing one place
        // without the other breaks this line.
        EXPECT_FLOAT_EQ (p.getValue(), expected.defaultValue);
        EXPECT_EQ (p.getCurrentValueAsText(), expected.defaultText);
        EXPECT_TRUE (p.isAutomatable());
        EXPECT_FALSE (p.isDiscrete());
        EXPECT_EQ (p.getLabel(), "");
    }

    // The processor names no bypass parameter of its own, so JUCE's wrapper adds this one after
    // the four. BypassOff is an ordinary parameter to the host and has no part in it.
    EXPECT_EQ (parameters[4]->getName (128), "Bypass");
    EXPECT_EQ (plugin.getInstance().getBypassParameter(), parameters[4]);

    // The name, the plug-in id and the VST3 id all find the same parameter.
    EXPECT_EQ (&plugin.findParameter ("Treble"), parameters[1]);
    EXPECT_EQ (&plugin.findParameter ("p1"), parameters[1]);
    EXPECT_EQ (&plugin.findParameter ("3521"), parameters[1]);
    // The plug-in ids end at p3; the wrapper's bypass does not count as p4.
    EXPECT_THROW (plugin.findParameter ("p4"), UsageError);
}

TEST (HostedPlugin, ReportsIdentityBusesAndLayouts)
{
    HostedPlugin plugin (bundle);
    const auto& description = plugin.getDescription();
    auto& instance = plugin.getInstance();

    // JUCE's host trims the trailing blank of "The Zarne "; the factory test sees it whole.
    EXPECT_EQ (description.name, "The Zarne");
    EXPECT_EQ (description.manufacturerName, "Quillmoor");
    EXPECT_EQ (description.version, "1.0.0");
    EXPECT_EQ (description.category, "Fx");
    EXPECT_FALSE (description.isInstrument);

    ASSERT_EQ (instance.getBusCount (true), 1);
    ASSERT_EQ (instance.getBusCount (false), 1);
    EXPECT_EQ (instance.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (instance.getBus (false, 0)->getName(), "Output");
    // Stereo is only the default that the constructor declares; mono is accepted too, as the
    // layout checks below show.
    EXPECT_EQ (instance.getBus (true, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (instance.getBus (false, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_FALSE (instance.acceptsMidi());
    EXPECT_FALSE (instance.producesMidi());
    // Each output sample is computed from the input sample at the same index, so there is no delay
    // to report.
    EXPECT_EQ (instance.getLatencySamples(), 0);
    EXPECT_EQ (instance.getTailLengthSeconds(), 0.0);

    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    EXPECT_TRUE (plugin.acceptsLayout (mono, mono));
    EXPECT_TRUE (plugin.acceptsLayout (stereo, stereo));
    // isBusesLayoutSupported first wants a mono or stereo output and then an input equal to it;
    // both mixed pairs pass the first test and fail the second.
    EXPECT_FALSE (plugin.acceptsLayout (mono, stereo));
    EXPECT_FALSE (plugin.acceptsLayout (stereo, mono));
}

// The short title holds eight characters, so the nine letters of "BypassOff" lose their last one,
// while the other titles fit whole.
TEST (Plughost, InfoListsParametersWithTheirShortTitles)
{
    const auto result = runTool (plughost, { "info", bundle.getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    EXPECT_TRUE (result.output.contains ("vendor:     Quillmoor"));
    EXPECT_TRUE (result.output.contains ("layouts:    mono yes, stereo yes, mono in/stereo out no, stereo in/mono out no"));
    EXPECT_TRUE (result.output.contains ("latency:    0 samples"));
    EXPECT_TRUE (result.output.contains ("tail:       0 s"));

    // index, VST3 id, title, short title, default, value, text.
    const char* rows[] = {
        "0      3520        \"Gain\"                \"Gain\"     0.50     0.50   \"0.50\"",
        "1      3521        \"Treble\"              \"Treble\"   0.50     0.50   \"0.50\"",
        "2      3522        \"Output\"              \"Output\"   1.00     1.00   \"1.00\"",
        "3      3523        \"BypassOff\"           \"BypassOf\" 0.00     0.00   \"0.00\"",
        "\"Bypass\"              \"Bypass\"",
    };

    // Each row is matched with its exact column spacing, so a change to the table's padding fails
    // here as well. The wrapper's bypass is matched by its two titles alone.
    for (auto* row : rows)
        EXPECT_TRUE (result.output.contains (row)) << "missing: " << row << "\n" << result.output;
}

// One render through the bundle and one through the processor in this build, same input,
// same settings, same block size: the same code runs in both, so they must agree.
struct RenderCase
{
    double sampleRate;
    int numChannels;
    int blockSize;
    // Each entry is a NAME=VALUE text handed to --set. The pointers are not owned, so they must
    // refer to something that lives as long as the tests, such as string literals.
    std::vector<const char*> settings;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of RenderCase. Without it a failing case would be printed as raw bytes.
void PrintTo (const RenderCase& c, std::ostream* os)
{
    *os << c.sampleRate << " Hz, " << c.numChannels << " ch, block " << c.blockSize;

    for (auto* setting : c.settings)
        *os << ", " << setting;
}

// Test names may hold only letters, digits and underscores and must be unique, so the settings,
// with their "=" and ".", are left out and the index tells similar cases apart. The first case
// becomes 44100Hz_mono_block512_0.
std::string nameOf (const ::testing::TestParamInfo<RenderCase>& info)
{
    const auto& c = info.param;
    return std::to_string ((int) c.sampleRate) + "Hz_" + (c.numChannels == 1 ? "mono" : "stereo")
           + "_block" + std::to_string (c.blockSize) + "_" + std::to_string (info.index);
}

class RenderThroughBundle : public ::testing::TestWithParam<RenderCase> {};

TEST_P (RenderThroughBundle, EqualsTheInProcessProcessor)
{
    const auto& c = GetParam();
    TempFolder temp;
    const auto input = makeInput (c.numChannels, c.sampleRate, 0.5);
    AudioFileIO::writeFloat (temp["in.wav"], input, c.sampleRate);

    // Shared by both command lines, so that the two renders cannot drift apart in block size or
    // settings.
    juce::StringArray extra { "--block", juce::String (c.blockSize) };

    for (auto* setting : c.settings)
        extra.addArray (juce::StringArray { "--set", setting });

    juce::StringArray hostedArgs { "render", bundle.getFullPathName(), temp["in.wav"].getFullPathName(),
                                   temp["hosted.wav"].getFullPathName() };
    hostedArgs.addArray (extra);
    // The in-process tool takes just the two files, with neither a command word nor a bundle.
    juce::StringArray directArgs { temp["in.wav"].getFullPathName(), temp["direct.wav"].getFullPathName() };
    directArgs.addArray (extra);

    const auto hostedRun = runTool (plughost, hostedArgs);
    ASSERT_EQ (hostedRun.exitCode, 0) << hostedRun.output;
    const auto directRun = runTool (inProcessRender, directArgs);
    ASSERT_EQ (directRun.exitCode, 0) << directRun.output;

    const auto hosted = AudioFileIO::read (temp["hosted.wav"]);
    const auto direct = AudioFileIO::read (temp["direct.wav"]);
    // These checks are fatal because the comparisons below index all buffers by the size of one of
    // them.
    ASSERT_EQ (hosted.sampleRate, c.sampleRate);
    ASSERT_EQ (hosted.buffer.getNumChannels(), c.numChannels);
    ASSERT_EQ (hosted.buffer.getNumSamples(), input.getNumSamples());
    ASSERT_EQ (direct.buffer.getNumChannels(), c.numChannels);
    ASSERT_EQ (direct.buffer.getNumSamples(), input.getNumSamples());

    const auto difference = maxAbsDifference (hosted.buffer, direct.buffer);
    RecordProperty ("max_abs_difference", juce::String (difference, 9).toStdString());
    std::cout << "max |hosted - in-process| = " << difference << "\n";
    // A difference of 1e-6 of full scale lies 120 dB down.
    EXPECT_LE (difference, 1.0e-6f);

    // The comparison means something only if the pedal did process the signal.
    EXPECT_GT (hosted.buffer.getMagnitude (0, hosted.buffer.getNumSamples()), 1.0e-4f);
    // The magnitude check rules out two silent renders that agree, and this one two renders that
    // merely copy the input. BypassOff counts in the sense opposite to its name: at its default of
    // 0 processBlock runs the models, and from 0.5 upwards it returns with the input untouched.
    EXPECT_GT (maxAbsDifference (hosted.buffer, input), 1.0e-4f);

    // Needed besides the difference check, which a NaN would slip past.
    for (int ch = 0; ch < c.numChannels; ++ch)
        for (int i = 0; i < hosted.buffer.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (hosted.buffer.getSample (ch, i)));
}

// The settings address parameters in all three ways: by title, by plug-in id (p0) and by VST3 id
// (3520); the empty list renders at the defaults. In the last case 0.5 s is 22050 samples, so 220
// blocks of 100 are followed by one of 50.
INSTANTIATE_TEST_SUITE_P (RatesLayoutsSettings, RenderThroughBundle, ::testing::Values (
    RenderCase { 44100.0, 1, 512, { "Gain=0.8", "Treble=0.3" } },
    RenderCase { 44100.0, 2, 512, {} },
    RenderCase { 48000.0, 2, 256, { "p0=0.2", "Output=0.7" } },
    RenderCase { 96000.0, 1, 512, { "Gain=1", "Treble=1" } },
    RenderCase { 96000.0, 2, 1024, { "3520=0.5", "Treble=0" } },
    // A block size that does not divide the length leaves a short last block.
    RenderCase { 44100.0, 2, 100, { "Gain=0.65", "Output=0.3" } }), nameOf);

// A plain TEST may share the fixture's name, since the parameterised tests are registered under
// the prefix RatesLayoutsSettings/.
TEST (RenderThroughBundle, HostBypassPassesTheInputThrough)
{
    for (const auto numChannels : { 1, 2 })
    {
        SCOPED_TRACE (numChannels);
        TempFolder temp;
        const auto input = makeInput (numChannels, 48000.0, 0.3);
        AudioFileIO::writeFloat (temp["in.wav"], input, 48000.0);

        // This is the wrapper's bypass, not the BypassOff parameter. The processor does not
        // override processBlockBypassed, so JUCE's default leaves the input in the buffer. Gain at
        // full makes it plain if the models ran after all.
        const auto run = runTool (plughost, { "render", bundle.getFullPathName(), temp["in.wav"].getFullPathName(),
                                              temp["out.wav"].getFullPathName(), "--set", "Gain=1", "--set", "Bypass=1" });
        ASSERT_EQ (run.exitCode, 0) << run.output;

        const auto output = AudioFileIO::read (temp["out.wav"]);
        ASSERT_EQ (output.buffer.getNumChannels(), numChannels);
        ASSERT_EQ (output.buffer.getNumSamples(), input.getNumSamples());
        // Exactly zero, not merely close: bypass has to hold from the first sample, without a fade
        // or a delay, and the WAV files must carry the float samples unchanged.
        EXPECT_EQ (maxAbsDifference (output.buffer, input), 0.0f);
    }
}

namespace
{
    std::uint32_t readLE32 (const juce::MemoryBlock& block, size_t offset)
    {
        // Reads four bytes at any alignment and checks no bounds, so a caller must have checked
        // the block's size.
        return juce::ByteOrder::littleEndianInt (static_cast<const char*> (block.getData()) + offset);
    }

    juce::int64 readLE64 (const juce::MemoryBlock& block, size_t offset)
    {
        return (juce::int64) juce::ByteOrder::littleEndianInt64 (static_cast<const char*> (block.getData()) + offset);
    }

    /** The wrapper's private tree: type "JUCEPrivateData", one boolean property "Bypass". */
    juce::MemoryBlock expectedPrivateTree (bool bypassed)
    {
        juce::MemoryBlock tree;
        // The lengths include the terminating zero: 15 letters make 16 bytes here, and 6 letters
        // make 7 for the property name. With the 2 and 4 bytes of the arrays that adds up to the
        // 29 that the test expects.
        tree.append ("JUCEPrivateData", 16);
        const unsigned char properties[] = { 0x01, 0x01 };
        tree.append (properties, 2);
        tree.append ("Bypass", 7);
        const unsigned char value[] = { 0x01, 0x01, (unsigned char) (bypassed ? 0x02 : 0x03), 0x00 };
        tree.append (value, 4);
        return tree;
    }

    void setAll (HostedPlugin& plugin)
    {
        // Every value differs from its default, so a restore that did nothing could not pass, and
        // all four differ from each other, so swapped parameters show.
        plugin.apply ({ { "Gain", 0.25f }, { "Treble", 0.8f }, { "Output", 0.6f }, { "BypassOff", 1.0f } });
    }
}

TEST (HostState, IsTheProcessorBlockFollowedByTheWrappersTrailer)
{
    for (const auto bypassed : { false, true })
    {
        SCOPED_TRACE (bypassed ? "host bypass on" : "host bypass off");
        HostedPlugin plugin (bundle);
        setAll (plugin);
        plugin.findParameter ("Bypass").setValueNotifyingHost (bypassed ? 1.0f : 0.0f);

        const auto stream = plugin.getComponentState();
        // Comes before any read at a fixed offset, as the read helpers do not check the size.
        ASSERT_GT (stream.getSize(), 8u + 69u);
        EXPECT_EQ (juce::String::fromUTF8 (static_cast<const char*> (stream.getData()), 4), "VC2!");

        const auto length = (size_t) readLE32 (stream, 4);
        // The block is 8 bytes of header, the text, 1 zero byte and the 60 bytes of the trailer,
        // hence length + 69. The header and the zero come from copyXmlToBinary in
        // getStateInformation.
        ASSERT_EQ (stream.getSize(), length + 69u);
        EXPECT_EQ (stream[length + 8], 0);

        const auto text = juce::String::fromUTF8 (static_cast<const char*> (stream.getData()) + 8, (int) length);
        EXPECT_FALSE (text.containsChar ('\n'));
        const auto xml = juce::parseXML (text);
        ASSERT_NE (xml, nullptr) << text;
        EXPECT_EQ (xml->getTagName(), "TheZarneQuillmoor");

        const std::pair<const char*, double> values[] = { { "p0", 0.25 }, { "p1", 0.8 }, { "p2", 0.6 }, { "p3", 1.0 } };
        // Four, not five: the wrapper's bypass is kept in the trailer and must not appear among
        // the processor's parameters. The check is fatal because getChildElement returns null past
        // the end.
        ASSERT_EQ (xml->getNumChildElements(), 4);

        for (int i = 0; i < 4; ++i)
        {
            const auto* child = xml->getChildElement (i);
            EXPECT_EQ (child->getTagName(), "PARAM");
            EXPECT_EQ (child->getAttributeName (0), "id");
            EXPECT_EQ (child->getStringAttribute ("id"), values[i].first);
            // The parameters are floats while the expected values are doubles: 0.8f is about
            // 0.800000012, so an exact comparison would fail.
            EXPECT_NEAR (child->getDoubleAttribute ("value"), values[i].second, 1.0e-6);
        }

        // The 60-byte trailer: zero, the private tree, its size, its name.
        const auto trailer = length + 9;
        EXPECT_EQ (readLE64 (stream, trailer), 0);
        const auto tree = expectedPrivateTree (bypassed);
        ASSERT_EQ (tree.getSize(), 29u);
        EXPECT_EQ (juce::MemoryBlock (static_cast<const char*> (stream.getData()) + trailer + 8, 29), tree);
        // The offsets add up from the start of the trailer: 8 bytes of zero and 29 of tree put the
        // size at 37, its 8 bytes put the name at 45, and the 15 letters end at 60, the end of the
        // stream.
        EXPECT_EQ (readLE64 (stream, trailer + 37), 29);
        EXPECT_EQ (juce::String::fromUTF8 (static_cast<const char*> (stream.getData()) + trailer + 45, 15),
                   "JUCEPrivateData");
    }
}

TEST (HostState, LoadedIntoASecondInstanceRestoresTheParameters)
{
    // Declared outside the block so that the first instance is gone before the second loads: only
    // the bytes can carry the values over.
    juce::MemoryBlock stream;
    {
        HostedPlugin first (bundle);
        setAll (first);
        first.findParameter ("Bypass").setValueNotifyingHost (1.0f);
        stream = first.getComponentState();
    }

    HostedPlugin second (bundle);
    second.setComponentState (stream);
    const auto& parameters = second.getInstance().getParameters();
    // The fifth value is the wrapper's bypass, which travels in the trailer rather than in the
    // processor's text.
    const float expected[] = { 0.25f, 0.8f, 0.6f, 1.0f, 1.0f };

    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR (parameters[i]->getValue(), expected[i], 1.0e-6) << parameters[i]->getName (128);

    // Saving again must give the same bytes, so neither the trip through decimal text nor the
    // order of the parameters may change anything.
    EXPECT_EQ (second.getComponentState(), stream);

    // A stream without the trailer reaches the processor whole and restores as well.
    HostedPlugin third (bundle);
    // Dropping 60 bytes leaves the header, the text and its zero byte, which is just what the
    // processor itself wrote.
    third.setComponentState (juce::MemoryBlock (stream.getData(), stream.getSize() - 60));
    EXPECT_NEAR (third.getInstance().getParameters()[0]->getValue(), 0.25f, 1.0e-6);
}

TEST (Plughost, StateSavedByOneRunLoadsInTheNext)
{
    TempFolder temp;
    const auto save = runTool (plughost, { "state", bundle.getFullPathName(), "--set", "Gain=0.25",
                                           "--set", "p1=0.75", "--save", temp["a.state"].getFullPathName() });
    ASSERT_EQ (save.exitCode, 0) << save.output;

    // Passes no --set, so the values printed below can come only from the file; Output was never
    // set and shows its default.
    const auto load = runTool (plughost, { "state", bundle.getFullPathName(), "--load", temp["a.state"].getFullPathName(),
                                           "--save", temp["b.state"].getFullPathName() });
    ASSERT_EQ (load.exitCode, 0) << load.output;
    EXPECT_TRUE (load.output.contains ("Gain = 0.25"));
    EXPECT_TRUE (load.output.contains ("Treble = 0.75"));
    EXPECT_TRUE (load.output.contains ("Output = 1.00"));

    juce::MemoryBlock a, b;
    ASSERT_TRUE (temp["a.state"].loadFileAsData (a));
    ASSERT_TRUE (temp["b.state"].loadFileAsData (b));
    EXPECT_EQ (a, b);
}

TEST (Plughost, RejectsBadInputWithAMessageAndStatus2)
{
    TempFolder temp;
    const auto b = bundle.getFullPathName();
    const auto in = temp["in.wav"].getFullPathName();
    const auto out = temp["out.wav"].getFullPathName();
    // in.wav is valid, so the cases that use it fail for the argument under test. three.wav reads
    // well but has a channel count that the pedal refuses, and junk.wav exists without being
    // audio, which sets it apart from a missing file.
    AudioFileIO::writeFloat (temp["in.wav"], makeInput (2, 44100.0, 0.05), 44100.0);
    AudioFileIO::writeFloat (temp["three.wav"], makeInput (3, 44100.0, 0.05), 44100.0);
    temp["junk.wav"].replaceWithText ("RIFF this is no audio");
    temp["junk.state"].replaceWithText ("not a state");

    struct Case
    {
        juce::StringArray args;
        // Only a part of the expected output, so the wording around it may change freely.
        const char* message;
    };

    const Case cases[] = {
        { { "info", temp["missing.vst3"].getFullPathName() },               "no plug-in bundle at" },
        { { "info", temp.folder.getFullPathName() },                        "holds no loadable VST3 plug-in" },
        { { "render", temp["missing.vst3"].getFullPathName(), in, out },    "no plug-in bundle at" },
        { { "render", b, temp["nothing.wav"].getFullPathName(), out },      "no audio file at" },
        { { "render", b, temp["junk.wav"].getFullPathName(), out },         "is not a readable WAV file" },
        { { "render", b, temp["three.wav"].getFullPathName(), out },        "has 3 channels" },
        { { "render", b, in, out, "--set", "Drive=0.5" },                   "unknown parameter 'Drive'" },
        { { "render", b, in, out, "--set", "p9=0.5" },                      "unknown parameter 'p9'" },
        { { "render", b, in, out, "--set", "Gain=1.01" },                   "must be a number from 0 to 1" },
        { { "render", b, in, out, "--set", "Gain=-0.1" },                   "must be a number from 0 to 1" },
        { { "render", b, in, out, "--set", "Gain=loud" },                   "must be a number from 0 to 1" },
        { { "render", b, in, out, "--set", "Gain" },                        "expected NAME=VALUE" },
        { { "render", b, in, out, "--block", "0" },                         "--block must be from 1" },
        { { "render", b, in },                                              "expected plughost render" },
        { { "state", b },                                                   "needs --load FILE or --save FILE" },
        { { "state", b, "--load", temp["none.state"].getFullPathName() },   "cannot read the state file" },
        { { "editor", b },                                                  "needs --snapshot" },
        { { "transmogrify", b },                                            "unknown command" },
        { {},                                                               "no command given" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" "));
        const auto result = runTool (plughost, c.args);
        // Status 2 separates a refusal from a success and from a tool that never started, which
        // runTool reports as -1.
        EXPECT_EQ (result.exitCode, 2) << result.output;
        EXPECT_TRUE (result.output.contains (c.message)) << result.output;
    }

    // Nothing is written when the arguments are refused.
    EXPECT_FALSE (temp["out.wav"].exists());
}

TEST (Plughost, EditorSnapshotIsTheEditorsSize)
{
    const juce::File xvfbRun { ZARNE_TEST_XVFB_RUN };

    // The editor needs a display, so without xvfb-run the test is skipped instead of failed.
    if (juce::String (ZARNE_TEST_XVFB_RUN).isEmpty() || ! xvfbRun.existsAsFile())
        GTEST_SKIP() << "xvfb-run is not installed";

    TempFolder temp;
    // xvfb-run -a searches upwards from -n for a free display; a random start keeps tests
    // that ctest launches at the same moment from racing for the same one.
    std::random_device random;
    // Gives a start from 100 to 899: a draw of 1234567 leaves 167 and so starts at display 267.
    // The unsigned modulus keeps the remainder from going negative.
    const auto firstDisplay = juce::String (100 + (int) (random() % 800u));
    const auto result = runTool (xvfbRun, { "-a", "-n", firstDisplay, plughost.getFullPathName(), "editor", bundle.getFullPathName(),
                                            "--snapshot", temp["editor.png"].getFullPathName(), "--rate", "48000" });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    const auto image = juce::ImageFileFormat::loadFrom (temp["editor.png"]);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 342);
    EXPECT_EQ (image.getHeight(), 288);

    // Something was drawn: not one flat colour.
    std::set<juce::uint32> colours;

    // Every fourth pixel both ways is enough: 86 columns by 72 rows, 6192 samples, of which two
    // must differ in colour.
    for (int y = 0; y < image.getHeight(); y += 4)
        for (int x = 0; x < image.getWidth(); x += 4)
            colours.insert (image.getPixelAt (x, y).getARGB());

    EXPECT_GT (colours.size(), 1u);
}

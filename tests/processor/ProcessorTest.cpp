/*
 * Examines a freshly built TheZarneAudioProcessor through the answers a host would ask for,
 * without running any audio. The first tests fix the parameters, the constant answers and the
 * accepted bus layouts. The last two turn to the weights in BinaryData: one loads them into
 * separate GruModel objects and compares these with the processor's own, the other checks the raw
 * floats. Each test that needs a processor constructs its own, so the values read are those the
 * constructor leaves unless the test changes them.
 */
#include "TheZarneAudioProcessor.h"

#include "BinaryData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace
{
// Builds a layout with exactly one bus each way; the case with no buses at all is tested
// separately with an empty layout.
juce::AudioProcessor::BusesLayout layoutOf (juce::AudioChannelSet in, juce::AudioChannelSet out)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (in);
    layout.outputBuses.add (out);
    return layout;
}

// How JUCE's VST3 wrapper turns a parameter id into the host's 32-bit parameter id.
juce::uint32 vst3ParameterId (const juce::String& id)
{
    // JUCE's string hash multiplies by 31 and adds the next character, so "p0" gives 112 * 31 + 48
    // = 3520. The mask clears the top bit, which keeps the id non-negative when read as a signed
    // number.
    return (juce::uint32) id.hashCode() & 0x7FFFFFFFu;
}
} // namespace

TEST (TheZarneAudioProcessor, PublishesItsParametersInOrder)
{
    TheZarneAudioProcessor processor;

    struct Expected
    {
        const char* id;
        const char* title;
        const char* shortTitle;
        float value;
        juce::uint32 vst3Id;
    };

    // Hosts refer to a VST3 parameter by its hashed id, so changing an id string here would cut
    // existing projects off from their automation. Only "BypassOff" is longer than eight
    // characters and has a different short title.
    const Expected expected[] = {
        { "p0", "Gain", "Gain", 0.5f, 3520 },
        { "p1", "Treble", "Treble", 0.5f, 3521 },
        { "p2", "Output", "Output", 1.0f, 3522 },
        { "p3", "BypassOff", "BypassOf", 0.0f, 3523 },
    };

    const auto& parameters = processor.getParameters();
    // Stops the test on a wrong count, since the loop below indexes four entries.
    ASSERT_EQ (parameters.size(), 4);
    // The processor's own pointers, in published order, must lead to the same objects the host
    // sees; otherwise a host's change would not reach the code that reads them.
    FlexyParameter* const members[] = { processor.gainParameter, processor.trebleParameter,
                                        processor.outputParameter, processor.bypassOffParameter };

    for (int i = 0; i < 4; ++i)
    {
        const auto& e = expected[i];
        auto* parameter = dynamic_cast<FlexyParameter*> (parameters[i]);
        // The cast gives null for any other parameter type, so this must stop the test before the
        // pointer is used.
        ASSERT_NE (parameter, nullptr);

        EXPECT_EQ (parameter->getParameterID(), e.id);
        EXPECT_EQ (parameter->getName (128), e.title);
        EXPECT_EQ (parameter->getName (8), e.shortTitle);
        EXPECT_EQ (parameter->getValue(), e.value);
        EXPECT_EQ (parameter->getDefaultValue(), e.value);
        EXPECT_EQ (parameter->value.load(), e.value);
        EXPECT_EQ (vst3ParameterId (e.id), e.vst3Id);
        EXPECT_TRUE (parameter->isAutomatable());
        // The `name` field keeps the constructor's text, "Parameter 1" for i = 0, while getName
        // answers the title set later.
        EXPECT_EQ (parameter->name, "Parameter " + juce::String (i + 1)) << "constructed under its first name";
        EXPECT_EQ (members[i], parameter);
        EXPECT_EQ (processor.parameterState.getParameter (e.id), parameter);
    }
}

TEST (TheZarneAudioProcessor, FixedAnswers)
{
    TheZarneAudioProcessor processor;

    EXPECT_EQ (processor.getName(), "The Zarne ");
    // The trailing space is part of the name, and the length of 10 guards it against being
    // trimmed.
    EXPECT_EQ (processor.getName().length(), 10);
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getProgramName (0), "");
    EXPECT_EQ (processor.getProgramName (7), "");
    // Selecting a program has no effect: there is only one, and the index stays 0.
    processor.setCurrentProgram (3);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (processor.getLatencySamples(), 0);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());
    EXPECT_EQ (processor.getBypassParameter(), nullptr);
    EXPECT_TRUE (processor.hasEditor());
    // Read before any prepareToPlay, so this flag and the step below are the constructor's values.
    EXPECT_FALSE (processor.sampleRateIs44k.load());
    EXPECT_EQ (processor.smoothingStep, 1.0f / 8820.0f);
    juce::uint32 stepBits;
    // Copying the bytes is the well-defined way to read a float's bit pattern, which pins the step
    // to one exact float.
    std::memcpy (&stepBits, &processor.smoothingStep, sizeof (stepBits));
    EXPECT_EQ (stepBits, 0x38EDC5B8u);

    EXPECT_EQ (processor.getBusCount (true), 1);
    EXPECT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getMainBusNumInputChannels(), 2);
    EXPECT_EQ (processor.getMainBusNumOutputChannels(), 2);

    // The caller owns the editor, but the processor remembers it as its active one. It must
    // therefore be told through editorBeingDeleted before the unique_ptr destroys the editor at
    // the end of the test.
    const std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 342);
    EXPECT_EQ (editor->getHeight(), 288);
    processor.editorBeingDeleted (editor.get());
}

TEST (TheZarneAudioProcessor, AcceptsOnlyMatchingMonoOrStereo)
{
    using Set = juce::AudioChannelSet;

    struct Case
    {
        Set in, out;
        bool accepted;
    };

    // The channel set itself counts, not just the number of channels: two discrete channels match
    // each other but are refused because they are not stereo.
    const Case cases[] = {
        { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::disabled(), Set::stereo(), false },
        { Set::stereo(), Set::disabled(), false },
        { Set::disabled(), Set::disabled(), false },
        { Set::create5point1(), Set::create5point1(), false },
        { Set::discreteChannels (2), Set::discreteChannels (2), false },
        { Set::createLCR(), Set::createLCR(), false },
    };

    TheZarneAudioProcessor processor;

    for (auto& c : cases)
        EXPECT_EQ (processor.isBusesLayoutSupported (layoutOf (c.in, c.out)), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();

    // A layout without buses counts as disabled.
    EXPECT_FALSE (processor.isBusesLayoutSupported ({}));

    // A refused layout leaves the buses as they were.
    EXPECT_FALSE (processor.setBusesLayout (layoutOf (Set::mono(), Set::stereo())));
    EXPECT_EQ (processor.getMainBusNumInputChannels(), 2);
    // An accepted layout takes effect at once, so the channel count drops from 2 to 1.
    EXPECT_TRUE (processor.setBusesLayout (layoutOf (Set::mono(), Set::mono())));
    EXPECT_EQ (processor.getTotalNumInputChannels(), 1);
}

TEST (TheZarneAudioProcessor, ModelsHoldTheEmbeddedWeights)
{
    TheZarneAudioProcessor processor;

    // Reference models, loaded from the same embedded bytes as the processor's should be. The
    // second argument is the array's size in bytes, not its number of floats.
    GruModel<32> gain;
    gain.loadWeights (reinterpret_cast<const float*> (BinaryData::zarngain0_gru32_bin), (size_t) BinaryData::zarngain0_gru32_binSize);
    GruModel<12> treble;
    treble.loadWeights (reinterpret_cast<const float*> (BinaryData::zarntreble0_gru12_bin), (size_t) BinaryData::zarntreble0_gru12_binSize);

    // Both entries must hold identical weights, compared exactly, and h must be zero before any
    // audio has run.
    for (auto* m : { &processor.gainModels[0], &processor.gainModels[1] })
    {
        EXPECT_EQ (m->W_hr, gain.W_hr);
        EXPECT_EQ (m->W_in, gain.W_in);
        EXPECT_EQ (m->w_o, gain.w_o);
        EXPECT_EQ (m->b_o, gain.b_o);
        EXPECT_TRUE (m->h.isZero());
    }

    for (auto* m : { &processor.trebleModels[0], &processor.trebleModels[1] })
    {
        EXPECT_EQ (m->W_hn, treble.W_hn);
        EXPECT_EQ (m->b_hz, treble.b_hz);
        EXPECT_EQ (m->b_o, treble.b_o);
        EXPECT_TRUE (m->h.isZero());
    }
}

TEST (TheZarneAudioProcessor, EmbeddedWeightsAreFiniteNormalAndSmall)
{
    const std::pair<const char*, int> arrays[] = { { BinaryData::zarngain0_gru32_bin, BinaryData::zarngain0_gru32_binSize },
                                                   { BinaryData::zarntreble0_gru12_bin, BinaryData::zarntreble0_gru12_binSize } };

    // At four bytes a float these sizes are 3489 and 589 values; replacing a weight file with one
    // of another size fails here.
    EXPECT_EQ (arrays[0].second, 13956);
    EXPECT_EQ (arrays[1].second, 2356);

    for (auto [data, size] : arrays)
    {
        for (int i = 0; i < size / 4; ++i)
        {
            float v;
            // The embedded data is a char array with no promise of float alignment, so each value
            // is copied out from byte offset 4 * i.
            std::memcpy (&v, data + 4 * i, 4);
            // isnormal is false for NaN, infinity and subnormals, but also for zero, so a single
            // zero weight fails too. ASSERT ends the test at the first bad value instead of
            // reporting thousands.
            ASSERT_TRUE (std::isnormal (v)) << "value " << i << " is " << v;
            ASSERT_LT (std::abs (v), 4.0f) << "value " << i;
        }
    }
}

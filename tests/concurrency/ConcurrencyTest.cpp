// One audio thread processes blocks without pause, as a host's would, while the message
// thread does everything it is allowed to do meanwhile: parameter edits with host
// notification, state restores (good and damaged blocks) and opening and closing the editor,
// with JUCE's own timers (the parameter state's flush, the editor's) running in between.

#include "TheZarneAudioProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace
{
constexpr int blockSize = 256;

juce::MemoryBlock stateWith (float gain, float treble, float output, float bypassOff)
{
    TheZarneAudioProcessor source;
    source.gainParameter->setValueNotifyingHost (gain);
    source.trebleParameter->setValueNotifyingHost (treble);
    source.outputParameter->setValueNotifyingHost (output);
    source.bypassOffParameter->setValueNotifyingHost (bypassOff);
    juce::MemoryBlock block;
    source.getStateInformation (block);
    return block;
}

class AudioThread
{
public:
    explicit AudioThread (TheZarneAudioProcessor& p) : processor (p), thread ([this] { run(); }) {}

    ~AudioThread()
    {
        stop = true;
        thread.join();
    }

    std::atomic<int> blocks { 0 };
    std::atomic<int> badSamples { 0 };

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        juce::Random random (3);

        while (! stop)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);

            {
                // What JUCE's VST3 wrapper holds around processBlock.
                const juce::ScopedLock lock (processor.getCallbackLock());
                processor.processBlock (buffer, midi);
            }

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    if (! std::isfinite (buffer.getSample (c, i)))
                        ++badSamples;

            ++blocks;
        }
    }

    TheZarneAudioProcessor& processor;
    std::atomic<bool> stop { false };
    std::thread thread;
};

// Each tick of the message loop does one round of work; the last stops the loop.
class MessageThreadWork : private juce::Timer
{
public:
    MessageThreadWork (TheZarneAudioProcessor& p, std::vector<juce::MemoryBlock> s, int numRounds)
        : processor (p), states (std::move (s)), rounds (numRounds)
    {
        startTimer (1);
    }

    ~MessageThreadWork() override
    {
        stopTimer();
    }

    int editorsOpened = 0;

private:
    void timerCallback() override
    {
        const int r = round++;
        auto* parameter = processor.getParameters()[r % 4];
        parameter->setValueNotifyingHost ((float) (r % 10) / 10.0f);

        const auto& state = states[(size_t) r % states.size()];
        processor.setStateInformation (state.getData(), (int) state.getSize());

        if (r % 7 == 0)
        {
            editor.reset (processor.createEditorIfNeeded());
            ++editorsOpened;
        }
        else if (r % 7 == 3)
        {
            editor.reset();
        }

        if (round == rounds)
        {
            editor.reset();
            stopTimer();
            juce::MessageManager::getInstance()->stopDispatchLoop();
        }
    }

    TheZarneAudioProcessor& processor;
    std::vector<juce::MemoryBlock> states;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    int rounds;
    int round = 0;
};
} // namespace

TEST (Concurrency, MessageThreadWorkRacesTheAudioThreadSafely)
{
    TheZarneAudioProcessor processor;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    ASSERT_TRUE (processor.setBusesLayout (layout));
    processor.prepareToPlay (44100.0, blockSize);

    // Good blocks in both footswitch positions, and damaged ones that must change nothing.
    const auto last = stateWith (0.25f, 0.75f, 0.5f, 0.0f);
    auto truncated = stateWith (0.9f, 0.1f, 1.0f, 0.0f);
    truncated.setSize (truncated.getSize() / 2);
    juce::MemoryBlock garbage (97);
    garbage.fillWith (0x5a);

    std::vector<juce::MemoryBlock> states { stateWith (1.0f, 0.0f, 1.0f, 0.0f), truncated,
                                            stateWith (0.5f, 0.5f, 0.25f, 1.0f), garbage, last };

    constexpr int numRounds = 5 * 24;
    int editorsOpened = 0;

    {
        AudioThread audio (processor);

        {
            MessageThreadWork work (processor, states, numRounds);
            juce::MessageManager::getInstance()->runDispatchLoop();
            editorsOpened = work.editorsOpened;
        }

        // Let the audio thread run on after the last restore for at least a few blocks.
        const int seen = audio.blocks;
        while (audio.blocks < seen + 4)
            std::this_thread::yield();

        EXPECT_EQ (audio.badSamples.load(), 0);
        EXPECT_GT (audio.blocks.load(), 4);
    }

    EXPECT_GE (editorsOpened, 10);

    // The last round restored `last` after its parameter edit, so its values stand.
    EXPECT_FLOAT_EQ (processor.gainParameter->getValue(), 0.25f);
    EXPECT_FLOAT_EQ (processor.trebleParameter->getValue(), 0.75f);
    EXPECT_FLOAT_EQ (processor.outputParameter->getValue(), 0.5f);
    EXPECT_FLOAT_EQ (processor.bypassOffParameter->getValue(), 0.0f);
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}

// Renders through the built VST3 bundle, loaded as a host loads it, and watches the audio
// thread once processing has started, for noise, silence, full-scale squares, NaN bursts and
// infinities in. Every signal runs twice with the same automation: once processing, once with
// the footswitch off, where processBlock returns at once. JUCE's hosting code and its VST3
// wrapper make the same calls in both runs (the wrapper's callback lock, its buffer mapping,
// the parameter listeners' locks), so the difference is what the plug-in's own processing
// adds, and that must be nothing: no heap call, no lock, no wait. No output sample of the
// processing run may be NaN, infinite or subnormal.
//   LD_PRELOAD=libzarne_audio_thread_watch.so zarne_realtime_check BUNDLE
// Prints a table and exits 0 when every signal passes, 1 when one fails, 2 on bad usage.

#include "HostedPlugin.h"

#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <thread>

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 512;
constexpr int warmUpBlocks = 8;
constexpr int watchedBlocks = 160; // about 1.9 s

struct Watch
{
    void (*watchThisThread) (int) = nullptr;
    void (*counts) (long*, int, void**, int*, int*) = nullptr;
    void (*reset)() = nullptr;

    bool found() const { return watchThisThread != nullptr && counts != nullptr && reset != nullptr; }
};

struct Signal
{
    const char* name;
    std::function<float (int channel, long sample, juce::Random&)> value;
};

const Signal signals[] = {
    { "noise", [] (int, long, juce::Random& r) { return r.nextFloat() * 2.0f - 1.0f; } },
    { "silence", [] (int, long, juce::Random&) { return 0.0f; } },
    { "square, full scale", [] (int c, long i, juce::Random&) { return ((i + 37 * c) / 50) % 2 == 0 ? 1.0f : -1.0f; } },
    { "noise with NaN bursts", [] (int, long i, juce::Random& r)
      {
          return i % 3000 < 40 ? std::numeric_limits<float>::quiet_NaN() : r.nextFloat() * 2.0f - 1.0f;
      } },
    { "infinities", [] (int c, long i, juce::Random&)
      {
          return i % 700 == 0 ? (c == 0 ? 1.0f : -1.0f) * std::numeric_limits<float>::infinity() : 0.25f;
      } },
};

struct Result
{
    long counts[5] {};
    long nonFinite = 0;
    long subnormal = 0;
    void* callers[16] {};
    int kinds[16] {};
    int numCallers = 16;
};

Result run (HostedPlugin& plugin, const Watch& watch, const Signal& signal, bool footswitchOn)
{
    auto& instance = plugin.getInstance();
    auto& parameters = instance.getParameters();
    parameters[3]->setValueNotifyingHost (footswitchOn ? 0.0f : 1.0f);
    instance.setNonRealtime (false);
    instance.prepareToPlay (sampleRate, blockSize);

    Result result;
    watch.reset();

    // The host's audio thread: automation between blocks, as a host's queue delivers it.
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        juce::Random random (11);
        long position = 0;

        for (int block = 0; block < warmUpBlocks + watchedBlocks; ++block)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (c, i, signal.value (c, position + i, random));

            position += blockSize;
            parameters[block % 3]->setValue ((float) (block % 11) / 10.0f);

            const bool watched = block >= warmUpBlocks;

            if (watched)
                watch.watchThisThread (1);

            midi.clear();
            instance.processBlock (buffer, midi);

            if (watched)
                watch.watchThisThread (0);

            for (int c = 0; c < 2; ++c)
            {
                for (int i = 0; i < blockSize; ++i)
                {
                    const float y = buffer.getSample (c, i);
                    result.nonFinite += std::isfinite (y) ? 0 : 1;
                    result.subnormal += std::fpclassify (y) == FP_SUBNORMAL ? 1 : 0;
                }
            }
        }
    });

    audio.join();
    instance.releaseResources();
    watch.counts (result.counts, 5, result.callers, result.kinds, &result.numCallers);
    return result;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: LD_PRELOAD=libzarne_audio_thread_watch.so zarne_realtime_check BUNDLE\n");
        return 2;
    }

    Watch watch;
    watch.watchThisThread = reinterpret_cast<void (*) (int)> (dlsym (RTLD_DEFAULT, "zarneWatchThisThread"));
    watch.counts = reinterpret_cast<void (*) (long*, int, void**, int*, int*)> (dlsym (RTLD_DEFAULT, "zarneWatchCounts"));
    watch.reset = reinterpret_cast<void (*)()> (dlsym (RTLD_DEFAULT, "zarneWatchReset"));

    if (! watch.found())
    {
        std::fprintf (stderr, "zarne_realtime_check: the audio-thread watch is not loaded; "
                              "run it with LD_PRELOAD=libzarne_audio_thread_watch.so\n");
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<HostedPlugin> plugin;

    try
    {
        plugin = std::make_unique<HostedPlugin> (juce::File (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1])));
        plugin->setChannelCount (2);
    }
    catch (const UsageError& e)
    {
        std::fprintf (stderr, "zarne_realtime_check: %s\n", e.what());
        return 2;
    }

    std::printf ("%d watched process calls of %d stereo samples per signal, after %d to warm up;\n"
                 "counts per process call: processing / footswitch off (JUCE's own share)\n\n",
                 watchedBlocks, blockSize, warmUpBlocks);
    std::printf ("%-22s %12s %12s %12s %10s %6s %10s %10s  %s\n", "signal", "allocs", "frees", "locks",
                 "contended", "waits", "non-finite", "subnormal", "verdict");

    bool allPassed = true;

    for (const auto& signal : signals)
    {
        const auto on = run (*plugin, watch, signal, true);
        const auto off = run (*plugin, watch, signal, false);

        auto column = [] (long a, long b)
        {
            return juce::String ((double) a / watchedBlocks, 2) + " / " + juce::String ((double) b / watchedBlocks, 2);
        };

        bool passed = on.nonFinite == 0 && on.subnormal == 0 && on.counts[3] == 0 && on.counts[4] == 0;

        for (int k = 0; k < 5; ++k)
            passed = passed && on.counts[k] == off.counts[k];

        allPassed = allPassed && passed;

        std::printf ("%-22s %12s %12s %12s %10ld %6ld %10ld %10ld  %s\n", signal.name,
                     column (on.counts[0], off.counts[0]).toRawUTF8(), column (on.counts[1], off.counts[1]).toRawUTF8(),
                     column (on.counts[2], off.counts[2]).toRawUTF8(), on.counts[3], on.counts[4],
                     on.nonFinite, on.subnormal, passed ? "ok" : "FAILED");

        if (! passed || &signal == &signals[0])
        {
            static const char* const kindNames[] = { "alloc", "free", "lock", "contended", "wait" };
            std::printf ("    first calls counted while processing:\n");

            for (int i = 0; i < on.numCallers && i < 16; ++i)
            {
                Dl_info info {};
                const bool named = dladdr (on.callers[i], &info) != 0;
                std::printf ("    %-9s from %s + %#lx\n", kindNames[on.kinds[i]],
                             named && info.dli_fname ? juce::File (info.dli_fname).getFileName().toRawUTF8() : "?",
                             named ? (unsigned long) ((const char*) on.callers[i] - (const char*) info.dli_fbase) : 0ul);
            }
        }
    }

    std::printf ("\n%s\n", allPassed ? "real-time check passed" : "real-time check FAILED");
    return allPassed ? 0 : 1;
}

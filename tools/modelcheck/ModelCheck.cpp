// zarne_modelcheck: runs the plug-in's two-model chain on every build of the model step that
// this processor can run, so that the builds can be compared with each other and across
// platforms (the Windows build runs under Wine), and timed.
//
//   zarne_modelcheck render GAIN_WEIGHTS TREBLE_WEIGHTS OUT_FOLDER
//       writes OUT_FOLDER/<build>.f32 (raw little-endian float32) for each build and prints
//       the builds' names, fastest last, the one the processor picks
//   zarne_modelcheck time GAIN_WEIGHTS TREBLE_WEIGHTS [SECONDS]
//       prints each build's name and its nanoseconds per channel-sample

#include "ModelKernels.h"

#if defined(__SSE__)
 #include <xmmintrin.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr int numSamples = 2 * 44100;

int fail (const std::string& message)
{
    std::fprintf (stderr, "zarne_modelcheck: %s\n", message.c_str());
    return 2;
}

bool readWeights (const char* path, std::vector<char>& bytes, std::size_t expected)
{
    std::ifstream file (path, std::ios::binary);
    bytes.assign (std::istreambuf_iterator<char> (file), std::istreambuf_iterator<char>());
    return file.is_open() && bytes.size() == expected;
}

// Integer noise under a float envelope: every platform computes the same bits, which a
// C library's sin or a standard distribution would not promise.
std::vector<float> testSignal()
{
    std::vector<float> signal ((std::size_t) numSamples);
    std::uint32_t state = 12345u;
    float envelope = 1.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        state = state * 1664525u + 1013904223u;
        const float noise = (float) (state >> 8) * (1.0f / 8388608.0f) - 1.0f;
        envelope = i % 11025 == 0 ? 1.0f : envelope * 0.9997f;
        signal[(std::size_t) i] = 0.8f * envelope * noise;
    }

    return signal;
}

struct Chain
{
    GruModel<32> gain;
    GruModel<12> treble;
};

std::unique_ptr<Chain> loadChain (const std::vector<char>& gainWeights, const std::vector<char>& trebleWeights)
{
    auto chain = std::make_unique<Chain>();
    chain->gain.loadWeights (reinterpret_cast<const float*> (gainWeights.data()), gainWeights.size());
    chain->treble.loadWeights (reinterpret_cast<const float*> (trebleWeights.data()), trebleWeights.size());
    return chain;
}

// Gain sweeps up and Treble down over the signal.
void run (const zarne::ModelKernel& kernel, Chain& chain, const std::vector<float>& in, std::vector<float>& out)
{
    const float last = (float) (in.size() - 1);

    for (std::size_t i = 0; i < in.size(); ++i)
    {
        const float position = (float) i / last;
        const float y = kernel.gainStep (chain.gain, in[i], position);
        out[i] = kernel.trebleStep (chain.treble, y, 1.0f - position);
    }
}
} // namespace

int main (int argc, char** argv)
{
    const std::string usage = "usage: zarne_modelcheck render GAIN_WEIGHTS TREBLE_WEIGHTS OUT_FOLDER\n"
                              "       zarne_modelcheck time GAIN_WEIGHTS TREBLE_WEIGHTS [SECONDS]";
    const std::string command = argc > 1 ? argv[1] : "";

    if (! ((command == "render" && argc == 5) || (command == "time" && (argc == 4 || argc == 5))))
        return fail (usage);

    std::vector<char> gainWeights, trebleWeights;

    if (! readWeights (argv[2], gainWeights, GruModel<32>::numWeightBytes))
        return fail (std::string ("cannot read ") + std::to_string (GruModel<32>::numWeightBytes) + " bytes of gain weights from " + argv[2]);

    if (! readWeights (argv[3], trebleWeights, GruModel<12>::numWeightBytes))
        return fail (std::string ("cannot read ") + std::to_string (GruModel<12>::numWeightBytes) + " bytes of treble weights from " + argv[3]);

   #if defined(__SSE__)
    // As processBlock runs the models: flush-to-zero and denormals-are-zero.
    _mm_setcsr (_mm_getcsr() | 0x8040);
   #endif

    const auto in = testSignal();
    std::vector<float> out (in.size());

    if (command == "render")
    {
        for (const auto* kernel : zarne::runnableModelKernels())
        {
            auto chain = loadChain (gainWeights, trebleWeights);
            run (*kernel, *chain, in, out);

            const std::string path = std::string (argv[4]) + "/" + kernel->name + ".f32";
            std::ofstream file (path, std::ios::binary);
            file.write (reinterpret_cast<const char*> (out.data()), (std::streamsize) (out.size() * sizeof (float)));

            if (! file)
                return fail ("cannot write " + path);

            std::printf ("%s\n", kernel->name);
        }

        return 0;
    }

    char* end = nullptr;
    const double seconds = argc == 5 ? std::strtod (argv[4], &end) : 1.0;

    if (argc == 5 && (end == argv[4] || *end != '\0' || ! (seconds > 0.0 && seconds <= 600.0)))
        return fail (std::string ("SECONDS must be a number from 0 to 600, not '") + argv[4] + "'");

    for (const auto* kernel : zarne::runnableModelKernels())
    {
        auto chain = loadChain (gainWeights, trebleWeights);
        run (*kernel, *chain, in, out); // warm-up
        double best = 1.0e30;
        const auto start = std::chrono::steady_clock::now();

        // The best of several passes: other work on the machine only ever adds time.
        while (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count() < seconds)
        {
            const auto passStart = std::chrono::steady_clock::now();
            run (*kernel, *chain, in, out);
            const auto ns = std::chrono::duration<double, std::nano> (std::chrono::steady_clock::now() - passStart).count();
            best = std::min (best, ns / (double) in.size());
        }

        std::printf ("%s %.1f\n", kernel->name, best);
    }

    return 0;
}

// Speed of one model step and of the whole two-model chain, for GruModel and for the two
// baselines it replaced, plus processBlock on stereo 512-sample blocks.
//
// Counters:
//   ns/sample  nanoseconds per step (per channel-sample for the chain and processBlock)
//   RTF        real-time factor for stereo at 44.1 kHz: how many such streams one core keeps up with
//   MAC/cycle  multiply-adds per CPU cycle; cycles come from a calibration loop of dependent
//              integer adds (one per cycle), as the machine may give no cycle counter

#include "DirectGruModel.h"
#include "GruModel.h"
#include "ScalarGruModel.h"

#if ZARNE_BENCH_PROCESSOR
 #include "TheZarneAudioProcessor.h"
#endif

#include <benchmark/benchmark.h>

#if defined(__SSE__)
 #include <xmmintrin.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double stereoSamplesPerSecond = 2.0 * 44100.0;

template <int N>
constexpr double multiplyAddsPerStep = 3.0 * N * 2 + 3.0 * N * N + N;

double cyclesPerNanosecond = 0.0;

// Dependent adds form a chain of one-cycle steps, so the best time for a long chain tells
// the clock the core actually runs at, boost included.
double measureCyclesPerNanosecond()
{
    double best = 0.0;

    for (int attempt = 0; attempt < 7; ++attempt)
    {
        std::uint64_t x = 0;
        constexpr long rounds = 4000000;
        const auto start = std::chrono::steady_clock::now();

        for (long i = 0; i < rounds; ++i)
        {
#if defined(__x86_64__)
            asm volatile ("add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
                          "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0"
                          : "+r"(x));
#else
            x += 10;
            benchmark::DoNotOptimize (x);
#endif
        }

        const double ns = std::chrono::duration<double, std::nano> (std::chrono::steady_clock::now() - start).count();
        best = std::max (best, (double) x / ns);
    }

    return best;
}

void flushDenormals()
{
    // processBlock runs the models with flush-to-zero and denormals-are-zero; so do these.
#if defined(__SSE__)
    _mm_setcsr (_mm_getcsr() | 0x8040);
#endif
}

template <int N>
const std::vector<float>& weightsFor()
{
    static const std::vector<float> weights = []
    {
        // Trained weights are of this order; their values do not change the step's cost.
        std::mt19937 rng (N);
        std::uniform_real_distribution<float> dist (-0.4f, 0.4f);
        std::vector<float> w ((size_t) (3 * N * N + 13 * N + 1));

        for (auto& v : w)
            v = dist (rng);

        return w;
    }();

    return weights;
}

const std::vector<float>& inputSignal()
{
    static const std::vector<float> signal = []
    {
        std::mt19937 rng (7);
        std::uniform_real_distribution<float> dist (-0.8f, 0.8f);
        std::vector<float> s (4096);

        for (auto& v : s)
            v = dist (rng);

        return s;
    }();

    return signal;
}

template <typename Model, int N>
void loadModel (Model& model)
{
    const auto& w = weightsFor<N>();
    model.loadWeights (w.data(), w.size() * sizeof (float));
}

void setCounters (benchmark::State& state, double channelSamples, double multiplyAdds)
{
    using benchmark::Counter;
    state.counters["ns/sample"] = Counter (channelSamples / 1.0e9, Counter::kIsRate | Counter::kInvert);
    state.counters["RTF"] = Counter (channelSamples / stereoSamplesPerSecond, Counter::kIsRate);
    state.counters["MAC/cycle"] = Counter (multiplyAdds / (cyclesPerNanosecond * 1.0e9), Counter::kIsRate);
}

// Runs GruModel on its portable SSE2 step even where the processor offers AVX2 and FMA.
struct PortableStep
{
#if ZARNE_GRU_DISPATCH
    explicit PortableStep (bool portable) : saved (zarne::gru_simd::useAvx2Fma)
    {
        if (portable)
            zarne::gru_simd::useAvx2Fma = false;
    }

    ~PortableStep() { zarne::gru_simd::useAvx2Fma = saved; }

    bool saved;
#else
    explicit PortableStep (bool) {}
#endif
};

template <template <int> class Model, int N, bool portable = false>
void stepOne (benchmark::State& state)
{
    const PortableStep step (portable);
    flushDenormals();
    static Model<N> model;
    loadModel<Model<N>, N> (model);
    const auto& signal = inputSignal();
    std::size_t i = 0;
    float sink = 0.0f;

    for (auto _ : state)
    {
        sink = model.forward (signal[i], 0.5f);
        benchmark::DoNotOptimize (sink);
        i = (i + 1) & (signal.size() - 1);
    }

    const auto steps = (double) state.iterations();
    setCounters (state, steps, steps * multiplyAddsPerStep<N>);
}

// The processor's per-sample work without the processor: gain model, then treble model.
template <template <int> class Model, bool portable = false>
void chain (benchmark::State& state)
{
    const PortableStep step (portable);
    flushDenormals();
    static Model<32> gain;
    static Model<12> treble;
    loadModel<Model<32>, 32> (gain);
    loadModel<Model<12>, 12> (treble);
    const auto& signal = inputSignal();
    std::size_t i = 0;

    for (auto _ : state)
    {
        float y = gain.forward (signal[i], 0.5f);
        y = treble.forward (y, 0.5f);
        benchmark::DoNotOptimize (y);
        i = (i + 1) & (signal.size() - 1);
    }

    const auto steps = (double) state.iterations();
    setCounters (state, steps, steps * (multiplyAddsPerStep<32> + multiplyAddsPerStep<12>));
}

#if ZARNE_BENCH_PROCESSOR
template <bool portable>
void processBlock (benchmark::State& state)
{
    const PortableStep step (portable);
    constexpr int blockSize = 512;
    juce::ScopedJuceInitialiser_GUI juce;
    auto processor = std::make_unique<TheZarneAudioProcessor>();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    processor->setBusesLayout (layout);
    processor->prepareToPlay (44100.0, blockSize);

    const auto& signal = inputSignal();
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    int offset = 0;

    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            std::copy_n (signal.data() + offset + c * blockSize, blockSize, buffer.getWritePointer (c));

        processor->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[blockSize - 1]);
        offset = (offset + 2 * blockSize) % ((int) signal.size() - 2 * blockSize);
    }

    const auto channelSamples = 2.0 * blockSize * (double) state.iterations();
    setCounters (state, channelSamples, channelSamples * (multiplyAddsPerStep<32> + multiplyAddsPerStep<12>));
}
#endif

// The benchmarks only mean something if the three implementations compute the same network.
bool implementationsAgree()
{
    ScalarGruModel<32> scalarGain;
    ScalarGruModel<12> scalarTreble;
    DirectGruModel<32> directGain;
    DirectGruModel<12> directTreble;
    GruModel<32> gain;
    GruModel<12> treble;
    loadModel<ScalarGruModel<32>, 32> (scalarGain);
    loadModel<ScalarGruModel<12>, 12> (scalarTreble);
    loadModel<DirectGruModel<32>, 32> (directGain);
    loadModel<DirectGruModel<12>, 12> (directTreble);
    loadModel<GruModel<32>, 32> (gain);
    loadModel<GruModel<12>, 12> (treble);

    GruModel<32> portableGain = gain;
    GruModel<12> portableTreble = treble;
    double worst = 0.0;

    for (float x : inputSignal())
    {
        const float expected = scalarTreble.forward (scalarGain.forward (x, 0.5f), 0.5f);
        const float direct = directTreble.forward (directGain.forward (x, 0.5f), 0.5f);
        const float fast = treble.forward (gain.forward (x, 0.5f), 0.5f);
        float portable = 0.0f;
        {
            const PortableStep step (true);
            portable = portableTreble.forward (portableGain.forward (x, 0.5f), 0.5f);
        }
        const double scale = std::max (1.0, (double) std::abs (expected));

        for (float y : { direct, fast, portable })
            worst = std::max (worst, std::abs ((double) y - expected) / scale);
    }

    std::printf ("largest difference between implementations over %zu samples: %.3g\n", inputSignal().size(), worst);
    return worst < 1.0e-4;
}
} // namespace

BENCHMARK_TEMPLATE (stepOne, ScalarGruModel, 32)->Name ("gru32/scalar");
BENCHMARK_TEMPLATE (stepOne, DirectGruModel, 32)->Name ("gru32/direct");
BENCHMARK_TEMPLATE (stepOne, GruModel, 32)->Name ("gru32/GruModel");
BENCHMARK_TEMPLATE (stepOne, GruModel, 32, true)->Name ("gru32/GruModel-sse2");
BENCHMARK_TEMPLATE (stepOne, ScalarGruModel, 12)->Name ("gru12/scalar");
BENCHMARK_TEMPLATE (stepOne, DirectGruModel, 12)->Name ("gru12/direct");
BENCHMARK_TEMPLATE (stepOne, GruModel, 12)->Name ("gru12/GruModel");
BENCHMARK_TEMPLATE (stepOne, GruModel, 12, true)->Name ("gru12/GruModel-sse2");
BENCHMARK_TEMPLATE (chain, ScalarGruModel)->Name ("chain/scalar");
BENCHMARK_TEMPLATE (chain, DirectGruModel)->Name ("chain/direct");
BENCHMARK_TEMPLATE (chain, GruModel)->Name ("chain/GruModel");
BENCHMARK_TEMPLATE (chain, GruModel, true)->Name ("chain/GruModel-sse2");
#if ZARNE_BENCH_PROCESSOR
BENCHMARK_TEMPLATE (processBlock, false)->Name ("processBlock/stereo512");
BENCHMARK_TEMPLATE (processBlock, true)->Name ("processBlock/stereo512-sse2");
#endif

int main (int argc, char** argv)
{
    if (! implementationsAgree())
    {
        std::fprintf (stderr, "the implementations disagree: the figures would compare different networks\n");
        return 1;
    }

    cyclesPerNanosecond = measureCyclesPerNanosecond();
    std::printf ("estimated clock: %.2f GHz (dependent-add calibration)\n", cyclesPerNanosecond);
    benchmark::AddCustomContext ("estimated_ghz", std::to_string (cyclesPerNanosecond));

    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

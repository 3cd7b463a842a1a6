// Speed of one model step and of the whole two-model chain, for GruModel and for the two
// baselines it replaced, plus processBlock on stereo 512-sample blocks. "GruModel" rows run
// the step as this file is compiled; "GruModel[name]" rows run the named build of the step
// that the model library carries (the processor's choice is the last of them), through the
// same function pointers as the processor.
//
// Counters:
//   ns/sample  nanoseconds per step (per channel-sample for the chain and processBlock)
//   RTF        real-time factor for stereo at 44.1 kHz: how many such streams one core keeps up with
//   MAC/cycle  multiply-adds per CPU cycle; cycles come from a calibration loop of dependent
//              integer adds (one per cycle), as the machine may give no cycle counter

#include "DirectGruModel.h"
#include "GruModel.h"
#include "ModelKernels.h"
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
#include <utility>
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

// Calls the model's own forward step, or for GruModel the given build of it.
template <typename Model>
struct Stepper
{
    const zarne::ModelKernel* kernel = nullptr;

    float operator() (Model& model, float x0, float x1) const { return model.forward (x0, x1); }
};

template <int N>
struct Stepper<GruModel<N>>
{
    const zarne::ModelKernel* kernel = nullptr;

    float operator() (GruModel<N>& model, float x0, float x1) const
    {
        return kernel != nullptr ? kernel->step (model, x0, x1) : model.forward (x0, x1);
    }
};

template <template <int> class Model, int N>
void stepOne (benchmark::State& state, const zarne::ModelKernel* kernel)
{
    const Stepper<Model<N>> step { kernel };
    flushDenormals();
    static Model<N> model;
    loadModel<Model<N>, N> (model);
    const auto& signal = inputSignal();
    std::size_t i = 0;
    float sink = 0.0f;

    for (auto _ : state)
    {
        sink = step (model, signal[i], 0.5f);
        benchmark::DoNotOptimize (sink);
        i = (i + 1) & (signal.size() - 1);
    }

    const auto steps = (double) state.iterations();
    setCounters (state, steps, steps * multiplyAddsPerStep<N>);
}

// The processor's per-sample work without the processor: gain model, then treble model.
template <template <int> class Model>
void chain (benchmark::State& state, const zarne::ModelKernel* kernel)
{
    const Stepper<Model<32>> gainStep { kernel };
    const Stepper<Model<12>> trebleStep { kernel };
    flushDenormals();
    static Model<32> gain;
    static Model<12> treble;
    loadModel<Model<32>, 32> (gain);
    loadModel<Model<12>, 12> (treble);
    const auto& signal = inputSignal();
    std::size_t i = 0;

    for (auto _ : state)
    {
        float y = gainStep (gain, signal[i], 0.5f);
        y = trebleStep (treble, y, 0.5f);
        benchmark::DoNotOptimize (y);
        i = (i + 1) & (signal.size() - 1);
    }

    const auto steps = (double) state.iterations();
    setCounters (state, steps, steps * (multiplyAddsPerStep<32> + multiplyAddsPerStep<12>));
}

#if ZARNE_BENCH_PROCESSOR
void processBlock (benchmark::State& state, const zarne::ModelKernel* kernel)
{
    constexpr int blockSize = 512;
    juce::ScopedJuceInitialiser_GUI juce;
    auto processor = std::make_unique<TheZarneAudioProcessor>();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    processor->setBusesLayout (layout);

    if (kernel != nullptr)
        processor->modelKernel = kernel;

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

// The benchmarks only mean something if the implementations compute the same network.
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

    const auto& kernels = zarne::runnableModelKernels();
    std::vector<GruModel<32>> kernelGains (kernels.size(), gain);
    std::vector<GruModel<12>> kernelTrebles (kernels.size(), treble);
    double worst = 0.0;

    for (float x : inputSignal())
    {
        const float expected = scalarTreble.forward (scalarGain.forward (x, 0.5f), 0.5f);
        std::vector<float> results { directTreble.forward (directGain.forward (x, 0.5f), 0.5f),
                                     treble.forward (gain.forward (x, 0.5f), 0.5f) };

        for (std::size_t k = 0; k < kernels.size(); ++k)
            results.push_back (kernels[k]->step (kernelTrebles[k], kernels[k]->step (kernelGains[k], x, 0.5f), 0.5f));

        const double scale = std::max (1.0, (double) std::abs (expected));

        for (float y : results)
            worst = std::max (worst, std::abs ((double) y - expected) / scale);
    }

    std::printf ("largest difference between implementations over %zu samples: %.3g\n", inputSignal().size(), worst);
    return worst < 1.0e-4;
}

void registerBenchmarks()
{
    using benchmark::RegisterBenchmark;
    std::vector<std::pair<std::string, const zarne::ModelKernel*>> steps { { "GruModel", nullptr } };

   #if ZARNE_BENCH_KERNELS
    for (const auto* kernel : zarne::runnableModelKernels())
        steps.emplace_back (std::string ("GruModel[") + kernel->name + "]", kernel);
   #endif

    RegisterBenchmark ("gru32/scalar", stepOne<ScalarGruModel, 32>, nullptr);
    RegisterBenchmark ("gru32/direct", stepOne<DirectGruModel, 32>, nullptr);
    for (const auto& [name, kernel] : steps)
        RegisterBenchmark (("gru32/" + name).c_str(), stepOne<GruModel, 32>, kernel);

    RegisterBenchmark ("gru12/scalar", stepOne<ScalarGruModel, 12>, nullptr);
    RegisterBenchmark ("gru12/direct", stepOne<DirectGruModel, 12>, nullptr);
    for (const auto& [name, kernel] : steps)
        RegisterBenchmark (("gru12/" + name).c_str(), stepOne<GruModel, 12>, kernel);

    RegisterBenchmark ("chain/scalar", chain<ScalarGruModel>, nullptr);
    RegisterBenchmark ("chain/direct", chain<DirectGruModel>, nullptr);
    for (const auto& [name, kernel] : steps)
        RegisterBenchmark (("chain/" + name).c_str(), chain<GruModel>, kernel);

   #if ZARNE_BENCH_PROCESSOR
    // The processor's own choice, then each build by name.
    RegisterBenchmark ("processBlock/stereo512", processBlock, nullptr);
    for (const auto* kernel : zarne::runnableModelKernels())
        RegisterBenchmark ((std::string ("processBlock/stereo512[") + kernel->name + "]").c_str(), processBlock, kernel);
   #endif
}
} // namespace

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

    registerBenchmarks();
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

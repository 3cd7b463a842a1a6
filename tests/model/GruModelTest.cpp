/*
 * Checks the recurrent network step of GruModel against hand-computed answers, a double-precision
 * reference and the other builds of the same step. A test makes a flat weight array, loads it
 * through modelFrom and steps the model one sample at a time with an input x0 and a control x1. A
 * step changes the model's state h, so two models can be compared only after the same sequence of
 * inputs. FOR_EACH_VARIANT repeats a test body for forward() and for the kernels this processor
 * can run. The sigmoid and the exponential are also tested on their own.
 */
#include "GruModel.h"
#include "ModelKernels.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr float inf = std::numeric_limits<float>::infinity();
const float nan = std::numeric_limits<float>::quiet_NaN();

// Eigen's vectorised tanh is an approximation good to a few units in the last place.
constexpr float activationTolerance = 2.0e-6f;

// The flat array holds 6N input weights (two per row), 3N*N recurrent weights, 3N input biases, 3N
// recurrent biases, N output weights and one output bias. Rows 2N to 3N-1 belong to the candidate,
// so its input weights start at 2 * 2N = 4N. For N = 12 that is 48, and the output bias is entry
// 588, the last of 589.
template <int N>
struct Positions
{
    static constexpr int candidateInputWeight = 4 * N;             // W_in[0][0]
    static constexpr int candidateControlWeight = 4 * N + 1;       // W_in[0][1]
    // Skips the 6N input weights and the 2N + 1 recurrent rows before candidate row 1; for N = 12
    // that is 72 + 25 * 12 = 372.
    static constexpr int candidateRecurrent10 = 6 * N + (2 * N + 1) * N; // W_hn[1][0]
    static constexpr int outputWeight0 = 3 * N * N + 12 * N;       // w_o[0]
    static constexpr int outputBias = 3 * N * N + 13 * N;          // b_o
};

// With zero weights both gates sit at sigmoid (0) = 0.5 and the candidate at tanh (0) = 0, so a
// test can set one or two entries and work out the answer by hand.
template <int N>
std::vector<float> zeroWeights()
{
    return std::vector<float> ((size_t) GruModel<N>::numWeights, 0.0f);
}

template <int N>
std::vector<float> randomWeights (unsigned seed, float scale)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-scale, scale);
    std::vector<float> w ((size_t) GruModel<N>::numWeights);

    for (auto& v : w)
        v = dist (rng);

    return w;
}

// loadWeights takes its size in bytes, not in values, hence the multiplication.
template <int N>
GruModel<N> modelFrom (const std::vector<float>& weights)
{
    GruModel<N> model;
    model.loadWeights (weights.data(), weights.size() * sizeof (float));
    return model;
}

// A way to run the step: the model's own forward, or one build of it from the model library.
template <int N>
struct Variant
{
    std::string name;
    // Null selects the model's own forward().
    const zarne::ModelKernel* kernel;

    float operator() (GruModel<N>& model, float x0, float x1) const
    {
        return kernel != nullptr ? kernel->step (model, x0, x1) : model.forward (x0, x1);
    }
};

// Every build of the step that this processor can run, and forward() as this file is compiled.
template <int N>
std::vector<Variant<N>> variants()
{
    // forward() has to stay at index 0: the test that compares the builds takes that entry as its
    // yardstick.
    std::vector<Variant<N>> all { { "forward", nullptr } };

    for (const auto* kernel : zarne::runnableModelKernels())
        all.push_back ({ kernel->name, kernel });

    return all;
}

// Needs a constant N in the enclosing scope. The trace object is declared in the if's initialiser,
// so it lives for the whole body and puts the build's name on failures; the condition is
// constantly true.
#define FOR_EACH_VARIANT(run)                   \
    for (const auto& run : variants<N>())       \
        if (SCOPED_TRACE (run.name); true)

// The same network written out in double precision with plain loops, straight from the
// equations and the array layout, sharing no code with the model under test.
template <int N>
struct ReferenceGru
{
    explicit ReferenceGru (const std::vector<float>& w) : weights (w) {}

    double forward (double x0, double x1)
    {
        auto at = [this] (int position) { return (double) weights[(size_t) position]; };
        std::array<double, 3 * N> gate {};

        for (int k = 0; k < 3 * N; ++k)
        {
            double input = at (2 * k) * x0 + at (2 * k + 1) * x1 + at (3 * N * N + 6 * N + k);
            // The recurrent bias belongs to this sum and not to the input sum, because the
            // candidate's first gate scales the bias together with the recurrent weights.
            double recurrent = at (3 * N * N + 9 * N + k);

            for (int j = 0; j < N; ++j)
                recurrent += at (6 * N + k * N + j) * h[(size_t) j];

            // Rows come in three groups of N: 0 is the gate that scales the candidate's recurrent
            // sum, 1 the gate that blends old and new state, 2 the candidate. For N = 12, k = 11
            // is in group 0, 12 in group 1 and 24 in group 2. Since k ascends, gate[k - 2N] is
            // ready when the candidate needs it.
            const int g = k / N;

            if (g < 2)
                gate[(size_t) k] = 1.0 / (1.0 + std::exp (-(input + recurrent)));
            else
                gate[(size_t) k] = std::tanh (input + gate[(size_t) (k - 2 * N)] * recurrent);
        }

        double y = at (3 * N * N + 13 * N);

        for (int i = 0; i < N; ++i)
        {
            const double z = gate[(size_t) (N + i)];
            // Overwriting h in place is possible because the loop above has finished with the old
            // state. A blend gate of 1 keeps the old value and 0 takes the candidate; the output
            // sum below then reads the new value.
            h[(size_t) i] = (1.0 - z) * gate[(size_t) (2 * N + i)] + z * h[(size_t) i];
            y += at (3 * N * N + 12 * N + i) * h[(size_t) i];
        }

        return y;
    }

    std::vector<float> weights;
    std::array<double, N> h {};
};

template <typename T>
class GruModelTest : public ::testing::Test
{
};

// Typed tests are parameterised by types, not integers, so the size travels as a type and comes
// back as TypeParam::value.
template <int N>
struct Size
{
    static constexpr int value = N;
};

using Sizes = ::testing::Types<Size<12>, Size<32>>;
TYPED_TEST_SUITE (GruModelTest, Sizes);

// The byte sizes are literals so that they check the formula independently: N = 12 gives 432 + 156
// + 1 = 589 floats or 2356 bytes, N = 32 gives 3072 + 416 + 1 = 3489 floats or 13956 bytes.
TYPED_TEST (GruModelTest, WeightCountAndByteSizeFollowFromN)
{
    constexpr int N = TypeParam::value;
    EXPECT_EQ (GruModel<N>::numWeights, 3 * N * N + 13 * N + 1);
    EXPECT_EQ (GruModel<N>::numWeightBytes, (size_t) (N == 32 ? 13956 : 2356));
}

// Zero weights keep the candidate and so the state at exactly 0, which leaves the bias alone in
// the output and allows an exact comparison. The inputs stay finite because 0 * inf would be NaN.
TYPED_TEST (GruModelTest, OutputBiasAloneAnswersItselfWhateverTheInput)
{
    constexpr int N = TypeParam::value;

    FOR_EACH_VARIANT (run)
    {
        auto w = zeroWeights<N>();
        w[Positions<N>::outputBias] = 0.375f;
        auto model = modelFrom<N> (w);

        const float inputs[][2] = { { 0.0f, 0.0f }, { 1.0f, 0.5f }, { -3.0f, 1.0f }, { 1.0e6f, 0.0f }, { -1.0e30f, 0.25f } };

        for (auto& x : inputs)
            EXPECT_EQ (run (model, x[0], x[1]), 0.375f) << x[0] << ", " << x[1];

        for (int i = 0; i < N; ++i)
            EXPECT_EQ (model.h (i), 0.0f);
    }
}

// One step from a zero state: the blend gate is 0.5, so h[0] becomes half of the candidate. With
// weight 1 and x0 = 0.7 the output is 0.5 * tanh (0.7), about 0.302. Swapped input columns would
// answer to the wrong argument.
TYPED_TEST (GruModelTest, CandidateInputColumnsReachTheOutputThroughTheFirstUnit)
{
    constexpr int N = TypeParam::value;

    FOR_EACH_VARIANT (run)
    {
        struct Case
        {
            int weightPosition;
            float x0, x1;
            float expected;
        };

        const Case cases[] = {
            // column 0 multiplies the audio input, whatever the control value
            { Positions<N>::candidateInputWeight, 0.7f, 0.0f, 0.5f * std::tanh (0.7f) },
            { Positions<N>::candidateInputWeight, 0.7f, 1.0f, 0.5f * std::tanh (0.7f) },
            { Positions<N>::candidateInputWeight, -2.5f, 0.3f, 0.5f * std::tanh (-2.5f) },
            { Positions<N>::candidateInputWeight, 1.0e30f, 0.3f, 0.5f },
            { Positions<N>::candidateInputWeight, -1.0e30f, 0.3f, -0.5f },
            // column 1 multiplies the control value, whatever the audio input
            { Positions<N>::candidateControlWeight, 0.0f, 0.4f, 0.5f * std::tanh (0.4f) },
            { Positions<N>::candidateControlWeight, 5.0f, 0.4f, 0.5f * std::tanh (0.4f) },
            { Positions<N>::candidateControlWeight, -1.0f, 1.0f, 0.5f * std::tanh (1.0f) },
        };

        for (auto& c : cases)
        {
            auto w = zeroWeights<N>();
            w[(size_t) c.weightPosition] = 1.0f;
            w[Positions<N>::outputWeight0] = 1.0f;
            auto model = modelFrom<N> (w);

            EXPECT_NEAR (run (model, c.x0, c.x1), c.expected, activationTolerance)
                << "weight " << c.weightPosition << " x = (" << c.x0 << ", " << c.x1 << ")";
        }
    }
}

// Step one sets h[0] to 0.5 * tanh (0.8), about 0.332, while unit 1 stays 0. In step two unit 1
// sees h[0] scaled by a gate of 0.5, about 0.166, and the blend halves its tanh to about 0.082. If
// the recurrent matrix were read transposed, unit 1 would stay at 0.
TYPED_TEST (GruModelTest, RecurrentRowsBelongToTheUnitTheyUpdate)
{
    constexpr int N = TypeParam::value;

    FOR_EACH_VARIANT (run)
    {
        auto w = zeroWeights<N>();
        w[Positions<N>::candidateInputWeight] = 1.0f;
        w[Positions<N>::candidateRecurrent10] = 1.0f; // unit 1 of the candidate takes h[0]
        w[Positions<N>::outputWeight0 + 1] = 1.0f;    // the output reads unit 1 only
        auto model = modelFrom<N> (w);

        const float a = 0.8f;
        EXPECT_EQ (run (model, a, 0.0f), 0.0f);
        EXPECT_NEAR (run (model, 0.0f, 0.0f), 0.5f * std::tanh (0.25f * std::tanh (a)), activationTolerance);
    }
}

// Output weights that are 1 for unit k and 0 elsewhere, with no bias, make the output a copy of
// h[k] without rounding. An output taken from the state before the update would lag one step
// behind and fail.
TYPED_TEST (GruModelTest, OutputIsComputedFromTheNewState)
{
    constexpr int N = TypeParam::value;

    FOR_EACH_VARIANT (run)
    {
        auto w = randomWeights<N> (7, 0.5f);

        for (int k : { 0, N / 2, N - 1 })
        {
            auto probe = w;

            for (int j = 0; j < N; ++j)
                probe[(size_t) (Positions<N>::outputWeight0 + j)] = j == k ? 1.0f : 0.0f;

            probe[Positions<N>::outputBias] = 0.0f;
            auto model = modelFrom<N> (probe);

            for (float x0 : { 0.2f, -0.6f, 0.9f })
                EXPECT_EQ (run (model, x0, 0.5f), model.h (k)) << "unit " << k;
        }
    }
}

TYPED_TEST (GruModelTest, MatchesAnIndependentDoublePrecisionEvaluation)
{
    constexpr int N = TypeParam::value;

    FOR_EACH_VARIANT (run)
    {
        for (unsigned seed : { 1u, 2u, 3u })
        {
            const auto w = randomWeights<N> (seed, 0.6f);
            auto model = modelFrom<N> (w);
            ReferenceGru<N> reference (w);

            // A seed other than the one for the weights keeps the input from repeating the weight
            // sequence.
            std::mt19937 rng (seed + 100);
            std::uniform_real_distribution<float> sample (-1.0f, 1.0f);
            double worst = 0.0;

            for (int step = 0; step < 4000; ++step)
            {
                const float x0 = sample (rng);
                const float x1 = 0.5f + 0.5f * std::sin ((float) step * 0.003f);
                const double expected = reference.forward (x0, x1);
                const double got = run (model, x0, x1);
                // The error is absolute while the expected output is below 1 in size and relative
                // above that. Both sides carry their own state through the 4000 steps, so a
                // rounding error that builds up shows here as well.
                worst = std::max (worst, std::abs (got - expected) / std::max (1.0, std::abs (expected)));
            }

            EXPECT_LT (worst, 1.0e-5) << "seed " << seed;
        }
    }
}

TYPED_TEST (GruModelTest, ReadsNothingPastTheArray)
{
    constexpr int N = TypeParam::value;

    FOR_EACH_VARIANT (run)
    {
        const auto w = randomWeights<N> (11, 1.0f);

        auto padded = w;
        // A NaN that got into any sum would make the output NaN, which equals nothing, so the
        // comparison below would fail.
        padded.resize (w.size() + 64, nan);

        auto exact = modelFrom<N> (w);
        GruModel<N> overSized;
        // The size claims 1000 bytes beyond even the padding; a larger size must not make
        // loadWeights read more than the model needs.
        overSized.loadWeights (padded.data(), padded.size() * sizeof (float) + 1000);

        for (int step = 0; step < 200; ++step)
        {
            const float x0 = std::sin ((float) step * 0.1f);
            ASSERT_EQ (run (exact, x0, 0.3f), run (overSized, x0, 0.3f)) << "step " << step;
        }
    }
}

TYPED_TEST (GruModelTest, RefusesAnArrayShorterThanTheModelNeedsAndStaysAsItWas)
{
    constexpr int N = TypeParam::value;
    const auto w = randomWeights<N> (19, 1.0f);
    auto model = modelFrom<N> (w);
    // Moves the state away from zero, so that a refused load which still reset it would be
    // noticed.
    model.forward (0.4f, 0.5f);
    const auto before = model;

    // Exactly as long as it claims, on the heap, so that a sanitizer sees any read past it.
    const auto other = randomWeights<N> (23, 1.0f);
    const std::vector<float> shortArray (other.begin(), other.end() - 1);

    struct Case
    {
        const float* data;
        std::size_t size;
        const char* what;
    };

    // The values come from another seed than the loaded ones, so a partly copied array would show.
    // The second case has a full array behind it and tests the size check alone.
    const Case cases[] = {
        { shortArray.data(), shortArray.size() * sizeof (float), "one value short" },
        { other.data(), GruModel<N>::numWeightBytes - 1, "one byte short" },
        { other.data(), 0, "empty" },
        { nullptr, GruModel<N>::numWeightBytes, "no array" },
    };

    auto sameModel = [] (const GruModel<N>& a, const GruModel<N>& b)
    {
        return a.W_in == b.W_in && a.b_in == b.b_in && a.W_iz == b.W_iz && a.b_iz == b.b_iz
            && a.W_ir == b.W_ir && a.b_ir == b.b_ir && a.W_hz == b.W_hz && a.b_hz == b.b_hz
            && a.W_hr == b.W_hr && a.b_hr == b.b_hr && a.W_hn == b.W_hn && a.b_hn == b.b_hn
            && a.w_o == b.w_o && a.b_o == b.b_o && a.h == b.h && a.ones == b.ones;
    };

    for (const auto& c : cases)
    {
        model.loadWeights (c.data, c.size);
        EXPECT_TRUE (sameModel (model, before)) << c.what;

        // The step's own copies of the weights are untouched too.
        auto reference = before;
        // Steps run on copies because they change the state, and model must still equal before in
        // the next case.
        auto tried = model;

        for (int step = 0; step < 20; ++step)
            ASSERT_EQ (tried.forward (0.1f * (float) step, 0.5f), reference.forward (0.1f * (float) step, 0.5f)) << c.what;
    }
}

TYPED_TEST (GruModelTest, EveryBuildOfTheStepComputesTheSameNetwork)
{
    constexpr int N = TypeParam::value;
    const auto w = randomWeights<N> (29, 0.6f);
    const auto all = variants<N>();
    // One model per build, all copied from the same loaded one: each build feeds its own rounding
    // back through its own state.
    std::vector<GruModel<N>> models (all.size(), modelFrom<N> (w));
    std::mt19937 rng (31);
    std::uniform_real_distribution<float> sample (-1.0f, 1.0f);
    std::vector<double> worst (all.size(), 0.0);

    for (int step = 0; step < 20000; ++step)
    {
        const float x0 = sample (rng);
        const float x1 = 0.5f + 0.5f * std::sin ((float) step * 0.001f);
        const float first = all[0] (models[0], x0, x1);

        for (std::size_t v = 1; v < all.size(); ++v)
            worst[v] = std::max (worst[v], (double) std::abs (all[v] (models[v], x0, x1) - first));
    }

    // Fused multiply-adds round differently; with weights of a trained size the state carries
    // that along only a little (large random weights make the network chaotic).
    for (std::size_t v = 1; v < all.size(); ++v)
        EXPECT_LT (worst[v], 1.0e-5) << all[v].name << " against " << all[0].name;
}

// The comparisons are exact because the same build run on the same inputs from the same state
// repeats its results bit for bit. The sequence leaves the state changed, so both reset and
// loadWeights must clear it.
TYPED_TEST (GruModelTest, ResetAndReloadReproduceAFreshModel)
{
    constexpr int N = TypeParam::value;

    FOR_EACH_VARIANT (run)
    {
        const auto w = randomWeights<N> (5, 1.0f);

        auto sequence = [&run] (GruModel<N>& m)
        {
            std::vector<float> out;

            for (int step = 0; step < 300; ++step)
                out.push_back (run (m, 0.9f * std::sin ((float) step * 0.05f), (float) (step % 10) * 0.1f));

            return out;
        };

        auto fresh = modelFrom<N> (w);
        const auto expected = sequence (fresh);

        auto used = modelFrom<N> (w);
        sequence (used);
        used.reset();
        EXPECT_EQ (sequence (used), expected) << "after reset";

        sequence (used);
        used.loadWeights (w.data(), w.size() * sizeof (float));
        EXPECT_EQ (sequence (used), expected) << "after reloading";
    }
}

TYPED_TEST (GruModelTest, InstancesAreIndependent)
{
    constexpr int N = TypeParam::value;

    FOR_EACH_VARIANT (run)
    {
        const auto w = randomWeights<N> (9, 1.0f);
        auto a = modelFrom<N> (w);
        auto b = modelFrom<N> (w);

        for (int step = 0; step < 50; ++step)
            ASSERT_EQ (run (a, 0.1f * (float) step, 0.5f), run (b, 0.1f * (float) step, 0.5f));

        // Stepping and resetting one leaves the other exactly where it was.
        const auto stateOfB = b.h;
        run (a, 0.7f, 0.2f);
        a.reset();
        EXPECT_EQ (b.h, stateOfB);
    }
}

TYPED_TEST (GruModelTest, LargeFiniteInputsSaturateWithinBounds)
{
    constexpr int N = TypeParam::value;

    FOR_EACH_VARIANT (run)
    {
        const auto w = randomWeights<N> (13, 3.9f);
        auto model = modelFrom<N> (w);
        // The new state blends the old one with a tanh, so from a zero start no unit exceeds 1 in
        // size. The output is therefore bounded by the sum of the absolute output weights plus the
        // absolute bias; the small factors below leave room for rounding.
        const float bound = model.w_o.cwiseAbs().sum() + std::abs (model.b_o);

        // 3.0e38 times a weight above about 1.13 overflows to infinity, which must end as a gate
        // of 0 or 1 or a candidate of -1 or 1. The control stays between 0 and 1, so a row has at
        // most one infinite term and no inf - inf arises.
        const float inputs[] = { 1.0e3f, -1.0e3f, 3.0e38f, -3.0e38f, 1.0e-30f, 0.0f, 50.0f, -50.0f };

        for (int step = 0; step < 400; ++step)
        {
            const float x0 = inputs[step % 8];
            const float y = run (model, x0, (float) (step % 11) / 10.0f);

            ASSERT_TRUE (std::isfinite (y)) << "step " << step;
            ASSERT_LE (std::abs (y), bound * (1.0f + 1.0e-5f));
            ASSERT_LE (model.h.cwiseAbs().maxCoeff(), 1.0f + 1.0e-6f);
        }
    }
}

// A NaN in either input reaches the rows through that input's weight column, and the recurrent
// weights then keep it in the state. Callers have to reset or reload to get rid of it; clean input
// alone does not help.
TYPED_TEST (GruModelTest, NanLatchesIntoTheStateUntilResetOrReload)
{
    constexpr int N = TypeParam::value;

    FOR_EACH_VARIANT (run)
    {
        const auto w = randomWeights<N> (17, 1.0f);

        for (bool nanInControl : { false, true })
        {
            auto model = modelFrom<N> (w);
            run (model, 0.3f, 0.5f);

            EXPECT_TRUE (std::isnan (nanInControl ? run (model, 0.3f, nan) : run (model, nan, 0.5f)));

            for (int i = 0; i < N; ++i)
                ASSERT_TRUE (std::isnan (model.h (i)));

            EXPECT_TRUE (std::isnan (run (model, 0.0f, 0.5f))) << "later steps stay NaN";

            auto fresh = modelFrom<N> (w);
            model.reset();
            EXPECT_EQ (run (model, 0.25f, 0.5f), run (fresh, 0.25f, 0.5f));

            run (model, nan, nan);
            model.loadWeights (w.data(), w.size() * sizeof (float));
            EXPECT_FALSE (std::isnan (run (model, 0.25f, 0.5f)));
        }
    }
}

TEST (GruModelActivation, SigmoidHasTheRequiredFixedPoints)
{
    GruModel<4>::Vector v;
    v << 0.0f, inf, -inf, nan;
    GruModel<4>::sigmoidInPlace (v);

    EXPECT_EQ (v (0), 0.5f);
    EXPECT_EQ (v (1), 1.0f);
    EXPECT_EQ (v (2), 0.0f);
    EXPECT_TRUE (std::isnan (v (3)));

    // Results outside 0 to 1 would turn the blend of old and new state into an extrapolation, and
    // the state could then grow beyond 1.
    GruModel<4>::Vector large;
    large << 100.0f, -100.0f, 1.0e30f, -1.0e30f;
    GruModel<4>::sigmoidInPlace (large);
    EXPECT_GE (large.minCoeff(), 0.0f);
    EXPECT_LE (large.maxCoeff(), 1.0f);
}
// exp is Eigen's, or one of the same accuracy where Eigen's is slow (SSE2 without SSE4.1).
TEST (GruModelActivation, ExpIsAccurateToAFewUnitsInTheLastPlace)
{
    // The bit patterns of positive floats, read as integers, are in numeric order, so their
    // difference counts the steps between two results. For example 1.0f and the next larger float
    // are 1 apart. Exponentials are positive, so the sign bit does not matter.
    auto unitsApart = [] (float a, float b)
    {
        std::int32_t ia, ib;
        std::memcpy (&ia, &a, sizeof (a));
        std::memcpy (&ib, &b, sizeof (b));
        return std::abs ((std::int64_t) ia - (std::int64_t) ib);
    };

    // 65536 points from -87.3 to 88 are about 0.0027 apart; exp (88) is about 1.65e38, still below
    // the largest float.
    constexpr int count = 1 << 16;
    Eigen::Array<float, Eigen::Dynamic, 1> x (count);

    // Every normal result: exp (-87.3) is about 1.3e-38.
    for (int i = 0; i < count; ++i)
        x (i) = -87.3f + (88.0f + 87.3f) * (float) i / (float) (count - 1);

    const Eigen::Array<float, Eigen::Dynamic, 1> got = zarne::GruMaths::exp (x);
    std::int64_t worst = 0;

    for (int i = 0; i < count; ++i)
        worst = std::max (worst, unitsApart (got (i), (float) std::exp ((double) x (i))));

    EXPECT_LE (worst, 2);

    Eigen::Array<float, 4, 1> special;
    special << inf, -inf, nan, 0.0f;
    const Eigen::Array<float, 4, 1> e = zarne::GruMaths::exp (special);
    EXPECT_EQ (e (0), inf);
    // Below the range of normal results exp may be held at its bound: the gate is 1 either way.
    EXPECT_GE (e (1), 0.0f);
    EXPECT_LT (e (1), 2.0e-38f);
    EXPECT_TRUE (std::isnan (e (2)));
    EXPECT_EQ (e (3), 1.0f);
}
} // namespace

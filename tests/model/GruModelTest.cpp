#include "GruModel.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace
{
constexpr float inf = std::numeric_limits<float>::infinity();
const float nan = std::numeric_limits<float>::quiet_NaN();

// Eigen's vectorised tanh is an approximation good to a few units in the last place.
constexpr float activationTolerance = 2.0e-6f;

template <int N>
struct Positions
{
    static constexpr int candidateInputWeight = 4 * N;             // W_in[0][0]
    static constexpr int candidateControlWeight = 4 * N + 1;       // W_in[0][1]
    static constexpr int candidateRecurrent10 = 6 * N + (2 * N + 1) * N; // W_hn[1][0]
    static constexpr int outputWeight0 = 3 * N * N + 12 * N;       // w_o[0]
    static constexpr int outputBias = 3 * N * N + 13 * N;          // b_o
};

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

template <int N>
GruModel<N> modelFrom (const std::vector<float>& weights)
{
    GruModel<N> model;
    model.loadWeights (weights.data(), weights.size() * sizeof (float));
    return model;
}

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
            double recurrent = at (3 * N * N + 9 * N + k);

            for (int j = 0; j < N; ++j)
                recurrent += at (6 * N + k * N + j) * h[(size_t) j];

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

template <int N>
struct Size
{
    static constexpr int value = N;
};

using Sizes = ::testing::Types<Size<12>, Size<32>>;
TYPED_TEST_SUITE (GruModelTest, Sizes);

TYPED_TEST (GruModelTest, WeightCountAndByteSizeFollowFromN)
{
    constexpr int N = TypeParam::value;
    EXPECT_EQ (GruModel<N>::numWeights, 3 * N * N + 13 * N + 1);
    EXPECT_EQ (GruModel<N>::numWeightBytes, (size_t) (N == 32 ? 13956 : 2356));
}

TYPED_TEST (GruModelTest, OutputBiasAloneAnswersItselfWhateverTheInput)
{
    constexpr int N = TypeParam::value;
    auto w = zeroWeights<N>();
    w[Positions<N>::outputBias] = 0.375f;
    auto model = modelFrom<N> (w);

    const float inputs[][2] = { { 0.0f, 0.0f }, { 1.0f, 0.5f }, { -3.0f, 1.0f }, { 1.0e6f, 0.0f }, { -1.0e30f, 0.25f } };

    for (auto& x : inputs)
        EXPECT_EQ (model.forward (x[0], x[1]), 0.375f) << x[0] << ", " << x[1];

    for (int i = 0; i < N; ++i)
        EXPECT_EQ (model.h (i), 0.0f);
}

TYPED_TEST (GruModelTest, CandidateInputColumnsReachTheOutputThroughTheFirstUnit)
{
    constexpr int N = TypeParam::value;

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

        EXPECT_NEAR (model.forward (c.x0, c.x1), c.expected, activationTolerance)
            << "weight " << c.weightPosition << " x = (" << c.x0 << ", " << c.x1 << ")";
    }
}

TYPED_TEST (GruModelTest, RecurrentRowsBelongToTheUnitTheyUpdate)
{
    constexpr int N = TypeParam::value;
    auto w = zeroWeights<N>();
    w[Positions<N>::candidateInputWeight] = 1.0f;
    w[Positions<N>::candidateRecurrent10] = 1.0f; // unit 1 of the candidate takes h[0]
    w[Positions<N>::outputWeight0 + 1] = 1.0f;    // the output reads unit 1 only
    auto model = modelFrom<N> (w);

    const float a = 0.8f;
    EXPECT_EQ (model.forward (a, 0.0f), 0.0f);
    EXPECT_NEAR (model.forward (0.0f, 0.0f), 0.5f * std::tanh (0.25f * std::tanh (a)), activationTolerance);
}

TYPED_TEST (GruModelTest, OutputIsComputedFromTheNewState)
{
    constexpr int N = TypeParam::value;
    auto w = randomWeights<N> (7, 0.5f);

    for (int k : { 0, N / 2, N - 1 })
    {
        auto probe = w;

        for (int j = 0; j < N; ++j)
            probe[(size_t) (Positions<N>::outputWeight0 + j)] = j == k ? 1.0f : 0.0f;

        probe[Positions<N>::outputBias] = 0.0f;
        auto model = modelFrom<N> (probe);

        for (float x0 : { 0.2f, -0.6f, 0.9f })
            EXPECT_EQ (model.forward (x0, 0.5f), model.h (k)) << "unit " << k;
    }
}

TYPED_TEST (GruModelTest, MatchesAnIndependentDoublePrecisionEvaluation)
{
    constexpr int N = TypeParam::value;

    for (unsigned seed : { 1u, 2u, 3u })
    {
        const auto w = randomWeights<N> (seed, 0.6f);
        auto model = modelFrom<N> (w);
        ReferenceGru<N> reference (w);

        std::mt19937 rng (seed + 100);
        std::uniform_real_distribution<float> sample (-1.0f, 1.0f);
        double worst = 0.0;

        for (int step = 0; step < 4000; ++step)
        {
            const float x0 = sample (rng);
            const float x1 = 0.5f + 0.5f * std::sin ((float) step * 0.003f);
            const double expected = reference.forward (x0, x1);
            const double got = model.forward (x0, x1);
            worst = std::max (worst, std::abs (got - expected) / std::max (1.0, std::abs (expected)));
        }

        EXPECT_LT (worst, 1.0e-5) << "seed " << seed;
    }
}

TYPED_TEST (GruModelTest, ReadsNothingPastTheArray)
{
    constexpr int N = TypeParam::value;
    const auto w = randomWeights<N> (11, 1.0f);

    auto padded = w;
    padded.resize (w.size() + 64, nan);

    auto exact = modelFrom<N> (w);
    GruModel<N> overSized;
    overSized.loadWeights (padded.data(), padded.size() * sizeof (float) + 1000);

    for (int step = 0; step < 200; ++step)
    {
        const float x0 = std::sin ((float) step * 0.1f);
        ASSERT_EQ (exact.forward (x0, 0.3f), overSized.forward (x0, 0.3f)) << "step " << step;
    }
}

TYPED_TEST (GruModelTest, ResetAndReloadReproduceAFreshModel)
{
    constexpr int N = TypeParam::value;
    const auto w = randomWeights<N> (5, 1.0f);

    auto sequence = [] (GruModel<N>& m)
    {
        std::vector<float> out;

        for (int step = 0; step < 300; ++step)
            out.push_back (m.forward (0.9f * std::sin ((float) step * 0.05f), (float) (step % 10) * 0.1f));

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

TYPED_TEST (GruModelTest, InstancesAreIndependent)
{
    constexpr int N = TypeParam::value;
    const auto w = randomWeights<N> (9, 1.0f);
    auto a = modelFrom<N> (w);
    auto b = modelFrom<N> (w);

    for (int step = 0; step < 50; ++step)
        ASSERT_EQ (a.forward (0.1f * (float) step, 0.5f), b.forward (0.1f * (float) step, 0.5f));

    // Stepping and resetting one leaves the other exactly where it was.
    const auto stateOfB = b.h;
    a.forward (0.7f, 0.2f);
    a.reset();
    EXPECT_EQ (b.h, stateOfB);
}

TYPED_TEST (GruModelTest, LargeFiniteInputsSaturateWithinBounds)
{
    constexpr int N = TypeParam::value;
    const auto w = randomWeights<N> (13, 3.9f);
    auto model = modelFrom<N> (w);
    const float bound = model.w_o.cwiseAbs().sum() + std::abs (model.b_o);

    const float inputs[] = { 1.0e3f, -1.0e3f, 3.0e38f, -3.0e38f, 1.0e-30f, 0.0f, 50.0f, -50.0f };

    for (int step = 0; step < 400; ++step)
    {
        const float x0 = inputs[step % 8];
        const float y = model.forward (x0, (float) (step % 11) / 10.0f);

        ASSERT_TRUE (std::isfinite (y)) << "step " << step;
        ASSERT_LE (std::abs (y), bound * (1.0f + 1.0e-5f));
        ASSERT_LE (model.h.cwiseAbs().maxCoeff(), 1.0f + 1.0e-6f);
    }
}

TYPED_TEST (GruModelTest, NanLatchesIntoTheStateUntilResetOrReload)
{
    constexpr int N = TypeParam::value;
    const auto w = randomWeights<N> (17, 1.0f);

    for (bool nanInControl : { false, true })
    {
        auto model = modelFrom<N> (w);
        model.forward (0.3f, 0.5f);

        EXPECT_TRUE (std::isnan (nanInControl ? model.forward (0.3f, nan) : model.forward (nan, 0.5f)));

        for (int i = 0; i < N; ++i)
            ASSERT_TRUE (std::isnan (model.h (i)));

        EXPECT_TRUE (std::isnan (model.forward (0.0f, 0.5f))) << "later steps stay NaN";

        auto fresh = modelFrom<N> (w);
        model.reset();
        EXPECT_EQ (model.forward (0.25f, 0.5f), fresh.forward (0.25f, 0.5f));

        model.forward (nan, nan);
        model.loadWeights (w.data(), w.size() * sizeof (float));
        EXPECT_FALSE (std::isnan (model.forward (0.25f, 0.5f)));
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

    GruModel<4>::Vector large;
    large << 100.0f, -100.0f, 1.0e30f, -1.0e30f;
    GruModel<4>::sigmoidInPlace (large);
    EXPECT_GE (large.minCoeff(), 0.0f);
    EXPECT_LE (large.maxCoeff(), 1.0f);
}
} // namespace

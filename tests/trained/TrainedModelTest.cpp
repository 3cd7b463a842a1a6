#include "GruModel.h"
#include "ModelKernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
const std::string fixtures = ZARNE_TRAINED_FIXTURES;
const std::string resources = ZARNE_RESOURCES;

// PyTorch and Eigen accumulate in different orders and use different exp and tanh
// approximations; over a few thousand recurrent steps that stays well inside this.
constexpr float torchTolerance = 1.0e-4f;

std::vector<char> readBytes (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    EXPECT_TRUE (in.good()) << "cannot open " << path;
    return std::vector<char> (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
}

std::vector<float> readFloats (const std::string& name)
{
    const auto bytes = readBytes (fixtures + "/" + name);
    std::vector<float> values (bytes.size() / sizeof (float));
    std::memcpy (values.data(), bytes.data(), values.size() * sizeof (float));
    return values;
}

template <int N>
std::unique_ptr<GruModel<N>> loadModel (const std::string& file)
{
    const auto bytes = readBytes (resources + "/" + file);
    EXPECT_EQ (bytes.size(), GruModel<N>::numWeightBytes) << file;

    auto model = std::make_unique<GruModel<N>>();

    if (bytes.size() == GruModel<N>::numWeightBytes)
        model->loadWeights (reinterpret_cast<const float*> (bytes.data()), bytes.size());

    return model;
}

struct Setting
{
    std::string name;
    float gain = 0.0f;
    float treble = 0.0f;
    double esrLimit = 0.0;
};

std::vector<Setting> readManifest()
{
    std::ifstream in (fixtures + "/manifest.txt");
    EXPECT_TRUE (in.good()) << "no manifest in " << fixtures;
    std::vector<Setting> settings;
    std::string line;

    while (std::getline (in, line))
    {
        if (line.empty() || line[0] == '#')
            continue;

        std::istringstream fields (line);
        Setting s;
        fields >> s.name >> s.gain >> s.treble >> s.esrLimit;
        EXPECT_FALSE (fields.fail()) << "bad manifest line: " << line;
        settings.push_back (s);
    }

    return settings;
}

// The model's own forward step (no build given) or one build of it from the model library.
template <int N>
std::vector<float> runModel (GruModel<N>& model, const std::vector<float>& input, float knob,
                             const zarne::ModelKernel* build)
{
    model.reset();
    std::vector<float> out;
    out.reserve (input.size());

    for (auto x : input)
        out.push_back (build != nullptr ? build->step (model, x, knob) : model.forward (x, knob));

    return out;
}

// forward(), then every build of the step this processor can run.
std::vector<const zarne::ModelKernel*> builds()
{
    std::vector<const zarne::ModelKernel*> all { nullptr };
    const auto& runnable = zarne::runnableModelKernels();
    all.insert (all.end(), runnable.begin(), runnable.end());
    return all;
}

std::string nameOf (const zarne::ModelKernel* build)
{
    return build != nullptr ? build->name : "forward";
}

double esr (const std::vector<float>& output, const std::vector<float>& reference)
{
    double error = 0.0, energy = 0.0;

    for (size_t i = 0; i < reference.size(); ++i)
    {
        const double d = (double) reference[i] - (double) output[i];
        error += d * d;
        energy += (double) reference[i] * (double) reference[i];
    }

    return error / energy;
}

float largestDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    float worst = 0.0f;

    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max (worst, std::abs (a[i] - b[i]));

    return worst;
}

class TrainedModels : public ::testing::Test
{
protected:
    void SetUp() override
    {
        input = readFloats ("input.f32");
        settings = readManifest();
        ASSERT_GT (input.size(), 1000u);
        ASSERT_FALSE (settings.empty());
    }

    std::unique_ptr<GruModel<32>> gainModel = loadModel<32> ("zarngain0_gru32.bin");
    std::unique_ptr<GruModel<12>> trebleModel = loadModel<12> ("zarntreble0_gru12.bin");
    std::vector<float> input;
    std::vector<Setting> settings;
};
} // namespace

TEST_F (TrainedModels, EachNetworkReproducesPyTorch)
{
    for (const auto* build : builds())
    {
        SCOPED_TRACE (nameOf (build));

        for (const auto& s : settings)
        {
            SCOPED_TRACE (s.name);
            const auto torchGain = readFloats (s.name + ".gain.f32");
            const auto torchChain = readFloats (s.name + ".chain.f32");
            ASSERT_EQ (torchGain.size(), input.size());
            ASSERT_EQ (torchChain.size(), input.size());

            EXPECT_LT (largestDifference (runModel (*gainModel, input, s.gain, build), torchGain), torchTolerance);

            // Fed PyTorch's gain output, so a fault in the treble network shows on its own.
            EXPECT_LT (largestDifference (runModel (*trebleModel, torchGain, s.treble, build), torchChain), torchTolerance);
        }
    }
}

TEST_F (TrainedModels, ChainStaysAsFaithfulToTheCircuitAsEvaluated)
{
    for (const auto* build : builds())
    {
        SCOPED_TRACE (nameOf (build));

        for (const auto& s : settings)
        {
            SCOPED_TRACE (s.name);
            const auto reference = readFloats (s.name + ".reference.f32");
            ASSERT_EQ (reference.size(), input.size());

            const auto chain = runModel (*trebleModel, runModel (*gainModel, input, s.gain, build), s.treble, build);
            EXPECT_LT (esr (chain, reference), s.esrLimit);
        }
    }
}

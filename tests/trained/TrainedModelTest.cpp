#include "Fixtures.h"
#include "GruModel.h"
#include "ModelKernels.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace fixtures;

const std::string resources = ZARNE_RESOURCES;

// PyTorch and Eigen accumulate in different orders and use different exp and tanh
// approximations; over a few thousand recurrent steps that stays well inside this.
constexpr float torchTolerance = 1.0e-4f;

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

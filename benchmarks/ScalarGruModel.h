#pragma once

#include <cmath>
#include <cstddef>
#include <cstring>

/**
    Benchmark baseline: the same network written as plain scalar loops over the weight
    array's own layout, with the C library's expf and tanhf. This is what a step costs
    without any vectorisation or layout work. Not used by the plug-in.
*/
template <int N>
class ScalarGruModel
{
public:
    static constexpr int numWeights = 3 * N * N + 13 * N + 1;

    void loadWeights (const float* data, std::size_t)
    {
        std::memcpy (weights, data, sizeof (weights));
        reset();
    }

    void reset()
    {
        for (auto& v : h)
            v = 0.0f;
    }

    float forward (float x0, float x1)
    {
        const float* inputWeights = weights;
        const float* recurrentWeights = weights + 6 * N;
        const float* inputBiases = weights + 3 * N * N + 6 * N;
        const float* recurrentBiases = weights + 3 * N * N + 9 * N;
        const float* outputWeights = weights + 3 * N * N + 12 * N;

        float input[3 * N];
        float recurrent[3 * N];

        for (int k = 0; k < 3 * N; ++k)
        {
            input[k] = (inputWeights[2 * k] * x0 + inputWeights[2 * k + 1] * x1) + inputBiases[k];

            float sum = 0.0f;

            for (int j = 0; j < N; ++j)
                sum += recurrentWeights[k * N + j] * h[j];

            recurrent[k] = sum;
        }

        float next[N];
        float y = 0.0f;

        for (int i = 0; i < N; ++i)
        {
            const float r = 1.0f / (std::exp (-((input[i] + recurrent[i]) + recurrentBiases[i])) + 1.0f);
            const float z = 1.0f / (std::exp (-((input[N + i] + recurrent[N + i]) + recurrentBiases[N + i])) + 1.0f);
            const float n = std::tanh (input[2 * N + i] + r * (recurrent[2 * N + i] + recurrentBiases[2 * N + i]));
            next[i] = (1.0f - z) * n + z * h[i];
        }

        for (int i = 0; i < N; ++i)
        {
            h[i] = next[i];
            y += outputWeights[i] * h[i];
        }

        return y + weights[3 * N * N + 13 * N];
    }

    float weights[numWeights] {};
    float h[N] {};
};

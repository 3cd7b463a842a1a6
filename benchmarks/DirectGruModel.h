#pragma once

#include <Eigen/Dense>

#include <cstddef>
#include <cstring>

/**
    Benchmark baseline: the model step as first written, one Eigen product per gate
    (W_ir x, W_hr h, W_iz x, ...), kept here unchanged so that GruModel's speed-up is
    measured against it. Not used by the plug-in.
*/
template <int N>
class DirectGruModel
{
public:
    static_assert (N > 0, "a GRU needs at least one hidden unit");

    using Input           = Eigen::Matrix<float, 2, 1>;
    using Vector          = Eigen::Matrix<float, N, 1>;
    using InputMatrix     = Eigen::Matrix<float, N, 2>;
    using RecurrentMatrix = Eigen::Matrix<float, N, N>;

    static constexpr int hiddenSize = N;

    /** Values in a weight array: W_i (3N x 2), W_h (3N x N), b_i, b_h (3N each), w_o (N), b_o. */
    static constexpr int numWeights = 3 * N * N + 13 * N + 1;
    static constexpr std::size_t numWeightBytes = sizeof (float) * (std::size_t) numWeights;

    DirectGruModel()
    {
        h.setZero();
        ones.setOnes();
    }

    /** Fills every weight and bias from a raw little-endian float32 array laid out as
        W_i by rows, W_h by rows, b_i, b_h, w_o, b_o, each gate block in the order
        reset, update, candidate. Exactly numWeights values are read; the size is only
        the caller's statement of what it holds, and bytes past numWeights are never read.
    */
    void loadWeights (const float* data, [[maybe_unused]] std::size_t sizeInBytes)
    {
        ones.setOnes();
        h.setZero();

        // memcpy keeps each value bit for bit, even when the buffer is not float-aligned.
        auto value = [data] (int position)
        {
            float v;
            std::memcpy (&v, reinterpret_cast<const unsigned char*> (data) + sizeof (float) * (std::size_t) position, sizeof (float));
            return v;
        };

        InputMatrix*     inputBlocks[]     = { &W_ir, &W_iz, &W_in };
        RecurrentMatrix* recurrentBlocks[] = { &W_hr, &W_hz, &W_hn };
        Vector*          inputBiases[]     = { &b_ir, &b_iz, &b_in };
        Vector*          recurrentBiases[] = { &b_hr, &b_hz, &b_hn };

        for (int g = 0; g < 3; ++g)
        {
            for (int i = 0; i < N; ++i)
            {
                const int row = g * N + i;

                for (int c = 0; c < 2; ++c)
                    (*inputBlocks[g]) (i, c) = value (2 * row + c);

                for (int j = 0; j < N; ++j)
                    (*recurrentBlocks[g]) (i, j) = value (6 * N + row * N + j);

                (*inputBiases[g]) (i)     = value (3 * N * N + 6 * N + row);
                (*recurrentBiases[g]) (i) = value (3 * N * N + 9 * N + row);
            }
        }

        for (int j = 0; j < N; ++j)
            w_o (j) = value (3 * N * N + 12 * N + j);

        b_o = value (3 * N * N + 13 * N);
    }

    /** Clears the hidden state; the weights stay. */
    void reset()
    {
        h.setZero();
    }

    /** One time step: (x0, x1) in, one sample out, computed from the new hidden state. */
    float forward (const Input& x)
    {
        Vector recurrent;

        // Each sum is formed in the order (input product + input bias) + recurrent product
        // + recurrent bias, so results stay within rounding of PyTorch's float32 GRU.
        Vector r = W_ir * x + b_ir;
        recurrent.noalias() = W_hr * h;
        r = (r + recurrent) + b_hr;
        sigmoidInPlace (r);

        Vector z = W_iz * x + b_iz;
        recurrent.noalias() = W_hz * h;
        z = (z + recurrent) + b_hz;
        sigmoidInPlace (z);

        recurrent.noalias() = W_hn * h;
        Vector n = (W_in * x + b_in) + r.cwiseProduct (recurrent + b_hn);
        n = n.array().tanh().matrix();

        // h is read above and only replaced once the new state is complete.
        h = (ones - z).cwiseProduct (n) + z.cwiseProduct (h);

        return w_o.dot (h) + b_o;
    }

    float forward (float x0, float x1)
    {
        return forward (Input (x0, x1));
    }

    /** The gate activation, 1 / (exp (-v) + 1), with a true division. */
    static void sigmoidInPlace (Vector& v)
    {
        v.array() = 1.0f / ((-v.array()).exp() + 1.0f);
    }

    // Declared in this order on purpose: candidate, update and reset input blocks, then the
    // recurrent blocks, then the output unit and the state.
    InputMatrix W_in;
    Vector b_in;
    InputMatrix W_iz;
    Vector b_iz;
    InputMatrix W_ir;
    Vector b_ir;
    RecurrentMatrix W_hz;
    Vector b_hz;
    RecurrentMatrix W_hr;
    Vector b_hr;
    RecurrentMatrix W_hn;
    Vector b_hn;
    Vector w_o;
    float b_o = 0.0f;
    Vector h;
    Vector ones;

    EIGEN_MAKE_ALIGNED_OPERATOR_NEW
};

#pragma once

#include "GruModel.h"

#include <Eigen/Dense>

#include <cstddef>

/**
    Benchmark baseline: the model step as first written, one Eigen product per gate
    (W_ir x, W_hr h, W_iz x, ...), kept here unchanged so that GruModel's speed-up is
    measured against it. Not used by the plug-in.
*/
template <int N>
class DirectGruModel
{
public:
    using Input           = typename GruModel<N>::Input;
    using Vector          = typename GruModel<N>::Vector;
    using InputMatrix     = typename GruModel<N>::InputMatrix;
    using RecurrentMatrix = typename GruModel<N>::RecurrentMatrix;

    static constexpr int hiddenSize = N;
    static constexpr int numWeights = GruModel<N>::numWeights;
    static constexpr std::size_t numWeightBytes = GruModel<N>::numWeightBytes;

    DirectGruModel()
    {
        h.setZero();
        ones.setOnes();
    }

    /** Takes its weights through the plug-in's own loader: only the step is the baseline. */
    void loadWeights (const float* data, std::size_t sizeInBytes)
    {
        GruModel<N> loaded;
        loaded.loadWeights (data, sizeInBytes);

        W_in = loaded.W_in;
        b_in = loaded.b_in;
        W_iz = loaded.W_iz;
        b_iz = loaded.b_iz;
        W_ir = loaded.W_ir;
        b_ir = loaded.b_ir;
        W_hz = loaded.W_hz;
        b_hz = loaded.b_hz;
        W_hr = loaded.W_hr;
        b_hr = loaded.b_hr;
        W_hn = loaded.W_hn;
        b_hn = loaded.b_hn;
        w_o = loaded.w_o;
        b_o = loaded.b_o;
        h.setZero();
        ones.setOnes();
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

#pragma once

#include "GruMaths.h"

#include <Eigen/Dense>

#include <cstddef>
#include <cstring>

/**
    One GRU layer with two inputs (an audio sample and a control value) and N hidden
    units, followed by a single dense output unit. Single precision throughout.

    Everything is sized at compile time and lives inside the object, so a forward step
    touches no heap, takes no lock and makes no virtual call: it is safe on the audio
    thread. An instance must only ever be used by one thread at a time.

    The gate blocks follow PyTorch's torch.nn.GRU, so trained weights load unchanged.

    The per-gate members are the weights as loaded. The step reads stacked copies that
    loadWeights fills, the gates' rows one after another (reset, update, candidate) as in
    the weight array, so that one pass over h gives all three recurrent products. Only the
    accumulation order inside the products differs from one product per gate, which moves
    results by the last bits.

    The arithmetic that is not the GRU's own (the products and the activations) comes from
    a maths type: step<Maths>() takes it as an argument, forward() uses GruMaths as this
    file is compiled. ModelKernels.h has the step built for each instruction set.
*/
template <int N>
class GruModel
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

    GruModel()
    {
        h.setZero();
        ones.setOnes();
        W_i.setZero();
        W_h.setZero();
        b_i.setZero();
        b_h.setZero();
    }

    /** Fills every weight and bias from a raw little-endian float32 array laid out as
        W_i by rows, W_h by rows, b_i, b_h, w_o, b_o, each gate block in the order
        reset, update, candidate, and clears the state. Exactly numWeights values are read,
        however large the size. An array smaller than numWeightBytes is refused: the model
        stays as it was.
    */
    void loadWeights (const float* data, std::size_t sizeInBytes)
    {
        if (data == nullptr || sizeInBytes < numWeightBytes)
            return;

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

        stackGates();
    }

    /** Clears the hidden state; the weights stay. */
    void reset()
    {
        h.setZero();
    }

    /** One time step: (x0, x1) in, one sample out, computed from the new hidden state. */
    float forward (const Input& x)
    {
        return step<zarne::GruMaths> (x (0), x (1));
    }

    float forward (float x0, float x1)
    {
        return step<zarne::GruMaths> (x0, x1);
    }

    /** The forward step, with the products and activations of the given maths type. */
    template <typename Maths>
   #if defined(__GNUC__)
    __attribute__ ((flatten))
   #endif
    float step (float x0, float x1)
    {
        // W_h h for all three gates, and W_i x + b_i for all three gates.
        Stacked recurrent;
        Maths::multiply (W_h, h, recurrent);
        const Stacked input = (W_i.col (0) * x0 + W_i.col (1) * x1) + b_i;

        // r and z side by side, each sum formed as (W_i x + b_i) + W_h h + b_h.
        const Eigen::Array<float, 2 * N, 1> rz = Maths::sigmoid (((input.template head<2 * N>() + recurrent.template head<2 * N>())
                                                                  + b_h.template head<2 * N>()).array());
        const auto r = rz.template head<N>();
        const auto z = rz.template tail<N>();

        // n = tanh ((W_in x + b_in) + r (W_hn h + b_hn))
        const Eigen::Array<float, N, 1> n = Maths::tanh (input.template segment<N> (2 * N).array()
                                                         + r * (recurrent.template segment<N> (2 * N) + b_h.template segment<N> (2 * N)).array());

        // h' = (1 - z) n + z h; h is read above and only replaced once h' is complete.
        h = ((ones.array() - z) * n + z * h.array()).matrix();

        return w_o.dot (h) + b_o;
    }

    /** The gate activation, 1 / (exp (-v) + 1), with a true division. */
    static void sigmoidInPlace (Vector& v)
    {
        v.array() = zarne::GruMaths::sigmoid (v.array());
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

private:
    // The stacked rows are padded with zero rows to whole packets of the widest build of the
    // step (eight floats), the same in every build, since all of them step the same object.
    static constexpr int rowMultiple = 8;
    static constexpr int numRows = (3 * N + rowMultiple - 1) / rowMultiple * rowMultiple;

    using Stacked = Eigen::Matrix<float, numRows, 1>;

    void stackGates()
    {
        W_i.setZero();
        W_h.setZero();
        b_i.setZero();
        b_h.setZero();

        W_i.template block<N, 2> (0, 0) = W_ir;
        W_i.template block<N, 2> (N, 0) = W_iz;
        W_i.template block<N, 2> (2 * N, 0) = W_in;
        W_h.template block<N, N> (0, 0) = W_hr;
        W_h.template block<N, N> (N, 0) = W_hz;
        W_h.template block<N, N> (2 * N, 0) = W_hn;
        b_i.template segment<N> (0) = b_ir;
        b_i.template segment<N> (N) = b_iz;
        b_i.template segment<N> (2 * N) = b_in;
        b_h.template segment<N> (0) = b_hr;
        b_h.template segment<N> (N) = b_hz;
        b_h.template segment<N> (2 * N) = b_hn;
    }

    // Whole cache lines, so that no packet of any width straddles two.
    alignas (64) Eigen::Matrix<float, numRows, N> W_h;
    alignas (64) Eigen::Matrix<float, numRows, 2> W_i;
    alignas (64) Stacked b_i;
    alignas (64) Stacked b_h;
};

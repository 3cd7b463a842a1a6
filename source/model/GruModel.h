#pragma once

#include <Eigen/Dense>

#include <algorithm>
#include <cstddef>
#include <cstring>

#if defined(EIGEN_VECTORIZE_SSE2) && ! defined(EIGEN_VECTORIZE_SSE4_1)
 #include <emmintrin.h>
 #define ZARNE_GRU_OWN_EXP 1
#else
 #define ZARNE_GRU_OWN_EXP 0
#endif

// A portable x86-64 build also carries an AVX2+FMA step and picks it at run time where the
// processor has both; a build that targets them anyway needs no second path. Not on Windows:
// MinGW's GCC does not realign the stack for 32-byte AVX spills there.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && ! defined(_WIN32) \
    && ! (defined(__AVX2__) && defined(__FMA__))
 #include <immintrin.h>
 #define ZARNE_GRU_DISPATCH 1
#else
 #define ZARNE_GRU_DISPATCH 0
#endif

#if ZARNE_GRU_DISPATCH
namespace zarne::gru_simd
{
inline bool processorHasAvx2Fma()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
}

/** Decided once while the program loads, so the audio thread only ever reads it. Benchmarks
    and tests may clear it, before any model runs, to measure or check the portable step. */
inline bool useAvx2Fma = processorHasAvx2Fma();

#define ZARNE_AVX2_FMA __attribute__ ((target ("avx2,fma")))

// Eigen's float exp (Cephes range reduction and polynomial), eight lanes, with FMA.
ZARNE_AVX2_FMA inline __m256 exp8 (__m256 argument)
{
    const __m256 one = _mm256_set1_ps (1.0f);
    // minps and maxps answer their second operand when a NaN is involved: NaN goes through.
    const __m256 x = _mm256_max_ps (_mm256_set1_ps (-88.723f), _mm256_min_ps (_mm256_set1_ps (88.723f), argument));
    const __m256 m = _mm256_floor_ps (_mm256_fmadd_ps (x, _mm256_set1_ps (1.44269504088896341f), _mm256_set1_ps (0.5f)));

    __m256 r = _mm256_fmadd_ps (m, _mm256_set1_ps (-0.693359375f), x);
    r = _mm256_fmadd_ps (m, _mm256_set1_ps (2.12194440e-4f), r);

    const __m256 r2 = _mm256_mul_ps (r, r);
    const __m256 r3 = _mm256_mul_ps (r2, r);

    __m256 y = _mm256_fmadd_ps (_mm256_set1_ps (1.9875691500E-4f), r, _mm256_set1_ps (1.3981999507E-3f));
    __m256 y1 = _mm256_fmadd_ps (_mm256_set1_ps (4.1665795894E-2f), r, _mm256_set1_ps (1.6666665459E-1f));
    const __m256 y2 = _mm256_add_ps (r, one);
    y = _mm256_fmadd_ps (y, r, _mm256_set1_ps (8.3334519073E-3f));
    y1 = _mm256_fmadd_ps (y1, r, _mm256_set1_ps (5.0000001201E-1f));
    y = _mm256_fmadd_ps (y, r3, y1);
    y = _mm256_fmadd_ps (y, r2, y2);

    // m lies in [-128, 128]; its halves are exponents of normal floats.
    const __m256i e = _mm256_cvttps_epi32 (m);
    const __m256i e1 = _mm256_srai_epi32 (e, 1);
    const __m256i e2 = _mm256_sub_epi32 (e, e1);
    const __m256i bias = _mm256_set1_epi32 (127);
    const __m256 p1 = _mm256_castsi256_ps (_mm256_slli_epi32 (_mm256_add_epi32 (e1, bias), 23));
    const __m256 p2 = _mm256_castsi256_ps (_mm256_slli_epi32 (_mm256_add_epi32 (e2, bias), 23));

    // As Eigen's, this lets +inf through and keeps a NaN argument NaN.
    return _mm256_max_ps (argument, _mm256_mul_ps (_mm256_mul_ps (y, p1), p2));
}

ZARNE_AVX2_FMA inline __m256 sigmoid8 (__m256 v)
{
    const __m256 one = _mm256_set1_ps (1.0f);
    return _mm256_div_ps (one, _mm256_add_ps (exp8 (_mm256_xor_ps (v, _mm256_set1_ps (-0.0f))), one));
}

// Eigen's float tanh (a 13/6 rational approximation of the clamped argument), eight lanes,
// with the clamp Eigen uses when FMA is available.
ZARNE_AVX2_FMA inline __m256 tanh8 (__m256 argument)
{
    const __m256 x = _mm256_max_ps (_mm256_set1_ps (-7.99881172180175781f),
                                    _mm256_min_ps (_mm256_set1_ps (7.99881172180175781f), argument));
    const __m256 magnitude = _mm256_andnot_ps (_mm256_set1_ps (-0.0f), argument);
    const __m256 tiny = _mm256_cmp_ps (magnitude, _mm256_set1_ps (0.0004f), _CMP_LT_OQ);
    const __m256 x2 = _mm256_mul_ps (x, x);

    __m256 p = _mm256_fmadd_ps (x2, _mm256_set1_ps (-2.76076847742355e-16f), _mm256_set1_ps (2.00018790482477e-13f));
    p = _mm256_fmadd_ps (x2, p, _mm256_set1_ps (-8.60467152213735e-11f));
    p = _mm256_fmadd_ps (x2, p, _mm256_set1_ps (5.12229709037114e-08f));
    p = _mm256_fmadd_ps (x2, p, _mm256_set1_ps (1.48572235717979e-05f));
    p = _mm256_fmadd_ps (x2, p, _mm256_set1_ps (6.37261928875436e-04f));
    p = _mm256_fmadd_ps (x2, p, _mm256_set1_ps (4.89352455891786e-03f));
    p = _mm256_mul_ps (x, p);

    __m256 q = _mm256_fmadd_ps (x2, _mm256_set1_ps (1.19825839466702e-06f), _mm256_set1_ps (1.18534705686654e-04f));
    q = _mm256_fmadd_ps (x2, q, _mm256_set1_ps (2.26843463243900e-03f));
    q = _mm256_fmadd_ps (x2, q, _mm256_set1_ps (4.89352518554385e-03f));

    return _mm256_blendv_ps (_mm256_div_ps (p, q), x, tiny);
}
} // namespace zarne::gru_simd
#endif

/**
    One GRU layer with two inputs (an audio sample and a control value) and N hidden
    units, followed by a single dense output unit. Single precision throughout.

    Everything is sized at compile time and lives inside the object, so a forward step
    touches no heap, takes no lock and makes no virtual call: it is safe on the audio
    thread. An instance must only ever be used by one thread at a time.

    The gate blocks follow PyTorch's torch.nn.GRU, so trained weights load unchanged.

    The per-gate members are the weights as loaded. The step itself reads packed copies
    that loadWeights fills: the three recurrent blocks stacked into one column-major
    3N x N matrix, so that a single pass over h computes all three recurrent products,
    with each column's rows in whole SIMD packets. Only the accumulation order inside the
    products differs from one product per gate, which moves results by the last bits.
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
        packedRecurrent.setZero();
        packedInput.setZero();
        packedInputBias.setZero();
        packedRecurrentBias.setZero();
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

        pack();
    }

    /** Clears the hidden state; the weights stay. */
    void reset()
    {
        h.setZero();
    }

    /** One time step: (x0, x1) in, one sample out, computed from the new hidden state. */
    float forward (const Input& x)
    {
        return forward (x (0), x (1));
    }

    float forward (float x0, float x1)
    {
       #if ZARNE_GRU_DISPATCH
        if constexpr (N % 4 == 0)
            if (zarne::gru_simd::useAvx2Fma)
                return forwardAvx2Fma (x0, x1);
       #endif

        Stacked recurrent;
        accumulateRecurrent<0> (recurrent.data());

        // Each sum is formed in the order (input product + input bias) + recurrent product
        // + recurrent bias, as PyTorch's float32 GRU does.
        const Stacked input = (packedInput.col (0) * x0 + packedInput.col (1) * x1) + packedInputBias;

        // Reset and update gates side by side: one activation pass over 2N values.
        Eigen::Array<float, 2 * N, 1> gates = ((input.template head<2 * N>() + recurrent.template head<2 * N>())
                                               + packedRecurrentBias.template head<2 * N>()).array();
        sigmoidOf<2 * N> (gates.data());

        const auto r = gates.template head<N>();
        const auto z = gates.template tail<N>();

        const Eigen::Array<float, N, 1> n = (input.template segment<N> (2 * N).array()
                                             + r * (recurrent.template segment<N> (2 * N)
                                                    + packedRecurrentBias.template segment<N> (2 * N)).array()).tanh();

        // h is read above and only replaced once the new state is complete.
        h = ((ones.array() - z) * n + z * h.array()).matrix();

        return w_o.dot (h) + b_o;
    }

    /** The gate activation, 1 / (exp (-v) + 1), with a true division. */
    static void sigmoidInPlace (Vector& v)
    {
        sigmoidOf<N> (v.data());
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
    using Packet = typename Eigen::internal::packet_traits<float>::type;
    static constexpr int packetSize = Eigen::internal::packet_traits<float>::size;

    // The stacked gate rows (reset, update, candidate), padded with zero rows to whole packets,
    // of eight floats where the AVX2 step may run.
    static constexpr int rowMultiple = ZARNE_GRU_DISPATCH ? std::max (packetSize, 8) : packetSize;
    static constexpr int numRows = (3 * N + rowMultiple - 1) / rowMultiple * rowMultiple;
    static constexpr int numPackets = numRows / packetSize;

    // Rows are taken in blocks of at most twelve packets, so each block's sums stay in
    // registers for the whole pass over h (sixteen vector registers on x86-64).
    static constexpr int numBlocks = (numPackets + 11) / 12;
    static constexpr int packetsPerBlock = (numPackets + numBlocks - 1) / numBlocks;

    using Stacked = Eigen::Matrix<float, numRows, 1>;

    template <int Count>
    static void sigmoidOf (float* values)
    {
        constexpr int numPacketised = ZARNE_GRU_OWN_EXP ? Count / 4 * 4 : 0;

       #if ZARNE_GRU_OWN_EXP
        using namespace Eigen::internal;
        const Packet4f one = pset1<Packet4f> (1.0f);

        for (int i = 0; i < numPacketised; i += 4)
            pstoreu (values + i, pdiv (one, padd (exp4 (pnegate (ploadu<Packet4f> (values + i))), one)));
       #endif

        if constexpr (numPacketised < Count)
        {
            Eigen::Map<Eigen::Array<float, Count - numPacketised, 1>> rest (values + numPacketised);
            rest = 1.0f / ((-rest).exp() + 1.0f);
        }
    }

   #if ZARNE_GRU_OWN_EXP
    /*  Eigen's float exp (Cephes range reduction and polynomial) with a cheaper reduction to
        an integer and a cheaper scaling: without SSE4.1 Eigen emulates its floor and its
        ldexp generically, which makes exp cost more than all three recurrent products
        together. m is x log2(e) rounded to nearest by the conversion itself, and the
        argument is first clamped to [-87.3, 88] so that 2^m is one normal float. Inside
        that range exp is Eigen's but for about one argument in 60 million, one unit in the
        last place apart; beyond it exp is held at the bound (+inf still gives +inf, NaN
        stays NaN). The sigmoid built on it equals Eigen's bit for bit wherever that is a
        normal float, and is another subnormal where Eigen's is one (arguments below -88),
        which processBlock flushes to zero anyway.
    */
    static Eigen::internal::Packet4f exp4 (const Eigen::internal::Packet4f& argument)
    {
        using namespace Eigen::internal;
        const Packet4f one = pset1<Packet4f> (1.0f);

        const Packet4f x = pmax (pmin (argument, pset1<Packet4f> (88.0f)), pset1<Packet4f> (-87.3f));
        const __m128i mi = _mm_cvtps_epi32 (pmul (x, pset1<Packet4f> (1.44269504088896341f)));
        const Packet4f m = _mm_cvtepi32_ps (mi);

        Packet4f r = pmadd (m, pset1<Packet4f> (-0.693359375f), x);
        r = pmadd (m, pset1<Packet4f> (2.12194440e-4f), r);

        const Packet4f r2 = pmul (r, r);
        const Packet4f r3 = pmul (r2, r);

        Packet4f y = pmadd (pset1<Packet4f> (1.9875691500E-4f), r, pset1<Packet4f> (1.3981999507E-3f));
        Packet4f y1 = pmadd (pset1<Packet4f> (4.1665795894E-2f), r, pset1<Packet4f> (1.6666665459E-1f));
        const Packet4f y2 = padd (r, one);
        y = pmadd (y, r, pset1<Packet4f> (8.3334519073E-3f));
        y1 = pmadd (y1, r, pset1<Packet4f> (5.0000001201E-1f));
        y = pmadd (y, r3, y1);
        y = pmadd (y, r2, y2);

        const Packet4f scale = _mm_castsi128_ps (_mm_slli_epi32 (_mm_add_epi32 (mi, _mm_set1_epi32 (127)), 23));
        return pmax (pmul (y, scale), argument);
    }
   #endif

    void pack()
    {
        packedRecurrent.setZero();
        packedInput.setZero();
        packedInputBias.setZero();
        packedRecurrentBias.setZero();

        packedRecurrent.template block<N, N> (0, 0) = W_hr;
        packedRecurrent.template block<N, N> (N, 0) = W_hz;
        packedRecurrent.template block<N, N> (2 * N, 0) = W_hn;
        packedInput.template block<N, 2> (0, 0) = W_ir;
        packedInput.template block<N, 2> (N, 0) = W_iz;
        packedInput.template block<N, 2> (2 * N, 0) = W_in;
        packedInputBias.template segment<N> (0) = b_ir;
        packedInputBias.template segment<N> (N) = b_iz;
        packedInputBias.template segment<N> (2 * N) = b_in;
        packedRecurrentBias.template segment<N> (0) = b_hr;
        packedRecurrentBias.template segment<N> (N) = b_hz;
        packedRecurrentBias.template segment<N> (2 * N) = b_hn;

       #if ZARNE_GRU_DISPATCH
        std::fill (std::begin (packedOutput), std::end (packedOutput), 0.0f);
        std::copy (w_o.data(), w_o.data() + N, packedOutput);
       #endif
    }

    // out[Begin...] = packedRecurrent * h for one block of rows, then the blocks after it.
    template <int Begin>
    EIGEN_STRONG_INLINE void accumulateRecurrent (float* out) const
    {
        if constexpr (Begin < numRows)
        {
            using namespace Eigen::internal;
            constexpr int packets = std::min (packetsPerBlock, (numRows - Begin) / packetSize);

            // Every column starts on a packet boundary: Eigen aligns the matrix and numRows
            // is a whole number of packets.
            const float* column = packedRecurrent.data() + Begin;
            Packet sum[packets];
            Packet hj = pset1<Packet> (h (0));

            for (int k = 0; k < packets; ++k)
                sum[k] = pmul (pload<Packet> (column + k * packetSize), hj);

            for (int j = 1; j < N; ++j)
            {
                column += numRows;
                hj = pset1<Packet> (h (j));

                for (int k = 0; k < packets; ++k)
                    sum[k] = pmadd (pload<Packet> (column + k * packetSize), hj, sum[k]);
            }

            for (int k = 0; k < packets; ++k)
                pstore (out + Begin + k * packetSize, sum[k]);

            accumulateRecurrent<Begin + packets * packetSize> (out);
        }
    }

   #if ZARNE_GRU_DISPATCH
    static constexpr int paddedN = (N + 7) / 8 * 8;
    static constexpr int recurrentPacketsPerBlock = (numRows / 8 + ((numRows / 8 + 11) / 12) - 1) / ((numRows / 8 + 11) / 12);

    template <int Begin>
    ZARNE_AVX2_FMA void accumulateRecurrentAvx2Fma (float* out) const
    {
        if constexpr (Begin < numRows)
        {
            constexpr int packets = std::min (recurrentPacketsPerBlock, (numRows - Begin) / 8);
            const float* column = packedRecurrent.data() + Begin;
            __m256 sum[packets];
            __m256 hj = _mm256_set1_ps (h (0));

            for (int k = 0; k < packets; ++k)
                sum[k] = _mm256_mul_ps (_mm256_loadu_ps (column + 8 * k), hj);

            for (int j = 1; j < N; ++j)
            {
                column += numRows;
                hj = _mm256_set1_ps (h (j));

                for (int k = 0; k < packets; ++k)
                    sum[k] = _mm256_fmadd_ps (_mm256_loadu_ps (column + 8 * k), hj, sum[k]);
            }

            for (int k = 0; k < packets; ++k)
                _mm256_storeu_ps (out + Begin + 8 * k, sum[k]);

            accumulateRecurrentAvx2Fma<Begin + packets * 8> (out);
        }
    }

    // The same step as the portable one, eight lanes at a time. Lanes past N in the last
    // packet of a gate hold values of the next gate or of zero rows; they are computed and
    // never stored into h.
    ZARNE_AVX2_FMA float forwardAvx2Fma (float x0, float x1)
    {
        using namespace zarne::gru_simd;
        alignas (32) float recurrent[numRows];
        alignas (32) float input[numRows];
        alignas (32) float candidate[paddedN];
        alignas (32) float state[paddedN] {};

        accumulateRecurrentAvx2Fma<0> (recurrent);

        const __m256 v0 = _mm256_set1_ps (x0);
        const __m256 v1 = _mm256_set1_ps (x1);

        for (int i = 0; i < numRows; i += 8)
        {
            const __m256 product = _mm256_add_ps (_mm256_mul_ps (_mm256_loadu_ps (packedInput.data() + i), v0),
                                                  _mm256_mul_ps (_mm256_loadu_ps (packedInput.data() + numRows + i), v1));
            _mm256_store_ps (input + i, _mm256_add_ps (product, _mm256_loadu_ps (packedInputBias.data() + i)));
        }

        // Reset and update gates, in place of their input terms; 2N is a whole number of packets.
        for (int i = 0; i < 2 * N; i += 8)
        {
            const __m256 a = _mm256_add_ps (_mm256_add_ps (_mm256_load_ps (input + i), _mm256_load_ps (recurrent + i)),
                                            _mm256_loadu_ps (packedRecurrentBias.data() + i));
            _mm256_store_ps (input + i, sigmoid8 (a));
        }

        for (int i = 0; i < paddedN; i += 8)
        {
            const __m256 r = _mm256_loadu_ps (input + i);
            const __m256 recurrentTerm = _mm256_add_ps (_mm256_load_ps (recurrent + 2 * N + i),
                                                        _mm256_loadu_ps (packedRecurrentBias.data() + 2 * N + i));
            const __m256 a = _mm256_add_ps (_mm256_load_ps (input + 2 * N + i), _mm256_mul_ps (r, recurrentTerm));
            _mm256_store_ps (candidate + i, tanh8 (a));
        }

        std::copy (h.data(), h.data() + N, state);
        __m256 output = _mm256_setzero_ps();

        const __m256 lanes = _mm256_setr_ps (0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f);

        for (int i = 0; i < paddedN; i += 8)
        {
            const __m256 z = _mm256_loadu_ps (input + N + i);
            __m256 next = _mm256_add_ps (_mm256_mul_ps (_mm256_sub_ps (_mm256_set1_ps (1.0f), z), _mm256_load_ps (candidate + i)),
                                         _mm256_mul_ps (z, _mm256_load_ps (state + i)));

            // Lanes past N took their z from the candidate's input terms, which may be infinite:
            // zero them, or an inf times a zero weight would turn the output into NaN.
            if (i + 8 > N)
                next = _mm256_and_ps (next, _mm256_cmp_ps (lanes, _mm256_set1_ps ((float) (N - i)), _CMP_LT_OQ));

            _mm256_store_ps (state + i, next);
            output = _mm256_add_ps (output, _mm256_mul_ps (_mm256_loadu_ps (packedOutput + i), next));
        }

        std::copy (state, state + N, h.data());

        const __m128 half = _mm_add_ps (_mm256_castps256_ps128 (output), _mm256_extractf128_ps (output, 1));
        const __m128 pair = _mm_add_ps (half, _mm_movehl_ps (half, half));
        return _mm_cvtss_f32 (_mm_add_ss (pair, _mm_shuffle_ps (pair, pair, 1))) + b_o;
    }

    float packedOutput[paddedN] {};
   #endif

    Eigen::Matrix<float, numRows, N> packedRecurrent;
    Eigen::Matrix<float, numRows, 2> packedInput;
    Stacked packedInputBias;
    Stacked packedRecurrentBias;
};

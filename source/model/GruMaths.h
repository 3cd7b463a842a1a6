#pragma once

#include <Eigen/Dense>

#include <algorithm>

// Every build of the step works on the same objects, so their layout must not follow the
// instruction set a file is compiled for (the model library's target sets these).
static_assert (EIGEN_MAX_STATIC_ALIGN_BYTES == 16 && EIGEN_MAX_ALIGN_BYTES == 16,
               "build with EIGEN_MAX_ALIGN_BYTES=16 and EIGEN_MAX_STATIC_ALIGN_BYTES=16");

#if defined(EIGEN_VECTORIZE_SSE2) && ! defined(EIGEN_VECTORIZE_SSE4_1)
 #include <emmintrin.h>
 #define ZARNE_MATHS_OWN_EXP 1
#else
 #define ZARNE_MATHS_OWN_EXP 0
#endif

// The maths below compiles to different code for each instruction set, so each gets a
// namespace of its own: a step instantiated with AVX2's maths is another function than the
// portable one, and the linker can never swap one for the other.
#if defined(EIGEN_VECTORIZE_AVX512)
 #define ZARNE_MATHS_TARGET avx512
#elif defined(EIGEN_VECTORIZE_AVX2) && defined(EIGEN_VECTORIZE_FMA)
 #define ZARNE_MATHS_TARGET avx2_fma
#elif defined(EIGEN_VECTORIZE_AVX)
 #define ZARNE_MATHS_TARGET avx
#elif defined(EIGEN_VECTORIZE_SSE4_1)
 #define ZARNE_MATHS_TARGET sse4_1
#elif defined(EIGEN_VECTORIZE_SSE2)
 #define ZARNE_MATHS_TARGET sse2
#else
 #define ZARNE_MATHS_TARGET generic
#endif

// The hot loops must not depend on -O3's inlining and unrolling.
#if defined(__GNUC__)
 #define ZARNE_MATHS_INLINE inline __attribute__ ((always_inline))
 #define ZARNE_MATHS_UNROLL _Pragma ("GCC unroll 16")
#else
 #define ZARNE_MATHS_INLINE EIGEN_STRONG_INLINE
 #define ZARNE_MATHS_UNROLL
#endif

namespace zarne
{
inline namespace ZARNE_MATHS_TARGET
{
#if ZARNE_MATHS_OWN_EXP
/*  Eigen's float exp (Cephes range reduction and polynomial) with a cheaper reduction to an
    integer and a cheaper scaling: without SSE4.1 Eigen emulates its floor and its ldexp,
    which makes exp cost more than all three recurrent products together. m is x log2(e)
    rounded to nearest by the conversion itself, and the argument is first clamped to
    [-87.3, 88] so that 2^m is one normal float. Inside that range the result is Eigen's but
    for about one argument in 60 million, one unit in the last place apart; beyond it exp is
    held at the bound (+inf still gives +inf, NaN stays NaN). The sigmoid built on it is
    another subnormal where Eigen's is one (arguments below -88), which processBlock flushes
    to zero anyway.
*/
ZARNE_MATHS_INLINE Eigen::internal::Packet4f exp4 (const Eigen::internal::Packet4f& argument)
{
    using namespace Eigen::internal;
    using Packet = Packet4f;
    const Packet one = pset1<Packet> (1.0f);

    const Packet x = pmax (pmin (argument, pset1<Packet> (88.0f)), pset1<Packet> (-87.3f));
    const __m128i mi = _mm_cvtps_epi32 (pmul (x, pset1<Packet> (1.44269504088896341f)));
    const Packet m = _mm_cvtepi32_ps (mi);

    Packet r = pmadd (m, pset1<Packet> (-0.693359375f), x);
    r = pmadd (m, pset1<Packet> (2.12194440e-4f), r);

    const Packet r2 = pmul (r, r);
    const Packet r3 = pmul (r2, r);

    Packet y = pmadd (pset1<Packet> (1.9875691500E-4f), r, pset1<Packet> (1.3981999507E-3f));
    Packet y1 = pmadd (pset1<Packet> (4.1665795894E-2f), r, pset1<Packet> (1.6666665459E-1f));
    const Packet y2 = padd (r, one);
    y = pmadd (y, r, pset1<Packet> (8.3334519073E-3f));
    y1 = pmadd (y1, r, pset1<Packet> (5.0000001201E-1f));
    y = pmadd (y, r3, y1);
    y = pmadd (y, r2, y2);

    const Packet scale = _mm_castsi128_ps (_mm_slli_epi32 (_mm_add_epi32 (mi, _mm_set1_epi32 (127)), 23));
    return pmax (pmul (y, scale), argument);
}
#endif

/*  The element-wise functions, as Eigen functors of this namespace: every Eigen routine that
    evaluates them is then instantiated for this instruction set alone, even where the
    compiler leaves it out of line. A single value goes through the narrowest packet, so it
    gets exactly what it would get as one lane of a wider one.
*/
template <typename Function>
struct ElementWise
{
    template <typename Packet>
    ZARNE_MATHS_INLINE Packet packetOp (const Packet& x) const
    {
        return Function::template of<Packet> (x);
    }

    ZARNE_MATHS_INLINE float operator() (float x) const
    {
        using Narrowest = Eigen::internal::packet_traits<float>::half;
        return Eigen::internal::pfirst (packetOp (Eigen::internal::pset1<Narrowest> (x)));
    }
};

struct ExpFunction
{
    template <typename Packet>
    static ZARNE_MATHS_INLINE Packet of (const Packet& x)
    {
       #if ZARNE_MATHS_OWN_EXP
        // Without SSE4.1 there is no wider packet of floats than these four.
        if constexpr (Eigen::internal::unpacket_traits<Packet>::size == 4)
            return exp4 (x);
        else
       #endif
            return Eigen::internal::pexp (x);
    }
};

struct TanhFunction
{
    template <typename Packet>
    static ZARNE_MATHS_INLINE Packet of (const Packet& x)
    {
        return Eigen::internal::ptanh (x);
    }
};

struct SigmoidFunction
{
    // v negated, exp applied, 1 added, and 1 divided by the sum: a true division.
    template <typename Packet>
    static ZARNE_MATHS_INLINE Packet of (const Packet& v)
    {
        using namespace Eigen::internal;
        const Packet one = pset1<Packet> (1.0f);
        return pdiv (one, padd (ExpFunction::of (pnegate (v)), one));
    }
};

/**
    The arithmetic of the model step, apart from the step itself: the product of a stacked
    weight matrix with the state, and the element-wise exp, tanh and gate sigmoid, all of
    Eigen's accuracy.
*/
struct GruMaths
{
    template <typename Derived>
    static ZARNE_MATHS_INLINE auto exp (const Eigen::ArrayBase<Derived>& x)
    {
        return x.unaryExpr (ElementWise<ExpFunction>());
    }

    template <typename Derived>
    static ZARNE_MATHS_INLINE auto tanh (const Eigen::ArrayBase<Derived>& x)
    {
        return x.unaryExpr (ElementWise<TanhFunction>());
    }

    /** 1 / (exp (-v) + 1), with a true division. */
    template <typename Derived>
    static ZARNE_MATHS_INLINE auto sigmoid (const Eigen::ArrayBase<Derived>& v)
    {
        return v.unaryExpr (ElementWise<SigmoidFunction>());
    }

    /** out = m v for a column-major matrix whose row count is a whole number of packets.

        One sweep over the columns per block of rows, with each block's sums in registers
        for the whole sweep: Eigen's general product reloads them for every few columns.
    */
    template <int Rows, int Columns, int Options>
    static ZARNE_MATHS_INLINE void multiply (const Eigen::Matrix<float, Rows, Columns, Options>& m,
                                             const Eigen::Matrix<float, Columns, 1>& v,
                                             Eigen::Matrix<float, Rows, 1>& out)
    {
        static_assert (! (Options & Eigen::RowMajor), "the sweep reads whole columns");
        static_assert (Rows % packetSize == 0, "the rows must fill whole packets");
        multiplyRows<0, Rows, Columns> (m.data(), v.data(), out.data());
    }

private:
    using Packet = Eigen::internal::packet_traits<float>::type;
    static constexpr int packetSize = Eigen::internal::packet_traits<float>::size;

    // x86-64 has sixteen vector registers: twelve sums leave room for a column and the state.
    static constexpr int maxPacketsPerBlock = 12;

    template <int Begin, int Rows, int Columns>
    static ZARNE_MATHS_INLINE void multiplyRows (const float* m, const float* v, float* out)
    {
        if constexpr (Begin < Rows)
        {
            using namespace Eigen::internal;
            constexpr int numPackets = Rows / packetSize;
            constexpr int numBlocks = (numPackets + maxPacketsPerBlock - 1) / maxPacketsPerBlock;
            constexpr int packetsPerBlock = (numPackets + numBlocks - 1) / numBlocks;
            constexpr int packets = std::min (packetsPerBlock, (Rows - Begin) / packetSize);

            const float* column = m + Begin;
            Packet sum[packets];
            Packet vj = pset1<Packet> (v[0]);

            ZARNE_MATHS_UNROLL
            for (int k = 0; k < packets; ++k)
                sum[k] = pmul (ploadu<Packet> (column + k * packetSize), vj);

            for (int j = 1; j < Columns; ++j)
            {
                column += Rows;
                vj = pset1<Packet> (v[j]);

                ZARNE_MATHS_UNROLL
                for (int k = 0; k < packets; ++k)
                    sum[k] = pmadd (ploadu<Packet> (column + k * packetSize), vj, sum[k]);
            }

            ZARNE_MATHS_UNROLL
            for (int k = 0; k < packets; ++k)
                pstoreu (out + Begin + k * packetSize, sum[k]);

            multiplyRows<Begin + packets * packetSize, Rows, Columns> (m, v, out);
        }
    }
};
} // namespace ZARNE_MATHS_TARGET
} // namespace zarne

namespace Eigen::internal
{
template <typename Function>
struct functor_traits<zarne::ZARNE_MATHS_TARGET::ElementWise<Function>>
{
    enum { Cost = 30 * NumTraits<float>::MulCost, PacketAccess = packet_traits<float>::Vectorizable };
};
} // namespace Eigen::internal

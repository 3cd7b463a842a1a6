// Runs the model tests on GruModel's portable step. Where the processor has AVX2 and FMA
// the model picks its AVX2 step at run time, so the plain test run never reaches this one.

#include "GruModel.h"

#include <gtest/gtest.h>

int main (int argc, char** argv)
{
#if ZARNE_GRU_DISPATCH
    zarne::gru_simd::useAvx2Fma = false;
#endif

    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}

#pragma once

#include "GruModel.h"

#include <vector>

namespace zarne
{
/**
    The model steps that the processor runs, compiled once for each instruction set the
    program carries (ModelKernel.cpp). Each build is its own set of functions: none shares
    code with another, and nothing decides between them while a step runs.
*/
struct ModelKernel
{
    const char* name; // "x86-64", "x86-64-v3", or "portable" off x86-64
    float (*gainStep) (GruModel<32>& model, float x0, float x1);
    float (*trebleStep) (GruModel<12>& model, float x0, float x1);

    template <int N>
    float step (GruModel<N>& model, float x0, float x1) const
    {
        static_assert (N == 32 || N == 12, "the kernels carry the two sizes the processor uses");

        if constexpr (N == 32)
            return gainStep (model, x0, x1);
        else
            return trebleStep (model, x0, x1);
    }
};

/** The builds of the step that this processor can run, the portable one first and the
    fastest last. Worked out on the first call; later calls only read it. */
const std::vector<const ModelKernel*>& runnableModelKernels();

/** The fastest build this processor can run. */
const ModelKernel& selectModelKernel();
} // namespace zarne

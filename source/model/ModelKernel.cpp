// Compiled once for each instruction set, with ZARNE_KERNEL_NAMESPACE and ZARNE_KERNEL_NAME
// given by the build. Everything this file instantiates is either in that namespace, takes
// the maths type of this instruction set, or is inlined into the two entry points, so no
// function compiled here can stand in for another build's at link time.

#include "ModelKernels.h"

namespace zarne::kernels::ZARNE_KERNEL_NAMESPACE
{
namespace
{
template <int N>
#if defined(__GNUC__)
__attribute__ ((flatten))
#endif
float stepOf (GruModel<N>& model, float x0, float x1)
{
    return model.template step<GruMaths> (x0, x1);
}
} // namespace

extern const ModelKernel kernel;
const ModelKernel kernel { ZARNE_KERNEL_NAME, &stepOf<32>, &stepOf<12> };
} // namespace zarne::kernels::ZARNE_KERNEL_NAMESPACE

#include "ModelKernels.h"

// Which builds of ModelKernel.cpp this program carries is the build's choice.
#if ZARNE_KERNELS_X86_64
namespace zarne::kernels::x86_64 { extern const ModelKernel kernel; }
namespace zarne::kernels::x86_64_v3 { extern const ModelKernel kernel; }
#else
namespace zarne::kernels::portable { extern const ModelKernel kernel; }
#endif

namespace zarne
{
#if ZARNE_KERNELS_X86_64
namespace
{
// The run-time library's check includes the operating system's support for the AVX registers.
bool supportsX86_64_v3()
{
    __builtin_cpu_init();

   #if defined(__clang__)
    // Clang 14 knows no levels, only features: these are the ones the compiler uses. Every
    // processor with them has the level's others (F16C, LZCNT, MOVBE) too.
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma")
        && __builtin_cpu_supports ("bmi") && __builtin_cpu_supports ("bmi2");
   #else
    return __builtin_cpu_supports ("x86-64-v3");
   #endif
}
} // namespace
#endif

const std::vector<const ModelKernel*>& runnableModelKernels()
{
    static const std::vector<const ModelKernel*> kernels = []
    {
       #if ZARNE_KERNELS_X86_64
        std::vector<const ModelKernel*> found { &kernels::x86_64::kernel };

        if (supportsX86_64_v3())
            found.push_back (&kernels::x86_64_v3::kernel);

        return found;
       #else
        return std::vector<const ModelKernel*> { &kernels::portable::kernel };
       #endif
    }();

    return kernels;
}

const ModelKernel& selectModelKernel()
{
    static const ModelKernel& fastest = *runnableModelKernels().back();
    return fastest;
}
} // namespace zarne

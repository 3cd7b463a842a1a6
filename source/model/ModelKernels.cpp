#include "ModelKernels.h"

// Which builds of ModelKernel.cpp this program carries is the build's choice.
#if ZARNE_KERNELS_X86_64
namespace zarne::kernels::x86_64 { extern const ModelKernel kernel; }
#if ZARNE_KERNELS_X86_64_V3
namespace zarne::kernels::x86_64_v3 { extern const ModelKernel kernel; }
#endif
#else
namespace zarne::kernels::portable { extern const ModelKernel kernel; }
#endif

namespace zarne
{
const std::vector<const ModelKernel*>& runnableModelKernels()
{
    static const std::vector<const ModelKernel*> kernels = []
    {
       #if ZARNE_KERNELS_X86_64
        std::vector<const ModelKernel*> found { &kernels::x86_64::kernel };

       #if ZARNE_KERNELS_X86_64_V3
        // libgcc's check includes the operating system's support for the AVX registers.
        __builtin_cpu_init();

        if (__builtin_cpu_supports ("x86-64-v3"))
            found.push_back (&kernels::x86_64_v3::kernel);
       #endif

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

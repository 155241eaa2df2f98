// The capture kernels' AVX code: this file alone is compiled for AVX, and it runs only where the
// processor has it and the engine allows it. Eight lanes of the very operations the baseline
// code does four at a time, so both give the same bits.
#include "../dsp/native/SimdSwitch.h"

#include <cstddef>

#if KESTRUN_X86_SIMD

#if ! defined(__AVX__)
#error "CMake compiles this file with -mavx"
#endif

#include "CaptureKernelBody.h"

namespace CaptureKernelsAvx
{
    void multiply (const float* packed, const float* bias, bool biasAfterAdd, size_t rows, size_t columns, size_t groupColumns, const float* const* in, const float* const* add, float* const* out, size_t paddedSamples) noexcept
    {
        // Sixteen registers of eight lanes: four rows by sixteen samples of sums (by eight with
        // partial sums), the inputs and a weight.
        CaptureKernelBody::multiply<CaptureKernelBody::Float8, 2, 1> (packed, bias, biasAfterAdd, rows, columns, groupColumns, in, add, out, paddedSamples);
    }
}

#endif

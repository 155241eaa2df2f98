// The capture kernels' AVX-512 code: this file alone is compiled for AVX-512, and it runs only where
// the processor has it and the engine allows it. Sixteen lanes of the very operations the
// baseline code does four at a time, so both give the same bits.
#include "../dsp/native/SimdSwitch.h"

#include <cstddef>

#if KESTRUN_X86_SIMD

#if ! defined(__AVX512F__)
#error "CMake compiles this file with -mavx512f"
#endif

#include "CaptureKernelBody.h"

namespace CaptureKernelsAvx512
{
    void multiply (const float* packed, const float* bias, bool biasAfterAdd, size_t rows, size_t columns, size_t groupColumns, const float* const* in, const float* const* add, float* const* out, size_t paddedSamples) noexcept
    {
        // Thirty-two registers of sixteen lanes: four rows by sixty-four samples of sums (by
        // thirty-two with partial sums), the inputs and a weight.
        CaptureKernelBody::multiply<CaptureKernelBody::Float16, 4, 2> (packed, bias, biasAfterAdd, rows, columns, groupColumns, in, add, out, paddedSamples);
    }
}

#endif

// The capture kernels' portable and x86-baseline code, and the choice of set at each call.

// Every function here taking or returning eight-lane vectors is inlined, so the baseline code's
// way of passing them never meets the AVX code's.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "CaptureKernels.h"

#include "../dsp/native/SimdLevel.h"
#include "../dsp/native/SimdSwitch.h"
#include "CaptureKernelBody.h"

#if KESTRUN_X86_SIMD
#include "../dsp/native/ShaperLanes.h"

#include <immintrin.h>
#endif

#include <cmath>

namespace CaptureKernelsAvx
{
    void multiply (const float* packed, const float* bias, bool biasAfterAdd, size_t rows, size_t columns, size_t groupColumns, const float* const* in, const float* const* add, float* const* out, size_t paddedSamples) noexcept;
}

namespace CaptureKernelsAvx512
{
    void multiply (const float* packed, const float* bias, bool biasAfterAdd, size_t rows, size_t columns, size_t groupColumns, const float* const* in, const float* const* add, float* const* out, size_t paddedSamples) noexcept;
}

// The packed store rounds the rows up to a multiple of four and starts zeroed, so a last, partial
// group of rows multiplies zero weights. For example, 6 rows by 3 columns give 8 × 3 = 24 floats.
// A groupColumns of 0 becomes all the columns, which is one group.
CaptureKernels::Matrix::Matrix (size_t rows, size_t columns, const std::vector<float>& weights, const std::vector<float>& biasValues, size_t columnsPerGroup)
    : numRows (rows), numColumns (columns), groupColumns (columnsPerGroup == 0 ? columns : columnsPerGroup), packed (((rows + 3) / 4) * 4 * columns, 0.0f), bias (biasValues)
{
    // Weight (row, column) goes to its four-row block, then to column × 4 + row % 4, so each
    // column's four weights sit together for the kernel's `weights += 4`. For example, row 5,
    // column 2 of 3 columns lands at 12 + 8 + 1 = 21.
    for (size_t row = 0; row < rows; ++row)
        for (size_t column = 0; column < columns; ++column)
            packed[(row / 4) * 4 * columns + column * 4 + row % 4] = weights[row * columns + column];
}

void CaptureKernels::multiply (const Matrix& matrix, const float* const* in, const float* const* add, float* const* out, size_t paddedSamples, bool biasAfterAdd) noexcept
{
    const auto* packed = matrix.packedWeights();
    const auto* bias = matrix.biasOrNull();

#if KESTRUN_X86_SIMD
    // The widest allowed set is tried first, and each branch returns, so exactly one
    // implementation runs per call.
    if (SimdLevel::allows (SimdLevel::Set::avx512))
    {
        CaptureKernelsAvx512::multiply (packed, bias, biasAfterAdd, matrix.rows(), matrix.columns(), matrix.columnsPerGroup(), in, add, out, paddedSamples);
        return;
    }

    if (SimdLevel::allows (SimdLevel::Set::avx))
    {
        CaptureKernelsAvx::multiply (packed, bias, biasAfterAdd, matrix.rows(), matrix.columns(), matrix.columnsPerGroup(), in, add, out, paddedSamples);
        return;
    }
#endif

    // Sixteen registers of four lanes: one vector of eight per row keeps every sum in them.
    CaptureKernelBody::multiply<CaptureKernelBody::Float8, 1, 1> (packed, bias, biasAfterAdd, matrix.rows(), matrix.columns(), matrix.columnsPerGroup(), in, add, out, paddedSamples);
}

// The tanh falls back from AVX-512 to AVX2, not to AVX as the multiply does.
void CaptureKernels::tanhInPlace (float* values, size_t paddedSamples) noexcept
{
#if KESTRUN_X86_SIMD
    if (SimdLevel::allows (SimdLevel::Set::avx512))
    {
        ShapersAvx512::tanhOfChunk (values, paddedSamples);
        return;
    }

    if (SimdLevel::allows (SimdLevel::Set::avx2))
    {
        ShapersAvx2::tanhOfChunk (values, paddedSamples);
        return;
    }

    using namespace ShaperLanes;

    // Four samples at a time, which divides the padded length of a multiple of eight exactly.
    for (size_t i = 0; i < paddedSamples; i += 4)
    {
        const auto x = load<Float4> (values + i);
        // Clearing the sign bit gives |x|. Only when all four lanes are at most smallLimit is
        // tanhOf<true> used; otherwise the general tanhOf<false> handles the group.
        const auto small = _mm_cmple_ps (_mm_andnot_ps (_mm_set1_ps (-0.0f), (__m128) x), _mm_set1_ps (smallLimit));
        store (values + i, _mm_movemask_ps (small) == 0xf ? tanhOf<true> (x) : tanhOf<false> (x));
    }
#else
    // Without x86 SIMD, the C library's tanh runs once per sample.
    for (size_t i = 0; i < paddedSamples; ++i)
        values[i] = std::tanh (values[i]);
#endif
}

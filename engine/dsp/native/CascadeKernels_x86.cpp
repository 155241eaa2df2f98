// ToneFilter's cascades of two channels in the lanes of one SSE2 register.
#include "CascadeKernels.h"

#if KESTRUN_X86_SIMD

#include <immintrin.h>

namespace
{
    inline __m128 pair (float left, float right) noexcept
    {
        return _mm_unpacklo_ps (_mm_set_ss (left), _mm_set_ss (right));
    }

    // The right channel's lane moved to the bottom.
    inline __m128 upper (__m128 v) noexcept
    {
        return _mm_shuffle_ps (v, v, _MM_SHUFFLE (1, 1, 1, 1));
    }
}

size_t CascadeKernels::processPair (const float (*leftCoefficients)[5], const float (*rightCoefficients)[5], float (*leftStates)[2], float (*rightStates)[2], float* left, float* right, size_t numSamples) noexcept
{
    __m128 c[numFilters][5], v[numFilters][2];

    for (size_t f = 0; f < numFilters; ++f)
    {
        for (size_t k = 0; k < 5; ++k)
            c[f][k] = pair (leftCoefficients[f][k], rightCoefficients[f][k]);
        for (size_t k = 0; k < 2; ++k)
            v[f][k] = pair (leftStates[f][k], rightStates[f][k]);
    }

    for (size_t i = 0; i < numSamples; ++i)
    {
        auto in = pair (left[i], right[i]);

        // IIRFilter's step, in its order of operations.
        for (size_t f = 0; f < numFilters; ++f)
        {
            const auto out = _mm_add_ps (_mm_mul_ps (c[f][0], in), v[f][0]);
            v[f][0] = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (c[f][1], in), _mm_mul_ps (c[f][3], out)), v[f][1]);
            v[f][1] = _mm_sub_ps (_mm_mul_ps (c[f][2], in), _mm_mul_ps (c[f][4], out));
            in = out;
        }

        _mm_store_ss (left + i, in);
        _mm_store_ss (right + i, upper (in));
    }

    for (size_t f = 0; f < numFilters; ++f)
    {
        for (size_t k = 0; k < 2; ++k)
        {
            leftStates[f][k] = _mm_cvtss_f32 (v[f][k]);
            rightStates[f][k] = _mm_cvtss_f32 (upper (v[f][k]));
        }
    }

    return numSamples;
}

#endif

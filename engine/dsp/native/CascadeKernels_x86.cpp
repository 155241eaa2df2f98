// ToneFilter's cascades of two channels in the lanes of one SSE2 register.
#include "CascadeKernels.h"

#if KESTRUN_X86_SIMD

#include "FilterLanes.h"

using FilterLanes::pair;
using FilterLanes::upper;

// There is no runtime check, so whenever KESTRUN_X86_SIMD is set this path runs every sample.
size_t CascadeKernels::processPair (const float (*leftCoefficients)[5], const float (*rightCoefficients)[5], float (*leftStates)[2], float (*rightStates)[2], float* left, float* right, size_t numSamples) noexcept
{
    __m128 c[numFilters][5], v[numFilters][2];

    for (size_t f = 0; f < numFilters; ++f)
    {
        // Each channel's own coefficients and states are paired into one register, left first.
        for (size_t k = 0; k < 5; ++k)
            c[f][k] = pair (leftCoefficients[f][k], rightCoefficients[f][k]);
        for (size_t k = 0; k < 2; ++k)
            v[f][k] = pair (leftStates[f][k], rightStates[f][k]);
    }

    for (size_t i = 0; i < numSamples; ++i)
    {
        auto in = pair (left[i], right[i]);

        // The filters run in array order, the same order as the scalar cascade.
        for (size_t f = 0; f < numFilters; ++f)
            in = FilterLanes::biquad (in, c[f], v[f]);

        // The left value is stored from the lowest lane, and upper brings the right value there.
        _mm_store_ss (left + i, in);
        _mm_store_ss (right + i, upper (in));
    }

    // Writing the states back lets later blocks continue each filter from where this one ended.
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

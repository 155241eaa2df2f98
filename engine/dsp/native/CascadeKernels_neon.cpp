// ToneFilter's cascades of two channels in the two lanes of a NEON register.
#include "CascadeKernels.h"

#if KESTRUN_NEON_SIMD

#include "FilterLanesNeon.h"
#include "SimdLevel.h"

using FilterLanesNeon::pair;

size_t CascadeKernels::processPair (const float (*leftCoefficients)[5], const float (*rightCoefficients)[5], float (*leftStates)[2], float (*rightStates)[2], float* left, float* right, size_t numSamples) noexcept
{
    // Returning 0 when NEON is not allowed leaves all the samples to the scalar code.
    if (! SimdLevel::allows (SimdLevel::Set::neon))
        return 0;

    float32x2_t c[numFilters][5], v[numFilters][2];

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

        // The filters run in array order, the same order as the scalar cascade.
        for (size_t f = 0; f < numFilters; ++f)
            in = FilterLanesNeon::biquad (in, c[f], v[f]);

        left[i] = vget_lane_f32 (in, 0);
        right[i] = vget_lane_f32 (in, 1);
    }

    // Writing the states back lets later blocks continue each filter from where this one ended.
    for (size_t f = 0; f < numFilters; ++f)
    {
        for (size_t k = 0; k < 2; ++k)
        {
            leftStates[f][k] = vget_lane_f32 (v[f][k], 0);
            rightStates[f][k] = vget_lane_f32 (v[f][k], 1);
        }
    }

    return numSamples;
}

#endif

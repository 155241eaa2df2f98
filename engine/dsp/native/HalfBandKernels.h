#pragma once

#include "SimdSwitch.h"

#include <cstddef>

/** The vector part of HalfBandStage's filter: output[i] = sum over m of (history[i + m] +
    history[i + 2n + 1 - m]) * taps[m], summed from m = 0 up, with each lane's multiplies and adds
    in the scalar loop's order. Computes the outputs from the first on that whole vectors cover
    and returns the first one left to the scalar loop; without vector code, none.
*/
namespace HalfBandKernels
{
#if KESTRUN_X86_SIMD || KESTRUN_NEON_SIMD
    size_t filter (const float* taps, size_t numTaps, const float* history, float* output, size_t numOutputs) noexcept;
#else
    inline size_t filter (const float*, size_t, const float*, float*, size_t) noexcept
    {
        return 0;
    }
#endif
}

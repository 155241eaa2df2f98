// The half-band filters' sums on 64-bit ARM: eight outputs in two NEON registers.
#include "HalfBandKernels.h"

#if KESTRUN_NEON_SIMD

#include "SimdLevel.h"

#include <arm_neon.h>

// Separate multiplies and adds, as the scalar loop rounds: no fused multiply-add.
size_t HalfBandKernels::filter (const float* taps, size_t numTaps, const float* history, float* output, size_t numOutputs) noexcept
{
    if (! SimdLevel::allows (SimdLevel::Set::neon))
        return 0;

    const auto newest = 2 * numTaps - 1;
    size_t i = 0;

    for (; i + 8 <= numOutputs; i += 8)
    {
        auto sum0 = vdupq_n_f32 (0.0f), sum1 = vdupq_n_f32 (0.0f);

        for (size_t m = 0; m < numTaps; ++m)
        {
            const auto tap = vdupq_n_f32 (taps[m]);
            const auto* older = history + i + m;
            const auto* newer = history + i + newest - m;
            sum0 = vaddq_f32 (sum0, vmulq_f32 (vaddq_f32 (vld1q_f32 (older), vld1q_f32 (newer)), tap));
            sum1 = vaddq_f32 (sum1, vmulq_f32 (vaddq_f32 (vld1q_f32 (older + 4), vld1q_f32 (newer + 4)), tap));
        }

        vst1q_f32 (output + i, sum0);
        vst1q_f32 (output + i + 4, sum1);
    }

    return i;
}

#endif

// The convolution's spectral sums on 64-bit ARM: tiles of sixteen bins in four NEON registers,
// and the newest segment four bins at a time.
#include "ConvolutionKernels.h"

#if KESTRUN_NEON_SIMD

#include "SimdLevel.h"

#include <arm_neon.h>

// Each lane adds its bin's products in the scalar code's order, with separate multiplies and
// adds: no fused multiply-add. A tile's sums stay in registers while all segments are added.
size_t ConvolutionKernels::accumulateOlder (float* sum, const SegmentWalk& walk, size_t half) noexcept
{
    if (! SimdLevel::allows (SimdLevel::Set::neon))
        return 0;

    constexpr size_t tile = 16;
    size_t bin = 0;

    for (; bin + tile <= half; bin += tile)
    {
        float32x4_t re[4], im[4];

        for (size_t v = 0; v < 4; ++v)
            re[v] = im[v] = vdupq_n_f32 (0.0f);

        walk.forEachOlder ([&] (const float* x, const float* h) {
            for (size_t v = 0; v < 4; ++v)
            {
                const auto offset = bin + 4 * v;
                const auto xr = vld1q_f32 (x + offset), xi = vld1q_f32 (x + half + offset);
                const auto hr = vld1q_f32 (h + offset), hi = vld1q_f32 (h + half + offset);
                re[v] = vsubq_f32 (vaddq_f32 (re[v], vmulq_f32 (xr, hr)), vmulq_f32 (xi, hi));
                im[v] = vaddq_f32 (vaddq_f32 (im[v], vmulq_f32 (xr, hi)), vmulq_f32 (xi, hr));
            }
        });

        for (size_t v = 0; v < 4; ++v)
        {
            vst1q_f32 (sum + bin + 4 * v, re[v]);
            vst1q_f32 (sum + half + bin + 4 * v, im[v]);
        }
    }

    return bin;
}

size_t ConvolutionKernels::addNewest (const float* x, const float* h, const float* olderSum, float* out, size_t half) noexcept
{
    if (! SimdLevel::allows (SimdLevel::Set::neon))
        return 0;

    size_t bin = 0;

    for (; bin + 4 <= half; bin += 4)
    {
        const auto xr = vld1q_f32 (x + bin), xi = vld1q_f32 (x + half + bin);
        const auto hr = vld1q_f32 (h + bin), hi = vld1q_f32 (h + half + bin);
        const auto re = vsubq_f32 (vaddq_f32 (vld1q_f32 (olderSum + bin), vmulq_f32 (xr, hr)), vmulq_f32 (xi, hi));
        const auto im = vaddq_f32 (vaddq_f32 (vld1q_f32 (olderSum + half + bin), vmulq_f32 (xr, hi)), vmulq_f32 (xi, hr));
        vst1q_f32 (out + bin, re);
        vst1q_f32 (out + half + bin, im);
    }

    return bin;
}

#endif

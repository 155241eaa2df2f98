#pragma once

#include <cmath>

#if defined(__aarch64__)
#include "engine/dsp/native/ShaperLanes.h"
#endif

// The drive section's shapers as plainly written before they learnt to skip the maths library:
// every result comes from tanhf or expf.
namespace ReferenceShapers
{
    /** The x86 C library's tanhf. The arm64 library's rounds some inputs otherwise, so there the
        engine computes x86's through its lane code, which the cross test (tests/cross) checks
        against x86's library; here the same lane code, one lane used.
    */
    inline float x86Tanh (float x) noexcept
    {
#if defined(__aarch64__)
        return ShaperLanes::tanhOf<false> (ShaperLanes::splat<ShaperLanes::Float4> (x))[0];
#else
        return std::tanh (x);
#endif
    }

    inline float biasedTanh (float x) noexcept
    {
        float t = 0.1f * x;
        t = t * x;
        t = t + x;
        return x86Tanh (t);
    }

    inline float exponentialSoftClip (float x) noexcept
    {
        const float a = x + x;

        if (a > 0.0f)
            return 1.0f - std::exp (-a);

        return std::exp (a) - 1.0f;
    }

    inline float asymmetricTanh (float x) noexcept
    {
        const float u = 2.5f * x;

        if (u > 0.0f)
            return x86Tanh (u);

        return x86Tanh (u * 0.8f) * 1.1f;
    }
}

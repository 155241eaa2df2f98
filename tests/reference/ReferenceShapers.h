#pragma once

#include <cmath>

// The drive section's shapers as plainly written before they learnt to skip the maths library:
// every result comes from tanhf or expf.
namespace ReferenceShapers
{
    inline float biasedTanh (float x) noexcept
    {
        float t = 0.1f * x;
        t = t * x;
        t = t + x;
        return std::tanh (t);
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
            return std::tanh (u);

        return std::tanh (u * 0.8f) * 1.1f;
    }
}

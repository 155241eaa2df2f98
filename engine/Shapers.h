#pragma once

#include <cmath>

// The three memoryless transfer functions of the drive section. They run once per sample at
// four times the host rate, so they are inline for the loops that call them, and skip
// the maths library where its result is known: tanhf is exactly +-1 from |x| = 10 on, and
// 1 - expf (-a) is exactly 1 from a = 18 on (the tests check every float input). Written step
// by step so that single precision rounds exactly as the formula is read.

/** tanhf (x), with the library call skipped where the result is exactly +-1. */
inline float saturatingTanh (float x) noexcept
{
    if (x >= 10.0f)
        return 1.0f;

    if (x <= -10.0f)
        return -1.0f;

    return std::tanh (x);
}

/** y = tanh (x + 0.1 x^2): asymmetric; large negative inputs fold back towards +1. */
inline float biasedTanhShaper (float x) noexcept
{
    float t = 0.1f * x;
    t = t * x;
    t = t + x;
    return saturatingTanh (t);
}

/** y = sign (x) (1 - e^(-2|x|)): odd-symmetric, slope 2 at zero, bounded by +-1. */
inline float exponentialSoftClipper (float x) noexcept
{
    const float a = x + x;

    if (a > 0.0f)
        return a > 18.0f ? 1.0f : 1.0f - std::exp (-a);

    return a < -18.0f ? -1.0f : std::exp (a) - 1.0f;
}

/** tanh (2.5 x) above zero, 1.1 tanh (2 x) at and below it. */
inline float asymmetricTanhShaper (float x) noexcept
{
    const float u = 2.5f * x;

    if (u > 0.0f)
        return saturatingTanh (u);

    return saturatingTanh (u * 0.8f) * 1.1f;
}

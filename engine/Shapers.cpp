#include "Shapers.h"

#include <cmath>

// Written step by step so that single precision rounds exactly as the formula is read.

float biasedTanhShaper (float x) noexcept
{
    float t = 0.1f * x;
    t = t * x;
    t = t + x;
    return std::tanh (t);
}

float exponentialSoftClipper (float x) noexcept
{
    const float a = x + x;

    if (a > 0.0f)
        return 1.0f - std::exp (-a);

    return std::exp (a) - 1.0f;
}

float asymmetricTanhShaper (float x) noexcept
{
    const float u = 2.5f * x;

    if (u > 0.0f)
        return std::tanh (u);

    return std::tanh (u * 0.8f) * 1.1f;
}

// The shapers in portable code: the plain formulas with the C library's tanhf and expf, which
// the x86 code matches bit for bit. 64-bit ARM has its own (Shapers_arm64.cpp).
#include "SimdSwitch.h"

#if ! KESTRUN_X86_SIMD && ! defined(__aarch64__)

#include "Shapers.h"

#include <cmath>

namespace
{
    template <typename Function>
    void forEachSample (float* samples, size_t numSamples, Function&& shape) noexcept
    {
        for (size_t i = 0; i < numSamples; ++i)
            samples[i] = shape (samples[i]);
    }
}

void Shapers::biasedTanh (float* samples, size_t numSamples) noexcept
{
    forEachSample (samples, numSamples, [] (float x) {
        float t = 0.1f * x;
        t = t * x;
        return std::tanh (t + x);
    });
}

void Shapers::exponentialSoftClip (float* samples, size_t numSamples) noexcept
{
    forEachSample (samples, numSamples, [] (float x) {
        const float a = x + x;
        return a > 0.0f ? 1.0f - std::exp (-a) : std::exp (a) - 1.0f;
    });
}

void Shapers::asymmetricTanh (float* samples, size_t numSamples) noexcept
{
    forEachSample (samples, numSamples, [] (float x) {
        const float u = 2.5f * x;
        return u > 0.0f ? std::tanh (u) : std::tanh (u * 0.8f) * 1.1f;
    });
}

#endif

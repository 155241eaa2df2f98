/*
 * Applies the activation chosen by type to one row in place: one switch per call, then a
 * per-element function over the row, except tanh, which goes to a shared kernel.
 */
#include "CaptureActivation.h"

#include "CaptureKernels.h"

#include <algorithm>
#include <cmath>

namespace
{
    template <typename Function>
    void forEach (float* values, size_t n, Function&& f) noexcept
    {
        for (size_t i = 0; i < n; ++i)
            values[i] = f (values[i]);
    }

    float sigmoid (float x) noexcept { return 1.0f / (1.0f + std::exp (-x)); }
}

void CaptureActivation::apply (float* v, size_t n, size_t channel) const noexcept
{
    switch (type)
    {
        case Type::none:
            return;
        case Type::tanh:
            CaptureKernels::tanhInPlace (v, n);
            return;
        case Type::fastTanh:
            // The rational approximation the format's reference player uses by default.
            forEach (v, n, [] (float x) {
                // The expression is odd in x: the numerator is x times a function of |x| and x²,
                // and the denominator equals |x|(2.445... + ...) terms depending only on |x|, so
                // f(-x) = -f(x).
                const float ax = std::abs (x);
                const float x2 = x * x;
                return (x * (2.45550750702956f + 2.45550750702956f * ax + (0.893229853513558f + 0.821226666969744f * ax) * x2))
                       / (2.44506634652299f + (2.44506634652299f + x2) * std::abs (x + 0.814642734961073f * x * ax));
            });
            return;
        case Type::hardTanh:
            forEach (v, n, [] (float x) { return std::min (1.0f, std::max (-1.0f, x)); });
            return;
        case Type::relu:
            forEach (v, n, [] (float x) { return x > 0.0f ? x : 0.0f; });
            return;
        case Type::leakyRelu:
            forEach (v, n, [s = slope] (float x) { return x > 0.0f ? x : s * x; });
            return;
        case Type::preluPerChannel:
            // Channels past the end of slopes reuse its last slope.
            forEach (v, n, [s = slopes[std::min (channel, slopes.size() - 1)]] (float x) { return x > 0.0f ? x : s * x; });
            return;
        case Type::sigmoid:
            forEach (v, n, sigmoid);
            return;
        case Type::silu:
            forEach (v, n, [] (float x) { return x * sigmoid (x); });
            return;
        case Type::hardSwish:
            // Example: x = 1 gives 1 × 4 / 6 ≈ 0.667; x ≤ -3 gives 0 and x ≥ 3 gives x.
            forEach (v, n, [] (float x) { return x * std::min (6.0f, std::max (0.0f, x + 3.0f)) / 6.0f; });
            return;
        case Type::softSign:
            forEach (v, n, [] (float x) { return x / (1.0f + std::abs (x)); });
            return;
        case Type::leakyHardTanh:
            forEach (v, n, [this] (float x) {
                // With the defaults, x = -3 gives -1 + 0.01 × (-2) = -1.02, while x = 0.5 passes
                // unchanged.
                if (x < minValue)
                    return minValue + minSlope * (x - minValue);
                if (x > maxValue)
                    return maxValue + maxSlope * (x - maxValue);
                return x;
            });
            return;
    }
}

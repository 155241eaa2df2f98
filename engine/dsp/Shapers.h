#pragma once

#include <cstddef>

/** The drive section's three memoryless transfer functions, applied in place to runs of samples.

    Every result is, bit for bit, what the plain formula gives with the C library's tanhf and expf
    in single precision, for every float input (the tests check all 2^32 of them). The work around
    the library runs four samples at a time: tanhf is rebuilt around the library's expm1f, which is
    called only where the result is not exactly +-1, and, with AVX2 and FMA, only where a
    double-precision evaluation cannot settle the result.
*/
class Shapers
{
public:
    /** y = tanh (x + 0.1 x^2): asymmetric; large negative inputs fold back towards +1. */
    static void biasedTanh (float* samples, size_t numSamples) noexcept;

    /** y = sign (x) (1 - e^(-2|x|)): odd-symmetric, slope 2 at zero, bounded by +-1. */
    static void exponentialSoftClip (float* samples, size_t numSamples) noexcept;

    /** tanh (2.5 x) above zero, 1.1 tanh (2 x) at and below it. */
    static void asymmetricTanh (float* samples, size_t numSamples) noexcept;

    /** std::tanh of every sample, exactly as the library returns it. */
    static void tanh (float* samples, size_t numSamples) noexcept;
};

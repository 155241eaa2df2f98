#pragma once

#include <cstddef>

/** The drive section's three memoryless transfer functions, applied in place to runs of samples.

    Every result is, bit for bit, what the plain formula gives with the C library's tanhf and expf
    in single precision, for every float input (the tests check all 2^32 of them). The x86 code
    (Shapers_x86.cpp) runs four samples at a time, the tanhf in the shapers eight with AVX2
    or sixteen with AVX-512: tanhf is rebuilt around an expm1f that computes exactly what the
    library's does. expf is the library's, but with AVX-512 it runs eight at a time as the
    library computes it on processors with FMA. On 64-bit ARM (Shapers_arm64.cpp) tanhf runs
    through the same lane code, four at a time, for x86's bits. The portable code
    (Shapers_scalar.cpp) is the plain formula.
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
};

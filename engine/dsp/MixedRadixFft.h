#pragma once

#include <juce_dsp/juce_dsp.h>

#include <vector>

/** Computes what the framework's own FFT (the one it uses without FFTW or vDSP) computes for a
    power-of-two size, bit for bit: the same twiddles, the same radix-4 and radix-2 butterflies
    with the same operands in the same order. The recursion is unrolled into passes over split
    real and imaginary arrays, so on x86 the butterflies of a pass run four at a time in SSE2
    lanes (native/FftKernels_x86.cpp).
*/
class MixedRadixFft
{
public:
    explicit MixedRadixFft (int order);

    /** The spectrum of size real samples as the framework's FFT::performRealOnlyForwardTransform
        computes it, packed as the framework's convolution keeps it: size + 1 floats, the real
        parts of bins 0 to size / 2 - 1, zero, the imaginary parts of bins 1 to size / 2 - 1
        (read from their mirror bins), and the real part of bin size / 2.
    */
    void forwardPacked (const float* input, float* packed) noexcept;

    /** The inverse of a packed spectrum as the framework's convolution computes it with
        FFT::performRealOnlyInverseTransform, writing the size real samples. The middle bin's
        imaginary part is what that buffer held there: the scaled imaginary part of sample 1 of
        the previous inverse, which this returns for the next call.
    */
    float inversePacked (const float* packed, float middleImaginary, float* output) noexcept;

private:
    struct Pass
    {
        int radix, length;
        // Twiddles for every butterfly index, one array per leg, split into parts.
        std::vector<float> twiddles;
    };

    struct Direction
    {
        std::vector<Pass> passes;
    };

    Direction makeDirection (bool inverse) const;
    void run (const Direction& direction, bool inverse) noexcept;
    void radix4 (const Pass& pass, bool inverse) noexcept;
    void radix2 (const Pass& pass) noexcept;

    const int size;
    std::vector<int> permutation;
    std::vector<std::pair<int, int>> factors;
    Direction forward, backward;
    std::vector<float> re, im;
};

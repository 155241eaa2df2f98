#pragma once

#include <juce_dsp/juce_dsp.h>

#include <vector>

/** Computes what the framework's own FFT (the one it uses without FFTW or vDSP) computes for a
    power-of-two size, bit for bit: the same twiddles, the same radix-4 and radix-2 butterflies
    with the same operands in the same order. The recursion is unrolled into passes over split
    real and imaginary arrays, so the butterflies of a pass run four at a time in SSE lanes.
*/
class MixedRadixFft
{
public:
    explicit MixedRadixFft (int order);

    /** In place on 2 * size floats, as FFT::performRealOnlyForwardTransform: the full complex
        spectrum of the first size samples, interleaved.
    */
    void performRealOnlyForwardTransform (float* data) noexcept;

    /** In place on 2 * size floats, as FFT::performRealOnlyInverseTransform: reads the
        interleaved spectrum's first half and its middle bin, writes the scaled real parts
        followed by the scaled imaginary parts.
    */
    void performRealOnlyInverseTransform (float* data) noexcept;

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

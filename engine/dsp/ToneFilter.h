#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

/** The framework's IIRFilter, which can also run as one of a cascade: each sample passes every
    filter of the cascade before the next sample comes, with exactly the sums and the end-of-block
    flush of IIRFilter::processSamples, so the filters' recursions overlap in the processor.
*/
class ToneFilter : public juce::IIRFilter
{
public:
    /** The same as calling processSamples on each filter in turn. */
    template <size_t numFilters>
    static void processCascade (const std::array<ToneFilter*, numFilters>& filters, float* samples, int numSamples) noexcept;

    /** The same as processCascade on each channel's cascade; on x86 the two run side by side in
        the lanes of one register (native/CascadeKernels_x86.cpp).
    */
    template <size_t numFilters>
    static void processCascades (const std::array<ToneFilter*, numFilters>& leftFilters, const std::array<ToneFilter*, numFilters>& rightFilters, float* left, float* right, int numSamples) noexcept;

private:
    template <size_t numFilters>
    struct Cascade;
};

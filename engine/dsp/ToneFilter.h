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
};

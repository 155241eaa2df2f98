#pragma once

#include <juce_dsp/juce_dsp.h>

#include <vector>

/** One 2x stage of the framework's equiripple half-band oversampler: the same filters from
    FilterDesign and the same sums in the same order, so every sample matches it bit for bit.
    The histories are linear buffers moved once per block instead of shifted every sample, and
    on x86 consecutive outputs of a channel are summed together in vector registers
    (native/HalfBandKernels_x86.cpp).
*/
class HalfBandStage
{
public:
    HalfBandStage (size_t numChannels, float transitionWidthUp, float stopbandDbUp, float transitionWidthDown, float stopbandDbDown);

    /** Allocates for blocks of up to this many samples at the lower rate. */
    void initProcessing (size_t maximumInputSamples);
    void reset() noexcept;

    /** The delay of up- and down-sampling together, in samples at the higher rate. */
    float getLatencyInSamples() const noexcept;

    /** Filters and doubles the input's rate into this stage's buffer. */
    void processSamplesUp (const juce::dsp::AudioBlock<const float>& input) noexcept;

    /** The first samples of this stage's buffer, at the higher rate. */
    juce::dsp::AudioBlock<float> getProcessedSamples (size_t numSamples) noexcept;

    /** Filters and halves the rate of this stage's buffer into the output. */
    void processSamplesDown (juce::dsp::AudioBlock<float>& output) noexcept;

private:
    // A half-band filter of length 4n + 3: every other tap is zero but the centre one, and the
    // taps are symmetric, so only n + 1 of them take part in the sums.
    struct HalfBandFilter
    {
        explicit HalfBandFilter (const juce::dsp::FIR::Coefficients<float>& coefficients);

        size_t order;
        std::vector<float> taps;
        float centre;
    };

    static void filter (const HalfBandFilter& filter, const float* history, float* output, size_t numOutputs) noexcept;

    size_t numChannels;
    HalfBandFilter up, down;
    size_t upHistoryLength, downHistoryLength, oddDelayLength;
    size_t maximumInput = 0;

    juce::AudioBuffer<float> buffer;
    std::vector<float> upHistory, downHistory, oddDelay;
};

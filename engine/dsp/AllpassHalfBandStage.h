#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

/** One 2x stage of the framework's polyphase IIR oversampler: the half-band filter as two
    chains of first-order allpass sections, the direct one giving the even samples and the
    delayed one the odd ones, with coefficients from the framework's FilterDesign, and the same
    sums in the same order, so every sample matches it bit for bit. The two chains of both
    channels step together, four independent recursions side by side that the compiler can hold
    in one vector register, where the framework runs one chain of one channel after another.
*/
class AllpassHalfBandStage
{
public:
    AllpassHalfBandStage (size_t numChannels, float transitionWidthUp, float stopbandDbUp, float transitionWidthDown, float stopbandDbDown);

    /** Allocates for blocks of up to this many samples at the lower rate. */
    void initProcessing (size_t maximumInputSamples);
    void reset() noexcept;

    /** The delay of up- and down-sampling together at low frequencies, in samples at the
        higher rate.
    */
    double getLatencyInSamples() const noexcept;

    /** Filters and doubles the input's rate into this stage's buffer. */
    void processSamplesUp (const juce::dsp::AudioBlock<const float>& input) noexcept;

    /** The first samples of this stage's buffer, at the higher rate. */
    juce::dsp::AudioBlock<float> getProcessedSamples (size_t numSamples) noexcept;

    /** Filters and halves the rate of this stage's buffer into the output. */
    void processSamplesDown (juce::dsp::AudioBlock<float>& output) noexcept;

private:
    // The allpass coefficients of the direct chain and of the delayed one, which has as many
    // sections or one fewer.
    struct Filter
    {
        explicit Filter (const juce::dsp::FilterDesign<float>::IIRPolyphaseAllpassStructure& structure);

        std::vector<float> direct, delayed;
    };

    template <size_t numChannels>
    static void up (const Filter& filter, float* states, std::array<const float*, numChannels> input, std::array<float*, numChannels> output, size_t numSamples) noexcept;

    template <size_t numChannels>
    static void down (const Filter& filter, float* states, float* delays, std::array<const float*, numChannels> input, std::array<float*, numChannels> output, size_t numSamples) noexcept;

    static double delayOf (const Filter& filter) noexcept;

    size_t numChannels;
    Filter upFilter, downFilter;

    juce::AudioBuffer<float> buffer;
    // Per channel, one state per allpass section of either chain; per channel, the last odd
    // output of the way down, which the next even one is summed with.
    std::vector<float> upStates, downStates, downDelays;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AllpassHalfBandStage)
};

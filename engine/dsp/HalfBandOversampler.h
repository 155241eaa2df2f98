#pragma once

#include "HalfBandStage.h"

#include <memory>
#include <vector>

/** The framework's oversampler with cascaded equiripple half-band stages at maximum quality and
    without integer-latency compensation, in the stages of HalfBandStage: the same filters, the
    same results and the same latency, in far less time.
*/
class HalfBandOversampler
{
public:
    /** 2^factorExponent times oversampling (factorExponent at least 1), for up to numChannels channels. */
    HalfBandOversampler (size_t numChannels, size_t factorExponent);

    void initProcessing (size_t maximumNumberOfSamplesBeforeOversampling);
    void reset() noexcept;

    juce::dsp::AudioBlock<float> processSamplesUp (const juce::dsp::AudioBlock<const float>& input) noexcept;
    void processSamplesDown (juce::dsp::AudioBlock<float>& output) noexcept;

    /** The delay of up- and down-sampling together, in samples at the lower rate. */
    float getLatencyInSamples() const noexcept;
    size_t getOversamplingFactor() const noexcept { return factor; }

private:
    std::vector<std::unique_ptr<HalfBandStage>> stages;
    size_t factor = 1;
};

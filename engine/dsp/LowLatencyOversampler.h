#pragma once

#include "AllpassHalfBandStage.h"

/** 4x oversampling through two polyphase allpass (IIR) half-band stages, designed for a short
    delay: 3.4 samples at the lower rate up and down together, where the equiripple stages of
    HalfBandOversampler take 59.5. Its phase is not linear. The stages compute what the
    framework's polyphase IIR oversampler computes with the same design figures, bit for bit.
*/
class LowLatencyOversampler
{
public:
    explicit LowLatencyOversampler (size_t numChannels);

    void initProcessing (size_t maximumNumberOfSamplesBeforeOversampling);
    void reset() noexcept;

    juce::dsp::AudioBlock<float> processSamplesUp (const juce::dsp::AudioBlock<const float>& input) noexcept;
    void processSamplesDown (juce::dsp::AudioBlock<float>& output) noexcept;

    /** The delay of up- and down-sampling together at low frequencies, in samples at the lower rate. */
    float getLatencyInSamples() const noexcept;
    static constexpr size_t getOversamplingFactor() noexcept { return 4; }

    /** The design figures of each stage, first the one nearer the lower rate: the normalised
        transition width and stopband in dB of the way up, then of the way down.
    */
    struct Design
    {
        float transitionWidthUp, stopbandDbUp, transitionWidthDown, stopbandDbDown;
    };

    static constexpr Design firstStage { 0.06f, -70.0f, 0.075f, -60.0f };
    static constexpr Design secondStage { 0.12f, -62.0f, 0.15f, -52.0f };

private:
    AllpassHalfBandStage first, second;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LowLatencyOversampler)
};

#pragma once

#include "TptStateVariableFilter.h"

/** The drive section at the oversampled rate: drive gain, input high-pass, first shaper, first
    low-pass, second shaper, second low-pass, third shaper. Each stage computes exactly what the
    framework's Gain, StateVariableTPTFilter and WaveShaper compute. Stage by stage over the block:
    a shaper's maths-library calls then overlap from sample to sample, which they cannot do between
    the filters' recursions.
*/
class DriveChain
{
public:
    using HighPass = TptStateVariableFilter<juce::dsp::StateVariableTPTFilterType::highpass>;
    using LowPass = TptStateVariableFilter<juce::dsp::StateVariableTPTFilterType::lowpass>;

    void prepare (const juce::dsp::ProcessSpec& oversampledSpec);

    juce::dsp::Gain<float>& driveGain() noexcept { return gain; }
    const juce::dsp::Gain<float>& driveGain() const noexcept { return gain; }
    HighPass& inputHighPass() noexcept { return highPass; }
    LowPass& firstLowPass() noexcept { return lowPass1; }
    LowPass& secondLowPass() noexcept { return lowPass2; }

    /** Runs every channel of the block through the chain, in place. */
    void process (juce::dsp::AudioBlock<float>& block) noexcept;

private:
    template <typename Shaper>
    static void shape (float* samples, size_t numSamples, Shaper&& shaper) noexcept;

    juce::dsp::Gain<float> gain;
    HighPass highPass;
    LowPass lowPass1, lowPass2;
};

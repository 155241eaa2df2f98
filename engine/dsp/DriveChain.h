#pragma once

#include "TptStateVariableFilter.h"

/** The drive section at the oversampled rate: drive gain, input high-pass, first shaper, first
    low-pass, second shaper, second low-pass, third shaper. Each stage computes exactly what the
    framework's Gain, StateVariableTPTFilter and WaveShaper compute, but every sample runs through
    all seven stages before the next, so the three filters' recursions overlap in the processor
    instead of each waiting a whole block for its own.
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
    void process (const juce::dsp::AudioBlock<float>& block) noexcept;

private:
    // The states of the three filters for one channel, held in registers through a block.
    struct ChannelStates
    {
        HighPass::State highPass;
        LowPass::State lowPass1, lowPass2;
    };

    ChannelStates loadStates (size_t channel) const noexcept;
    void storeStates (size_t channel, const ChannelStates& states) noexcept;
    float processSample (float input, float gainFactor, ChannelStates& states) const noexcept;
    void processPair (float* left, float* right, size_t firstChannel, size_t numSamples) noexcept;
    void processOne (float* samples, size_t channel, size_t numSamples) noexcept;

    juce::dsp::Gain<float> gain;
    HighPass highPass;
    LowPass lowPass1, lowPass2;
};

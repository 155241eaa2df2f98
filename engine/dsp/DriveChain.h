#pragma once

#include "TptStateVariableFilter.h"

#include <array>

/** The drive section at the oversampled rate: drive gain, input high-pass, first shaper, first
    low-pass, second shaper, second low-pass, third shaper. Each stage computes exactly what the
    framework's Gain, StateVariableTPTFilter and WaveShaper compute, in the same order for every
    sample. The shapers run over short runs of samples, so their maths-library calls overlap; the
    three filters run together in one loop, each a run behind the one before it, so their
    recursions overlap instead of each waiting for its own (on x86 in the lanes of one register,
    native/DriveChainKernels_x86.cpp).
*/
class DriveChain
{
public:
    using HighPass = TptStateVariableFilter<juce::dsp::StateVariableTPTFilterType::highpass>;
    using LowPass = TptStateVariableFilter<juce::dsp::StateVariableTPTFilterType::lowpass>;

    // The voicing: a high-pass in front of the shapers and a low-pass after each of the first two.
    static constexpr double inputHighPassHz = 720.0;
    static constexpr float inputHighPassResonance = 0.707f;
    static constexpr double firstLowPassHz = 6500.0;
    static constexpr double secondLowPassHz = 12000.0;

    DriveChain() = default;

    /** Takes the oversampled rate, sizes and clears every stage's state and sets the voicing. */
    void prepare (const juce::dsp::ProcessSpec& oversampledSpec);

    juce::dsp::Gain<float>& driveGain() noexcept { return gain; }
    HighPass& inputHighPass() noexcept { return highPass; }
    LowPass& firstLowPass() noexcept { return lowPass1; }
    LowPass& secondLowPass() noexcept { return lowPass2; }

    /** Runs every channel of the block through the chain, in place. */
    void process (juce::dsp::AudioBlock<float>& block) noexcept;

private:
    // The filters' states of one channel, held in registers through a block.
    struct ChannelStates
    {
        HighPass::State highPass;
        LowPass::State lowPass1, lowPass2;
    };

    // A run of samples within the block; empty where a filter has nothing to do yet or any more.
    struct Run
    {
        size_t start = 0, length = 0;
    };

    template <size_t numChannels>
    void processGroup (const std::array<float*, numChannels>& channels, size_t firstChannel, size_t numSamples) noexcept;

    template <size_t numChannels>
    void filterRuns (const std::array<float*, numChannels>& channels, std::array<ChannelStates, numChannels>& states, Run highPassRun, Run lowPass1Run, Run lowPass2Run) const noexcept;

    juce::dsp::Gain<float> gain;
    HighPass highPass;
    LowPass lowPass1, lowPass2;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DriveChain)
};

#pragma once

#include "TptStateVariableFilter.h"

#include <array>
#include <vector>

namespace CabinetKernels
{
    struct ChannelStates;
    struct Coefficients;
}

/** The built-in cabinet: a low-cut, four peaks and two top-cuts. Each stage computes exactly what
    the framework's StateVariableTPTFilter and per-channel IIR::Filter compute, but every sample
    runs through all seven before the next: none of them calls the maths library, so the
    recursions of all stages and both channels overlap in the processor; on x86 two channels run
    side by side in the lanes of one register (native/CabinetKernels_x86.cpp).
*/
class CabinetVoicing
{
public:
    using HighPass = TptStateVariableFilter<juce::dsp::StateVariableTPTFilterType::highpass>;
    using LowPass = TptStateVariableFilter<juce::dsp::StateVariableTPTFilterType::lowpass>;
    static constexpr size_t numPeaks = 4;

    // The voicing: a low-cut, the cabinet's resonances as four peaks, and two top-cuts in
    // series for a steeper fall above 5000 Hz than one gives.
    struct Peak
    {
        double frequency;
        float gainDb;
    };

    static constexpr double lowCutHz = 55.0;
    static constexpr std::array<Peak, numPeaks> peaks { { { 90.0, 10.0f }, { 150.0, 6.5f }, { 350.0, 8.0f }, { 2500.0, 4.0f } } };
    static constexpr float peakQ = 0.707f;
    static constexpr double topCutHz = 5000.0;

    CabinetVoicing() = default;

    /** Sizes and clears every stage's state and sets the voicing for the given sample rate. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    HighPass& lowCut() noexcept { return highPass; }
    LowPass& firstTopCut() noexcept { return lowPass1; }
    LowPass& secondTopCut() noexcept { return lowPass2; }

    /** Second-order coefficients, as made by IIR::Coefficients; the peak's state is kept. */
    void setPeak (size_t index, const juce::dsp::IIR::Coefficients<float>& coefficients) noexcept;

    /** Runs every channel of the block through the seven stages, in place. */
    void process (juce::dsp::AudioBlock<float>& block) noexcept;

private:
    // The histories of one channel and every stage's coefficients, copied out for a block so
    // that the loops hold them in registers; laid out as the vector code takes them.
    using ChannelState = CabinetKernels::ChannelStates;
    using Coefficients = CabinetKernels::Coefficients;

    static float processSample (const Coefficients& coefficients, float input, ChannelState& state) noexcept;
    ChannelState loadState (size_t channel) const noexcept;
    void storeState (size_t channel, const ChannelState& state) noexcept;

    HighPass highPass;
    std::array<std::array<float, 5>, numPeaks> peakCoefficients {};
    std::vector<std::array<std::array<float, 2>, numPeaks>> peakStates;
    LowPass lowPass1, lowPass2;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CabinetVoicing)
};

#pragma once

#include <juce_dsp/juce_dsp.h>

#include <vector>

/** The framework's topology-preserving state-variable filter with its type fixed at compile
    time: the same coefficients, the same sums per sample and the same flush of tiny states after
    every block, so its output is the framework filter's bit for bit. It steps inline inside the
    caller's loops, which run several stages and channels together.
*/
template <juce::dsp::StateVariableTPTFilterType type>
class TptStateVariableFilter
{
public:
    TptStateVariableFilter() noexcept;

    /** Takes the rate, sizes the per-channel states and clears them. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    void setCutoffFrequency (float newFrequencyHz) noexcept;
    void setResonance (float newResonance) noexcept;

    /** The filter's coefficients for a loop: the caller copies them out once, so that they stay
        in registers while the loop writes samples (which might otherwise alias the filter), and
        steps one channel whose states it holds in registers through a block; getState and
        setState move them in and out around such a loop.
    */
    struct Step
    {
        float g, h, gPlusR2;

        float processSample (float input, float& state1, float& state2) const noexcept
        {
            const auto yHP = h * (input - state1 * gPlusR2 - state2);

            const auto yBP = yHP * g + state1;
            state1 = yHP * g + yBP;

            const auto yLP = yBP * g + state2;
            state2 = yBP * g + yLP;

            if constexpr (type == juce::dsp::StateVariableTPTFilterType::lowpass)
                return yLP;
            else if constexpr (type == juce::dsp::StateVariableTPTFilterType::bandpass)
                return yBP;
            else
                return yHP;
        }
    };

    Step step() const noexcept { return { g, h, g + R2 }; }

    struct State
    {
        float s1, s2;
    };

    State getState (size_t channel) const noexcept { return { s1[channel], s2[channel] }; }
    void setState (size_t channel, State state) noexcept
    {
        s1[channel] = state.s1;
        s2[channel] = state.s2;
    }

    /** Flushes tiny states to zero, as the framework's filter does at the end of every block. */
    void snapStatesToZero() noexcept;

private:
    void update() noexcept;

    float g = 0.0f, h = 0.0f, R2 = 0.0f;
    std::vector<float> s1 = std::vector<float> (2), s2 = std::vector<float> (2);

    double sampleRate = 44100.0;
    float cutoffFrequency = 1000.0f;
    float resonance = (float) (1.0 / std::sqrt (2.0));
};

#pragma once

#include <juce_dsp/juce_dsp.h>

#include <vector>

/** The framework's topology-preserving state-variable filter with its type fixed at compile
    time: the same coefficients and the same sums, run over whole blocks with two channels in
    one loop instead of one call per sample, so the output is the framework filter's bit for bit.
*/
template <juce::dsp::StateVariableTPTFilterType type>
class TptStateVariableFilter
{
public:
    TptStateVariableFilter() noexcept;

    void prepare (const juce::dsp::ProcessSpec& spec);
    void reset() noexcept;

    void setCutoffFrequency (float newFrequencyHz) noexcept;
    void setResonance (float newResonance) noexcept;
    float getCutoffFrequency() const noexcept { return cutoffFrequency; }
    float getResonance() const noexcept { return resonance; }

    template <typename ProcessContext>
    void process (const ProcessContext& context) noexcept
    {
        const auto& input = context.getInputBlock();
        auto& output = context.getOutputBlock();

        if (context.isBypassed)
        {
            output.copyFrom (input);
            return;
        }

        for (size_t channel = 0; channel < output.getNumChannels(); channel += 2)
        {
            if (channel + 1 < output.getNumChannels())
                processPair (channel,
                             input.getChannelPointer (channel),
                             input.getChannelPointer (channel + 1),
                             output.getChannelPointer (channel),
                             output.getChannelPointer (channel + 1),
                             output.getNumSamples());
            else
                processOne (channel, input.getChannelPointer (channel), output.getChannelPointer (channel), output.getNumSamples());
        }

        snapStatesToZero();
    }

    /** One step of one channel whose states the caller holds, for loops that run several stages
        sample by sample; getState and setState move the states in and out around such a loop.
    */
    float processSample (float input, float& state1, float& state2) const noexcept
    {
        const auto yHP = h * (input - state1 * (g + R2) - state2);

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

    /** Flushes tiny states to zero, as the framework's filter does after every block. */
    void snapStatesToZero() noexcept;

private:
    void update() noexcept;
    void processPair (size_t first, const float* inA, const float* inB, float* outA, float* outB, size_t numSamples) noexcept;
    void processOne (size_t channel, const float* in, float* out, size_t numSamples) noexcept;

    float g = 0.0f, h = 0.0f, R2 = 0.0f;
    std::vector<float> s1 = std::vector<float> (2), s2 = std::vector<float> (2);

    double sampleRate = 44100.0;
    float cutoffFrequency = 1000.0f;
    float resonance = (float) (1.0 / std::sqrt (2.0));
};

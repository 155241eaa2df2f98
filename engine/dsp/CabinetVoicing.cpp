#include "CabinetVoicing.h"

#include "BelowNyquist.h"

void CabinetVoicing::prepare (const juce::dsp::ProcessSpec& spec)
{
    highPass.prepare (spec);
    peakStates.assign (spec.numChannels, {});
    lowPass1.prepare (spec);
    lowPass2.prepare (spec);

    const auto rate = spec.sampleRate;
    highPass.setCutoffFrequency ((float) belowNyquist (lowCutHz, rate));

    for (size_t p = 0; p < numPeaks; ++p)
        setPeak (p, *juce::dsp::IIR::Coefficients<float>::makePeakFilter (rate, (float) belowNyquist (peaks[p].frequency, rate), peakQ, juce::Decibels::decibelsToGain (peaks[p].gainDb)));

    for (auto* topCut : { &lowPass1, &lowPass2 })
        topCut->setCutoffFrequency ((float) belowNyquist (topCutHz, rate));
}

void CabinetVoicing::setPeak (size_t index, const juce::dsp::IIR::Coefficients<float>& coefficients) noexcept
{
    jassert (coefficients.getFilterOrder() == 2);
    const auto* raw = coefficients.getRawCoefficients();
    std::copy (raw, raw + 5, peakCoefficients[index].begin());
}

CabinetVoicing::ChannelState CabinetVoicing::loadState (size_t channel) const noexcept
{
    return { highPass.getState (channel), peakStates[channel], lowPass1.getState (channel), lowPass2.getState (channel) };
}

void CabinetVoicing::storeState (size_t channel, const ChannelState& state) noexcept
{
    highPass.setState (channel, state.lowCut);
    peakStates[channel] = state.peaks;
    lowPass1.setState (channel, state.topCut1);
    lowPass2.setState (channel, state.topCut2);
}

inline float CabinetVoicing::processSample (const Coefficients& coefficients, float input, ChannelState& state) noexcept
{
    auto x = coefficients.lowCut.processSample (input, state.lowCut.s1, state.lowCut.s2);

    // A second-order IIR::Filter step, in its order of operations.
    for (size_t p = 0; p < numPeaks; ++p)
    {
        const auto& c = coefficients.peaks[p];
        auto& s = state.peaks[p];
        const auto output = (x * c[0]) + s[0];
        s[0] = (x * c[1]) - (output * c[3]) + s[1];
        s[1] = (x * c[2]) - (output * c[4]);
        x = output;
    }

    x = coefficients.topCut1.processSample (x, state.topCut1.s1, state.topCut1.s2);
    return coefficients.topCut2.processSample (x, state.topCut2.s1, state.topCut2.s2);
}

void CabinetVoicing::process (juce::dsp::AudioBlock<float>& block) noexcept
{
    const auto numSamples = block.getNumSamples();
    const Coefficients coefficients { highPass.step(), peakCoefficients, lowPass1.step(), lowPass2.step() };

    for (size_t channel = 0; channel < block.getNumChannels(); channel += 2)
    {
        if (channel + 1 < block.getNumChannels())
        {
            auto* left = block.getChannelPointer (channel);
            auto* right = block.getChannelPointer (channel + 1);
            auto leftState = loadState (channel);
            auto rightState = loadState (channel + 1);

            for (size_t i = 0; i < numSamples; ++i)
            {
                const auto l = processSample (coefficients, left[i], leftState);
                const auto r = processSample (coefficients, right[i], rightState);
                left[i] = l;
                right[i] = r;
            }

            storeState (channel, leftState);
            storeState (channel + 1, rightState);
        }
        else
        {
            auto* samples = block.getChannelPointer (channel);
            auto state = loadState (channel);

            for (size_t i = 0; i < numSamples; ++i)
                samples[i] = processSample (coefficients, samples[i], state);

            storeState (channel, state);
        }
    }

    // The framework's filters flush tiny states after every block.
    highPass.snapStatesToZero();
    lowPass1.snapStatesToZero();
    lowPass2.snapStatesToZero();

    for (auto& channelStates : peakStates)
        for (auto& peak : channelStates)
            for (auto& value : peak)
                if (! (value < -1.0e-8f || value > 1.0e-8f))
                    value = 0.0f;
}

#include "TptStateVariableFilter.h"

using FilterType = juce::dsp::StateVariableTPTFilterType;

template <FilterType type>
TptStateVariableFilter<type>::TptStateVariableFilter() noexcept
{
    update();
}

template <FilterType type>
void TptStateVariableFilter<type>::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    s1.resize (spec.numChannels);
    s2.resize (spec.numChannels);
    reset();
    update();
}

template <FilterType type>
void TptStateVariableFilter<type>::reset() noexcept
{
    std::fill (s1.begin(), s1.end(), 0.0f);
    std::fill (s2.begin(), s2.end(), 0.0f);
}

template <FilterType type>
void TptStateVariableFilter<type>::setCutoffFrequency (float newFrequencyHz) noexcept
{
    cutoffFrequency = newFrequencyHz;
    update();
}

template <FilterType type>
void TptStateVariableFilter<type>::setResonance (float newResonance) noexcept
{
    resonance = newResonance;
    update();
}

template <FilterType type>
void TptStateVariableFilter<type>::update() noexcept
{
    // Mixed precision exactly as the framework's filter computes it.
    g = static_cast<float> (std::tan (juce::MathConstants<double>::pi * cutoffFrequency / sampleRate));
    R2 = static_cast<float> (1.0 / resonance);
    h = static_cast<float> (1.0 / (1.0 + R2 * g + g * g));
}

template <FilterType type>
void TptStateVariableFilter<type>::processPair (size_t first, const float* inA, const float* inB, float* outA, float* outB, size_t numSamples) noexcept
{
    auto a1 = s1[first], a2 = s2[first];
    auto b1 = s1[first + 1], b2 = s2[first + 1];

    for (size_t i = 0; i < numSamples; ++i)
    {
        const auto a = processSample (inA[i], a1, a2);
        const auto b = processSample (inB[i], b1, b2);
        outA[i] = a;
        outB[i] = b;
    }

    s1[first] = a1;
    s2[first] = a2;
    s1[first + 1] = b1;
    s2[first + 1] = b2;
}

template <FilterType type>
void TptStateVariableFilter<type>::processOne (size_t channel, const float* in, float* out, size_t numSamples) noexcept
{
    auto v1 = s1[channel], v2 = s2[channel];

    for (size_t i = 0; i < numSamples; ++i)
        out[i] = processSample (in[i], v1, v2);

    s1[channel] = v1;
    s2[channel] = v2;
}

template <FilterType type>
void TptStateVariableFilter<type>::snapStatesToZero() noexcept
{
    // NaN becomes zero here too, as in the framework.
    for (auto* states : { &s1, &s2 })
        for (auto& state : *states)
            if (! (state < -1.0e-8f || state > 1.0e-8f))
                state = 0.0f;
}

template class TptStateVariableFilter<FilterType::lowpass>;
template class TptStateVariableFilter<FilterType::bandpass>;
template class TptStateVariableFilter<FilterType::highpass>;

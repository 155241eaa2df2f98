/*
 * Computes the filter's coefficients from cutoff, resonance and rate. Each setter and prepare
 * recomputes them at once, so step() always reflects the latest values. The three filter types are
 * instantiated here.
 */
#include "TptStateVariableFilter.h"

using FilterType = juce::dsp::StateVariableTPTFilterType;

template <FilterType type>
TptStateVariableFilter<type>::TptStateVariableFilter() noexcept
{
    // The defaults of 44100 Hz, 1000 Hz and 1/√2 give usable coefficients before prepare is
    // called.
    update();
}

template <FilterType type>
void TptStateVariableFilter<type>::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    // assign both resizes and zeroes the states. getState and setState index them without checks,
    // so channel must be below numChannels.
    s1.assign (spec.numChannels, 0.0f);
    s2.assign (spec.numChannels, 0.0f);
    update();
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
    // Example: at resonance 1/√2, R2 ≈ 1.414. With g = 1 (cutoff a quarter of the rate), h = 1/(1
    // + 1.414 + 1) ≈ 0.293.
    R2 = static_cast<float> (1.0 / resonance);
    h = static_cast<float> (1.0 / (1.0 + R2 * g + g * g));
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

// Explicit instantiation makes the member definitions in this file link for these three types
// only.
template class TptStateVariableFilter<FilterType::lowpass>;
template class TptStateVariableFilter<FilterType::bandpass>;
template class TptStateVariableFilter<FilterType::highpass>;

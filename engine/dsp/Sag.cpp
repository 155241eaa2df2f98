/*
 * Moves a one-pole follower one step per call and scales every channel of the buffer by a gain
 * derived from it.
 */
#include "Sag.h"

#include <cmath>

Sag::Settings Sag::settingsFor (float sampleRate) noexcept
{
    return { 1.0f - std::exp (-1.0f / (sampleRate * riseSeconds)),
             1.0f - std::exp (-1.0f / (sampleRate * fallSeconds)) };
}

void Sag::process (juce::AudioBuffer<float>& buffer, float inputLevel, const Settings& settings) noexcept
{
    if (inputLevel > followAbove)
        envelope += settings.rise * (inputLevel - envelope);
    else
        envelope += settings.fall * (0.0f - envelope);

    // The reduction is half the envelope, capped at 0.3: an envelope of 0.4 gives a gain of 0.8,
    // and any envelope from 0.6 up gives 0.7.
    const float gain = 1.0f - juce::jmin (largestReduction, envelope * depth);

    for (int c = 0; c < buffer.getNumChannels(); ++c)
        buffer.applyGain (c, 0, buffer.getNumSamples(), gain);
}

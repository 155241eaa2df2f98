/*
 * Applies one gain to all channels from a per-sample peak follower; the follower and the gain each
 * move by one-pole steps whose coefficients settingsFor derives from the sample rate, and both
 * persist from block to block.
 */
#include "NoiseGate.h"

#include <cmath>

NoiseGate::Settings NoiseGate::settingsFor (float thresholdDb, float sampleRate) noexcept
{
    // Each coefficient is 1 - exp(-1 / (rate × time)): at 48 kHz the 5 ms attack spans 240 samples
    // and gives about 0.0042 per sample.
    return { juce::Decibels::decibelsToGain (thresholdDb),
             1.0f - std::exp (-1.0f / (sampleRate * attackSeconds)),
             1.0f - std::exp (-1.0f / (sampleRate * releaseSeconds)) };
}

void NoiseGate::process (juce::AudioBuffer<float>& buffer, int numChannels, const Settings& settings) noexcept
{
    auto* const* channels = buffer.getArrayOfWritePointers();

    // The followers run in locals, which the sample stores cannot alias, so they stay in registers.
    auto followed = envelope;
    auto opened = gain;

    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        float peak = 0.0f;
        for (int c = 0; c < numChannels; ++c)
            peak = juce::jmax (peak, std::abs (channels[c][i]));

        // The follower rises at the attack rate and falls at the release rate, taking the loudest
        // channel's magnitude at this sample.
        followed += (peak - followed) * (peak > followed ? settings.attack : settings.release);
        const float target = followed > settings.threshold ? 1.0f : 0.0f;
        // The gain chases a 0 or 1 target through the same smoothing, so crossing the threshold
        // never makes the level jump.
        opened += (target - opened) * (target > opened ? settings.attack : settings.release);

        for (int c = 0; c < numChannels; ++c)
            channels[c][i] *= opened;
    }

    envelope = followed;
    gain = opened;
}

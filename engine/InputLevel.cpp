/*
 * Keeps the input's last block peak in dBFS and a clip flag timed in samples: prepare resets the
 * count, and each measure adds the block's length and, on a clip, moves the hold mark past the new
 * count.
 */
#include "InputLevel.h"

void InputLevel::prepare (double sampleRate) noexcept
{
    // Rounded up, so at 44100 Hz the two-second hold is 88200 samples.
    holdSamples = (juce::int64) std::ceil (sampleRate * clipHoldSeconds);
    samplesMeasured.store (0);
    clipHeldUntil.store (0);
}

void InputLevel::measure (const juce::AudioBuffer<float>& buffer, int numInputChannels) noexcept
{
    const auto n = buffer.getNumSamples();
    float peak = 0.0f;
    for (int channel = 0; channel < numInputChannels; ++channel)
        peak = juce::jmax (peak, buffer.getMagnitude (channel, 0, n));

    const auto db = juce::Decibels::gainToDecibels (peak, silenceDb);
    const auto end = samplesMeasured.load() + n;

    if (db >= clipDb)
        clipHeldUntil.store (end + holdSamples);

    peakDb.store (db);
    samplesMeasured.store (end);
}

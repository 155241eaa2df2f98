/*
 * Delays a copy of the input by a set number of samples, so that a bypassed signal lines up with a
 * processed one. prepare sizes a per-channel ring for the longest delay and a block buffer for the
 * largest block. push runs each block through the ring into that buffer, then copyTo or blendInto
 * writes it to the output, so push must come first in each block.
 */
#include "BypassDelay.h"

void BypassDelay::prepare (int numChannels, int maximumDelaySamples, int maximumBlockSize)
{
    maximumDelay = juce::jmax (0, maximumDelaySamples);
    // At least one sample, so the ring exists even when no delay is allowed.
    history.setSize (numChannels, juce::jmax (1, maximumDelay));
    delayed.setSize (numChannels, juce::jmax (1, maximumBlockSize));
    delayed.clear();
    numDelayed = 0;
    // -1 matches no clamped delay, so the setDelay call below resets the ring.
    delay = -1;
    setDelay (maximumDelay);
}

void BypassDelay::setDelay (int delaySamples) noexcept
{
    const auto newDelay = juce::jlimit (0, maximumDelay, delaySamples);

    if (newDelay == delay)
        return;

    delay = newDelay;
    // The ring's contents belong to the old length, so a change clears it; the output is silent
    // for the new delay's samples.
    history.clear();
    writePosition = 0;
}

void BypassDelay::push (const juce::AudioBuffer<float>& buffer, int numInputChannels) noexcept
{
    // A host that breaks its promise about the block size loses the excess, not the process.
    numDelayed = juce::jmin (buffer.getNumSamples(), delayed.getNumSamples());
    const auto numChannels = delayed.getNumChannels();

    for (int channel = 0; channel < numChannels; ++channel)
    {
        // Mono input is copied to every channel; other missing channels get silence.
        const auto sourceChannel = channel < numInputChannels ? channel : (numInputChannels == 1 ? 0 : -1);
        const auto* source = sourceChannel >= 0 && sourceChannel < buffer.getNumChannels() ? buffer.getReadPointer (sourceChannel) : nullptr;
        auto* out = delayed.getWritePointer (channel);

        if (delay == 0)
        {
            if (source != nullptr)
                juce::FloatVectorOperations::copy (out, source, numDelayed);
            else
                juce::FloatVectorOperations::clear (out, numDelayed);

            continue;
        }

        auto* line = history.getWritePointer (channel);
        auto position = writePosition;

        for (int i = 0; i < numDelayed; ++i)
        {
            // Reads the oldest sample before overwriting it, so with a delay of 3 the input's
            // sample 0 comes out at index 3.
            out[i] = line[position];
            line[position] = source != nullptr ? source[i] : 0.0f;

            if (++position == delay)
                position = 0;
        }
    }

    // Every channel walked the same positions, so the position moves once: from 2 with a delay of
    // 5, a block of 4 leaves it at 1.
    if (delay > 0)
        writePosition = (writePosition + numDelayed) % delay;
}

void BypassDelay::copyTo (juce::AudioBuffer<float>& buffer) const noexcept
{
    const auto numChannels = juce::jmin (buffer.getNumChannels(), delayed.getNumChannels());
    const auto n = juce::jmin (buffer.getNumSamples(), numDelayed);

    for (int channel = 0; channel < numChannels; ++channel)
        buffer.copyFrom (channel, 0, delayed, channel, 0, n);
}

void BypassDelay::blendInto (juce::AudioBuffer<float>& buffer, juce::LinearSmoothedValue<float>& delayedShare) const noexcept
{
    const auto numChannels = juce::jmin (buffer.getNumChannels(), delayed.getNumChannels());
    const auto n = juce::jmin (buffer.getNumSamples(), numDelayed);

    for (int i = 0; i < n; ++i)
    {
        const auto share = delayedShare.getNextValue();

        for (int channel = 0; channel < numChannels; ++channel)
        {
            auto* out = buffer.getWritePointer (channel);
            // A share of 0 leaves the buffer as it is and 1 replaces it; the share advances once
            // per sample, shared by all channels.
            out[i] += (delayed.getSample (channel, i) - out[i]) * share;
        }
    }
}

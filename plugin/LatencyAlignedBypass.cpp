#include "LatencyAlignedBypass.h"

#include <utility>

namespace
{
    // Long enough not to click, short enough to feel immediate.
    constexpr double bypassFadeSeconds = 0.01;
}

void LatencyAlignedBypass::prepare (double sampleRate, int numChannels, int longestLatency, int samplesPerBlock)
{
    delay.prepare (numChannels, longestLatency, samplesPerBlock);
    bypassShare.reset (sampleRate, bypassFadeSeconds);
}

bool LatencyAlignedBypass::startBlock (juce::AudioBuffer<float>& buffer, int numInputChannels, bool powerOn) noexcept
{
    // The delay line always runs, so that a switch to bypass continues the input seamlessly.
    delay.setDelay (latency.load (std::memory_order_relaxed));
    delay.push (buffer, numInputChannels);
    bypassShare.setTargetValue (std::exchange (bypassRequested, false) ? 1.0f : 0.0f);

    const auto fullyBypassed = ! bypassShare.isSmoothing() && bypassShare.getCurrentValue() >= 1.0f;

    if (! fullyBypassed && powerOn)
        return true;

    // The amplifier stands still; its output lines up with the reported latency either way, so
    // switching the power or the bypass shifts nothing.
    delay.copyTo (buffer);
    bypassShare.skip (buffer.getNumSamples());
    return false;
}

void LatencyAlignedBypass::finishBlock (juce::AudioBuffer<float>& buffer, int numInputChannels, int numOutputChannels) noexcept
{
    // A guitar on a mono track: the amplifier ran on channel 0, and both speakers get it.
    if (numInputChannels == 1 && numOutputChannels >= 2)
        buffer.copyFrom (1, 0, buffer, 0, 0, buffer.getNumSamples());

    if (bypassShare.isSmoothing())
        delay.blendInto (buffer, bypassShare);
}

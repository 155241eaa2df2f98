#pragma once

#include "BypassDelay.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

/** A plug-in's bypass and power switch around the amplifier: the input passes delayed by the
    reported latency, so switching shifts nothing in time, and a bypass fades in and out. Needs
    no window or plug-in module, so every plug-in format shares it.
*/
class LatencyAlignedBypass
{
public:
    /** Before audio runs: delays of up to longestLatency samples. */
    void prepare (double sampleRate, int numChannels, int longestLatency, int samplesPerBlock);

    /** Any thread: the latency the host compensates, in whole samples, from the next block on. */
    void setLatency (int latencySamples) noexcept { latency.store (latencySamples); }

    /** Audio thread: the host bypasses the next block. */
    void requestBypass() noexcept { bypassRequested = true; }

    /** Audio thread: whether the amplifier runs on this block; when it does not, the buffer
        leaves as the host should hear it.
    */
    bool startBlock (juce::AudioBuffer<float>& buffer, int numInputChannels, bool powerOn) noexcept;

    /** Audio thread, after the amplifier ran on the block. */
    void finishBlock (juce::AudioBuffer<float>& buffer, int numInputChannels, int numOutputChannels) noexcept;

private:
    BypassDelay delay;
    std::atomic<int> latency { 0 };
    juce::LinearSmoothedValue<float> bypassShare;
    bool bypassRequested = false;
};

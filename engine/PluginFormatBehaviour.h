#pragma once

#include "Amplifier.h"
#include "BypassDelay.h"
#include "HostBehaviour.h"

#include <atomic>

class VirtualAmplifierProcessor;

/** What a plug-in host gets beyond the standalone application's answers: the oversampler's
    latency reported, again at once when the oversampling is switched, a bypass and a power switch that stay lined up with it and fade, a guitar
    on a mono track in both speakers, and the cabinet named in the host's saved session.
*/
class PluginFormatBehaviour final : public HostBehaviour
{
public:
    PluginFormatBehaviour (VirtualAmplifierProcessor& processorToServe, Amplifier& amplifierToServe);

    void prepare (double sampleRate, int samplesPerBlock, int numChannels, double oversamplerLatency, double longestOversamplerLatency) override;
    void oversamplerLatencyChanged (double oversamplerLatency, bool chosenByUser) override;
    void release() noexcept override;
    bool takeBypass() noexcept override;
    double getTailLengthSeconds() const noexcept override;
    bool readsImpulseResponseAtOnce() const noexcept override;
    void impulseResponseChosen() override;
    void recordImpulseResponse (juce::ValueTree& state, const juce::File& chosen) const override;

private:
    bool startBlock (juce::AudioBuffer<float>& buffer, int numInputChannels, bool powerOn) noexcept override;
    void finishBlock (juce::AudioBuffer<float>& buffer, int numInputChannels, int numOutputChannels) noexcept override;
    void loadRestoredImpulseResponse (const juce::String& path) override;

    VirtualAmplifierProcessor& processor;
    Amplifier& amplifier;

    // The bypassed signal, lined up with the reported latency, which the message thread may
    // change while audio runs.
    BypassDelay bypassDelay;
    std::atomic<int> bypassLatency { 0 };
    juce::LinearSmoothedValue<float> bypassShare;
    bool bypassRequested = false;

    // Set by the first block after prepare: from then on a restored session's cabinet is read
    // in the background, so the audio thread never waits for a file.
    std::atomic<bool> audioRunning { false };

    enum class Restoring
    {
        nothing,
        beforeAudio,
        whileAudioRuns
    };
    Restoring restoring = Restoring::nothing;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginFormatBehaviour)
};

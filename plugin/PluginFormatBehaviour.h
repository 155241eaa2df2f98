#pragma once

#include "BypassDelay.h"
#include "HostBehaviour.h"
#include "engine/Amplifier.h"

#include <atomic>
#include <functional>

/** What a plug-in host gets beyond the standalone application's answers: the oversampler's
    latency reported, again at once when the oversampling is switched, a bypass and a power switch that stay lined up with it and fade, a guitar
    on a mono track in both speakers, and the cabinet named in the host's saved session.
*/
class PluginFormatBehaviour final : public HostBehaviour
{
public:
    /** chooseCabinet chooses a restored state's cabinet file, as the processor's own choice does
        without an undo step.
    */
    PluginFormatBehaviour (juce::AudioProcessor& processorToServe, Amplifier& amplifierToServe, std::function<void (const juce::File&)> chooseCabinet);

    void prepare (double sampleRate, int samplesPerBlock, int numChannels, double oversamplerLatency, double longestOversamplerLatency) override;
    void oversamplerLatencyChanged (double oversamplerLatency, bool chosenByUser) override;
    void release() noexcept override;
    bool takeBypass() noexcept override;
    double getTailLengthSeconds() const noexcept override;
    bool readsImpulseResponseAtOnce() const noexcept override;
    void impulseResponseChosen() override;
    std::optional<juce::String> impulseResponseToRecord (const juce::File& chosen) const override;
    void restoreImpulseResponse (const juce::String& path) override;

private:
    bool startBlock (juce::AudioBuffer<float>& buffer, int numInputChannels, bool powerOn) noexcept override;
    void finishBlock (juce::AudioBuffer<float>& buffer, int numInputChannels, int numOutputChannels) noexcept override;

    juce::AudioProcessor& processor;
    Amplifier& amplifier;
    const std::function<void (const juce::File&)> chooseRestoredCabinet;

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

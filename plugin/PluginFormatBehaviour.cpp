#include "PluginFormatBehaviour.h"

PluginFormatBehaviour::PluginFormatBehaviour (juce::AudioProcessor& processorToServe, Amplifier& amplifierToServe, std::function<void (const juce::File&)> chooseCabinet)
    : processor (processorToServe), amplifier (amplifierToServe), chooseRestoredCabinet (std::move (chooseCabinet))
{
}

void PluginFormatBehaviour::prepare (double sampleRate, int samplesPerBlock, int numChannels, double oversamplerLatency, double longestOversamplerLatency)
{
    bypass.prepare (sampleRate, numChannels, juce::roundToInt (longestOversamplerLatency), samplesPerBlock);
    oversamplerLatencyChanged (oversamplerLatency, false);
    audioRunning.store (false);
}

void PluginFormatBehaviour::oversamplerLatencyChanged (double oversamplerLatency, bool chosenByUser)
{
    // A host's delay compensation works in whole samples.
    const auto latency = juce::roundToInt (oversamplerLatency);
    bypass.setLatency (latency);
    processor.setLatencySamples (latency);

    if (chosenByUser)
        processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));
}

void PluginFormatBehaviour::release() noexcept { audioRunning.store (false); }

bool PluginFormatBehaviour::takeBypass() noexcept
{
    bypass.requestBypass();
    return true;
}

double PluginFormatBehaviour::getTailLengthSeconds() const noexcept
{
    // The response as read, before trimming, which only shortens it: the host never cuts the ring-out.
    return amplifier.getImpulseResponseLoader().getInstalledSeconds();
}

bool PluginFormatBehaviour::startBlock (juce::AudioBuffer<float>& buffer, int numInputChannels, bool powerOn) noexcept
{
    if (! audioRunning.load (std::memory_order_relaxed))
        audioRunning.store (true);

    return bypass.startBlock (buffer, numInputChannels, powerOn);
}

void PluginFormatBehaviour::finishBlock (juce::AudioBuffer<float>& buffer, int numInputChannels, int numOutputChannels) noexcept
{
    bypass.finishBlock (buffer, numInputChannels, numOutputChannels);
}

bool PluginFormatBehaviour::readsImpulseResponseAtOnce() const noexcept
{
    // A session restored before audio runs reads its cabinet at once, so it is in place for the
    // first block; while audio runs, every new cabinet is read in the background and fades in.
    return restoring == Restoring::beforeAudio;
}

void PluginFormatBehaviour::impulseResponseChosen()
{
    // A new cabinet chosen on the panel changes the session; one restored with it does not.
    if (restoring == Restoring::nothing)
        processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));
}

std::optional<juce::String> PluginFormatBehaviour::impulseResponseToRecord (const juce::File& chosen) const
{
    // A file that cannot be read now is named all the same: the player chose it, and the next
    // session may find it again.
    if (chosen == juce::File())
        return std::nullopt;

    return chosen.getFullPathName();
}

void PluginFormatBehaviour::restoreImpulseResponse (const juce::String& path)
{
    // A state without a file's path leaves the cabinet as it is; one naming a file that cannot
    // be read now keeps it chosen, over the built-in cabinet.
    if (! juce::File::isAbsolutePath (path))
        return;

    const auto beforeAudio = ! audioRunning.load();

    {
        const juce::ScopedValueSetter<Restoring> restoringNow (restoring, beforeAudio ? Restoring::beforeAudio : Restoring::whileAudioRuns);
        chooseRestoredCabinet (juce::File (path));
    }

    // Nothing plays yet: preparing the convolution finishes the load on this thread, so a
    // reopened session has its cabinet from the first block instead of fading it in.
    if (beforeAudio && amplifier.isImpulseResponseLoaded() && amplifier.isPrepared())
    {
        const juce::ScopedLock lock (processor.getCallbackLock());
        amplifier.installReadImpulseResponse();
    }
}

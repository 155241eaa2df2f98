#include "PluginFormatBehaviour.h"

namespace
{
    // Long enough not to click, short enough to feel immediate.
    constexpr double bypassFadeSeconds = 0.01;
}

PluginFormatBehaviour::PluginFormatBehaviour (juce::AudioProcessor& processorToServe, Amplifier& amplifierToServe, std::function<void (const juce::File&)> chooseCabinet)
    : processor (processorToServe), amplifier (amplifierToServe), chooseRestoredCabinet (std::move (chooseCabinet))
{
}

void PluginFormatBehaviour::prepare (double sampleRate, int samplesPerBlock, int numChannels, double oversamplerLatency, double longestOversamplerLatency)
{
    bypassDelay.prepare (numChannels, juce::roundToInt (longestOversamplerLatency), samplesPerBlock);
    bypassShare.reset (sampleRate, bypassFadeSeconds);
    oversamplerLatencyChanged (oversamplerLatency, false);
    audioRunning.store (false);
}

void PluginFormatBehaviour::oversamplerLatencyChanged (double oversamplerLatency, bool chosenByUser)
{
    // A host's delay compensation works in whole samples.
    const auto latency = juce::roundToInt (oversamplerLatency);
    bypassLatency.store (latency);
    processor.setLatencySamples (latency);

    if (chosenByUser)
        processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));
}

void PluginFormatBehaviour::release() noexcept { audioRunning.store (false); }

bool PluginFormatBehaviour::takeBypass() noexcept
{
    bypassRequested = true;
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

    // The delay line always runs, so that a switch to bypass continues the input seamlessly.
    bypassDelay.setDelay (bypassLatency.load (std::memory_order_relaxed));
    bypassDelay.push (buffer, numInputChannels);
    bypassShare.setTargetValue (std::exchange (bypassRequested, false) ? 1.0f : 0.0f);

    const auto fullyBypassed = ! bypassShare.isSmoothing() && bypassShare.getCurrentValue() >= 1.0f;

    if (! fullyBypassed && powerOn)
        return true;

    // The amplifier stands still; its output lines up with the reported latency either way, so
    // switching the power or the bypass shifts nothing.
    bypassDelay.copyTo (buffer);
    bypassShare.skip (buffer.getNumSamples());
    return false;
}

void PluginFormatBehaviour::finishBlock (juce::AudioBuffer<float>& buffer, int numInputChannels, int numOutputChannels) noexcept
{
    // A guitar on a mono track: the amplifier ran on channel 0, and both speakers get it.
    if (numInputChannels == 1 && numOutputChannels >= 2)
        buffer.copyFrom (1, 0, buffer, 0, 0, buffer.getNumSamples());

    if (bypassShare.isSmoothing())
        bypassDelay.blendInto (buffer, bypassShare);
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

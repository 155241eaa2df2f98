#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

/** What the processor does for its host around the amplifier. The standalone application, the
    tools and the tests want nothing beyond the amplifier, which is what this base does; the
    plug-in formats get PluginFormatBehaviour. The processor chooses one when it is made.
*/
class HostBehaviour
{
public:
    HostBehaviour() = default;
    virtual ~HostBehaviour() = default;

    /** After the signal path is prepared; the oversampler's latency and the longest any
        oversampling choice can have are in host samples.
    */
    virtual void prepare (double /*sampleRate*/, int /*samplesPerBlock*/, int /*numChannels*/, double /*oversamplerLatency*/, double /*longestOversamplerLatency*/) {}

    /** The oversampling has been switched while prepared, by the user (which changes the
        session) or by a restored state.
    */
    virtual void oversamplerLatencyChanged (double, bool) {}

    /** Audio has stopped. */
    virtual void release() noexcept {}

    /** Runs one block around the amplifier: amplify runs unless the amplifier stands still
        (power off, or the plug-in bypassed), and the answer says whether it ran. When it does
        not run, the buffer leaves as the host should hear it.
    */
    template <typename Amplify>
    bool process (juce::AudioBuffer<float>& buffer, int numInputChannels, int numOutputChannels, bool powerOn, Amplify&& amplify) noexcept
    {
        if (! startBlock (buffer, numInputChannels, powerOn))
            return false;

        amplify();
        finishBlock (buffer, numInputChannels, numOutputChannels);
        return true;
    }

    /** The host bypasses the next block; false leaves the bypass to the framework. */
    virtual bool takeBypass() noexcept { return false; }

    virtual double getTailLengthSeconds() const noexcept { return 0.0; }

    /** Whether a cabinet chosen now must be read before the call returns. */
    virtual bool readsImpulseResponseAtOnce() const noexcept { return false; }

    /** Another cabinet has been chosen: a file handed to the convolution, the built-in cabinet,
        or a file that cannot be read now.
    */
    virtual void impulseResponseChosen() {}

    /** The path a state about to be saved names for the chosen cabinet's file, read or not;
        nullopt to name none.
    */
    virtual std::optional<juce::String> impulseResponseToRecord (const juce::File&) const { return std::nullopt; }

    /** The path a restored state names for the cabinet (empty when it names none): plug-ins
        load it; the standalone application takes its cabinet from its own settings.
    */
    virtual void restoreImpulseResponse (const juce::String&) {}

protected:
    /** Whether the amplifier runs on this block. */
    virtual bool startBlock (juce::AudioBuffer<float>&, int, bool powerOn) noexcept { return powerOn; }
    virtual void finishBlock (juce::AudioBuffer<float>&, int, int) noexcept {}

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HostBehaviour)
};

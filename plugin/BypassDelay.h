#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** Holds the input back by a whole number of samples, so that a plug-in that reports latency
    can pass its input on bypass without shifting it in time. A one-channel input feeds every
    output channel, as the amplifier's own output does on a mono track.
*/
class BypassDelay
{
public:
    /** Allocates the history for delays of up to maximumDelay samples and the delayed block,
        and starts at that delay; call it before audio runs.
    */
    void prepare (int numChannels, int maximumDelay, int maximumBlockSize);

    /** Changes the delay without allocating, within the prepared maximum; a new delay starts
        from silence.
    */
    void setDelay (int delaySamples) noexcept;

    /** Takes the input channels of the block in and keeps them, delayed, for the calls below. */
    void push (const juce::AudioBuffer<float>& buffer, int numInputChannels) noexcept;

    /** Replaces the output channels of the buffer by the delayed input of the last push. */
    void copyTo (juce::AudioBuffer<float>& buffer) const noexcept;

    /** Mixes the delayed input into the buffer, sample by sample, by the share's next values
        (0 keeps the buffer, 1 is the delayed input alone).
    */
    void blendInto (juce::AudioBuffer<float>& buffer, juce::LinearSmoothedValue<float>& delayedShare) const noexcept;

private:
    juce::AudioBuffer<float> history, delayed;
    int delay = 0, maximumDelay = 0;
    int writePosition = 0;
    int numDelayed = 0;
};

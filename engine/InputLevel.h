#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

/** The level of the input as the interface delivers it, before the amplifier: the block's peak
    over the input channels in dBFS, and a clip flag that a block peaking at -0.1 dBFS or above
    raises for two seconds of audio, or until it is cleared. The audio thread measures; any
    thread reads; clearing is for the panel.
*/
class InputLevel
{
public:
    static constexpr float silenceDb = -100.0f;
    static constexpr float clipDb = -0.1f;
    static constexpr double clipHoldSeconds = 2.0;

    InputLevel() = default;

    /** Message thread, audio stopped. */
    void prepare (double sampleRate) noexcept;

    /** Audio thread, once per block. */
    void measure (const juce::AudioBuffer<float>& buffer, int numInputChannels) noexcept;

    /** The last block's peak, in dBFS; silenceDb for silence. */
    float getPeakDb() const noexcept { return peakDb.load(); }

    bool isClipped() const noexcept { return samplesMeasured.load() < clipHeldUntil.load(); }
    void clearClip() noexcept { clipHeldUntil.store (0); }

private:
    std::atomic<float> peakDb { silenceDb };
    // In samples measured since prepare: the flag is up while the count is below the mark.
    std::atomic<juce::int64> samplesMeasured { 0 }, clipHeldUntil { 0 };
    juce::int64 holdSamples = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InputLevel)
};

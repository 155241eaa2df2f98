#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** A slow level reduction while the guitar plays loud, as a tired power supply gives: at most
    0.7 (-3.1 dB), fading out when the playing stops. The follower moves one step per block on
    purpose, so its time constants scale with the block size.
*/
class Sag
{
public:
    static constexpr float riseSeconds = 0.01f;
    static constexpr float fallSeconds = 0.05f;
    // The input level above which the follower rises towards it; at or below it, it falls to 0.
    static constexpr float followAbove = 0.01f;
    static constexpr float depth = 0.5f;
    static constexpr float largestReduction = 0.3f;

    struct Settings
    {
        float rise, fall; // one-pole coefficients per step
    };

    static Settings settingsFor (float sampleRate) noexcept;

    /** Takes one step towards the input level and scales every channel of the buffer. */
    void process (juce::AudioBuffer<float>& buffer, float inputLevel, const Settings& settings) noexcept;

private:
    float envelope = 0.0f;

    // Lets tests read the follower.
    friend class ProcessorStageProbe;
};

#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** A noise gate with a per-sample level follower: one detector over the input channels, one gain
    for all of them. The gain opens within about 5 ms and closes over about 150 ms, and starts
    closed, so the first notes fade in.
*/
class NoiseGate
{
public:
    static constexpr float attackSeconds = 0.005f;
    static constexpr float releaseSeconds = 0.15f;

    struct Settings
    {
        float threshold; // linear level the follower must exceed for the gate to open
        float attack, release; // one-pole coefficients per sample
    };

    static Settings settingsFor (float thresholdDb, float sampleRate) noexcept;

    /** Gates the first numChannels channels of the buffer, in place. */
    void process (juce::AudioBuffer<float>& buffer, int numChannels, const Settings& settings) noexcept;

    /** The follower's level after the last sample: the sag stage follows it. */
    float getEnvelope() const noexcept { return envelope; }

private:
    float envelope = 0.0f;
    float gain = 0.0f;

    // Lets tests read and set the followers.
    friend class ProcessorStageProbe;
};

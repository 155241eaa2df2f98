#pragma once

#include "TunerNote.h"
#include "dsp/PitchDetector.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <vector>

/** The stage tuner: while it is on, the audio thread copies the input, before the amplifier, into
    a lock-free buffer, and a thread of its own ("Tuner") reads it and finds the note. The muting
    choice and the reference A4 belong to the set-up, like the MIDI bindings: the saved state
    carries them, presets do not; the switch itself is never saved. None is a parameter a host
    automates.
*/
class Tuner : private juce::Thread
{
public:
    Tuner();
    ~Tuner() override;

    /** Message thread, audio stopped: sizes the buffer and the analysis for the rate. */
    void prepare (double sampleRate, int maximumBlockSize);

    /** Message thread. Off, nothing is copied or analysed, and there is no reading. */
    void setOn (bool shouldBeOn);
    bool isOn() const noexcept { return on.load(); }

    /** Audio thread: the copying and the muting follow at once; the message thread's setOn
        then starts or stops the analysis.
    */
    void switchFromAudioThread (bool shouldBeOn) noexcept { on.store (shouldBeOn); }

    /** Whether the output is silent while the tuner is on; it is by default. */
    void setMutesOutput (bool shouldMute) noexcept { mutesOutput.store (shouldMute); }
    bool getMutesOutput() const noexcept { return mutesOutput.load(); }

    /** The pitch of A4, from 415 to 466 Hz (440 by default); others are taken as the nearest. */
    void setReference (float frequencyOfA4) noexcept;
    float getReference() const noexcept { return reference.load(); }

    /** The muting choice and the reference as a child of a saved state; invalid while both are
        as they are by default, so that such a state reads as before.
    */
    juce::ValueTree toState() const;
    /** Takes the choices of a state's child made by toState; what it lacks or cannot be read
        goes back to its default.
    */
    void restore (const juce::ValueTree& choices);
    static const juce::Identifier stateType;

    /** Audio thread: copies the first two input channels, summed, while the tuner is on. When
        the analysis falls behind, what does not fit is dropped.
    */
    void capture (const juce::AudioBuffer<float>& buffer, int numInputChannels) noexcept;

    /** Audio thread: whether the output must be silent now. */
    bool silencesOutput() const noexcept { return on.load() && mutesOutput.load(); }

    /** Any thread: the latest reading against the reference; not valid without one. */
    TunerNote getNote() const noexcept;

private:
    void run() override;

    juce::AbstractFifo fifo { 1 };
    std::vector<float> fifoSamples;
    PitchDetector detector;

    std::atomic<bool> on { false }, mutesOutput { true };
    std::atomic<float> reference { TunerNote::defaultReference }, frequency { 0.0f };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Tuner)
};

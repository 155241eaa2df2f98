#pragma once

#include "ParameterMapping.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

/** Knobs and switches played from MIDI Control Change messages, for foot controllers.

    A fixed table binds each of the 128 controllers to at most one parameter and each parameter
    to at most one controller. "MIDI learn" binds the next controller that arrives to the
    parameter waiting for it. A value from 0 to 127 spans a knob's range linearly; a switch is on
    from 64 up.

    The audio thread reads the messages and plays the new value from the block they arrive in on,
    without allocating or locking; the message thread then hands the value to the parameter, so
    the host, its automation and the panel follow.
*/
class MidiControl : private juce::Timer
{
public:
    static constexpr int numControllers = 128;
    static constexpr int nobody = -1;

    explicit MidiControl (juce::AudioProcessorValueTreeState& parametersToPlay);
    ~MidiControl() override;

    /** Message thread: the next controller to arrive binds the parameter of this table row. */
    void learn (int row) noexcept;
    /** Message thread: a learning not yet done is dropped. */
    void cancelLearning() noexcept;
    /** Message thread: the parameter's controller, if any, is freed. */
    void forget (int row) noexcept;

    /** The row waiting for a controller, or nobody. */
    int learning() const noexcept;
    /** The controller bound to a row, or nobody. */
    int controllerFor (int row) const noexcept;

    /** Audio thread: binds and plays the block's Control Change messages. */
    void handle (const juce::MidiBuffer& midi) noexcept;
    /** Audio thread: puts the values played from MIDI, and not yet handed to their parameters,
        in place of the parameters' own.
    */
    void playOver (ParameterMapping::Values& values) const noexcept;

    /** Message thread: hands the values played from MIDI to the parameters (a timer does this
        thirty times a second where a message loop runs).
    */
    void handOver();

    /** The bindings as a child of a saved state; invalid when there are none. */
    juce::ValueTree toState() const;
    /** Takes the bindings of a state's child made by toState. Entries that name no controller
        or no parameter are left out.
    */
    void restore (const juce::ValueTree& bindings);

    static const juce::Identifier stateType;

private:
    void timerCallback() override;
    void bind (int controller, int row) noexcept;

    static constexpr size_t numRows = ParameterTable::rows.size();

    std::array<juce::RangedAudioParameter*, numRows> parameters {};
    std::array<std::atomic<int>, numControllers> rowOf;
    std::atomic<int> learningRow { nobody };

    // A value played from MIDI counts as played over its parameter until the message thread
    // has handed over the generation it belongs to.
    std::array<std::atomic<float>, numRows> played;
    std::array<std::atomic<juce::uint32>, numRows> playedGeneration, handedGeneration;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiControl)
};

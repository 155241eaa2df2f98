#pragma once

#include "ParameterMapping.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <vector>

/** Foot control over MIDI: knobs, switches, presets and a few actions.

    A fixed table binds each of the 128 controllers to at most one target and each target to at
    most one controller. A target is a parameter (by its row in the parameter table) or one of the
    actions below. "MIDI learn" binds the next controller that arrives to the target waiting for
    it. A value from 0 to 127 spans a knob's range linearly; a switch, and the tuner, is on from 64
    up; the other actions fire when their controller crosses 64 upwards, as a footswitch pressed.
    Program Change n selects program n of the bank chosen by Bank Select (controllers 0 and 32,
    which cannot be learned), counted in banks of 128.

    The audio thread reads the messages and plays new parameter values, a program's included,
    from the block they arrive in on, without allocating or locking; the message thread then hands
    the values to the parameters, so the host, its automation and the panel follow, and carries out
    program changes and actions.
*/
class MidiControl : private juce::Timer
{
public:
    static constexpr int numControllers = 128;
    static constexpr int nobody = -1;
    static constexpr int numRows = (int) ParameterTable::rows.size();

    enum class Action
    {
        tuner,
        previousPreset,
        nextPreset,
        abSwitch
    };

    static constexpr std::array<const char*, 4> actionNames { { "tuner", "previousPreset", "nextPreset", "abSwitch" } };
    static constexpr int numTargets = numRows + (int) actionNames.size();
    static constexpr int target (Action action) noexcept { return numRows + (int) action; }

    /** The most programs whose settings the audio thread can play at once. */
    static constexpr int mostPrograms = 512;

    explicit MidiControl (juce::AudioProcessorValueTreeState& parametersToPlay);
    ~MidiControl() override;

    /** Message thread: the next controller to arrive binds this target. */
    void learn (int target) noexcept;
    /** Message thread: a learning not yet done is dropped. */
    void cancelLearning() noexcept;
    /** Message thread: the target's controller, if any, is freed. */
    void forget (int target) noexcept;

    /** The target waiting for a controller, or nobody. */
    int learning() const noexcept;
    /** The controller bound to a target, or nobody. */
    int controllerFor (int target) const noexcept;

    /** Message thread: the settings of the programs Program Change selects from, in order (NaN
        for a parameter a program leaves as it is); those past mostPrograms are selected on the
        message thread only.
    */
    void setPrograms (const std::vector<ParameterMapping::Values>& programs);

    /** Message thread, from handOver: a Program Change selected this program. */
    std::function<void (int program)> onProgram;
    /** Message thread, from handOver: an action's controller was pressed (for the tuner: set
        on or off).
    */
    std::function<void (Action action, bool on)> onAction;

    /** Audio thread: binds and plays the block's Control Change and Program Change messages. */
    void handle (const juce::MidiBuffer& midi) noexcept;
    /** Audio thread: puts the values played from MIDI, and not yet handed to their parameters,
        in place of the parameters' own.
    */
    void playOver (ParameterMapping::Values& values) const noexcept;

    /** Message thread: carries out program changes and actions, and hands the values played from
        MIDI to the parameters (a timer does this thirty times a second where a message loop runs).
    */
    void handOver();

    /** The bindings as a child of a saved state; invalid when there are none. */
    juce::ValueTree toState() const;
    /** Takes the bindings of a state's child made by toState. Entries that name no controller
        or no target are left out.
    */
    void restore (const juce::ValueTree& bindings);

    static const juce::Identifier stateType;

private:
    void timerCallback() override;
    void bind (int controller, int target) noexcept;
    void play (size_t row, float value) noexcept;
    void controlChange (int controller, int value) noexcept;
    void programChange (int program) noexcept;

    std::array<juce::RangedAudioParameter*, numRows> parameters {};
    std::array<std::atomic<int>, numControllers> targetOf;
    std::atomic<int> learningTarget { nobody };

    // A value played from MIDI counts as played over its parameter until the message thread
    // has handed over the generation it belongs to.
    std::array<std::atomic<float>, numRows> played;
    std::array<std::atomic<juce::uint32>, numRows> playedGeneration, handedGeneration;

    // The audio thread's own: the bank chosen, and each controller's last value, for presses.
    int bankMsb = 0, bankLsb = 0;
    std::array<juce::uint8, numControllers> lastValue {};

    // Requests for the message thread, counted so that none is lost or done twice.
    std::atomic<int> requestedProgram { 0 };
    std::atomic<juce::uint32> programRequests { 0 }, programsDone { 0 };
    std::array<std::atomic<juce::uint32>, actionNames.size()> presses, pressesDone;
    std::atomic<bool> tunerOn { false };

    // The programs' settings, written by the message thread under a sequence count that is odd
    // while it writes; the audio thread plays a program only from a table it read whole.
    std::vector<std::array<std::atomic<float>, numRows>> programValues;
    std::atomic<int> numProgramValues { 0 };
    std::atomic<juce::uint32> programValuesSequence { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiControl)
};

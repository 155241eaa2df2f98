#pragma once

#include "AmplifierParameters.h"
#include "ParameterMapping.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

/** Foot control over MIDI: knobs, switches, presets and a few actions.

    Every message is checked by read() before any of its bytes is used. Messages on a channel
    other than the one chosen (omni by default) are ignored.

    A fixed table binds each of the 128 controllers to at most one target and each target to at
    most one controller. A target is a parameter (by its row in the parameter table) or one of the
    actions below. "MIDI learn" binds the next controller that arrives to the target waiting for
    it. A value from 0 to 127 spans a knob's range linearly. A switch (power, clean, the tuner)
    either follows its pedal, on from 64 up, or toggles each time its controller crosses 64
    upwards; learned from a press released within a second, as a momentary footswitch sends it,
    it toggles. The other actions fire when their controller crosses 64 upwards.
    Program Change n selects program n of the bank chosen by Bank Select (controller 0; 32 is
    ignored; neither can be learned), counted in banks of 128.

    The audio thread reads the messages and plays new parameter values, a program's included,
    from the block they arrive in on, without allocating or locking; the message thread then hands
    the values to the parameters, so the host, its automation and the panel follow, and carries out
    program changes and actions. The last writer wins: a value the host or the panel sets after a
    MIDI message replaces the value MIDI played from the next block on, and the hand-over leaves
    it alone.
*/
class MidiControl : private juce::Timer
{
public:
    static constexpr int numControllers = 128;
    static constexpr int nobody = -1;
    static constexpr int numRows = (int) ParameterTable::rows.size();
    static constexpr int omni = 0;
    static constexpr int programsPerBank = 128;

    enum class Action
    {
        tuner,
        previousPreset,
        nextPreset,
        abSwitch
    };

    static constexpr std::array<const char*, 4> actionNames { { "tuner", "previousPreset", "nextPreset", "abSwitch" } };
    /** The actions as the panel names them. */
    static constexpr std::array<const char*, 4> actionLabels { { "TUNE", "previous preset", "next preset", "A/B" } };
    static constexpr int numTargets = numRows + (int) actionNames.size();
    static constexpr int target (Action action) noexcept { return numRows + (int) action; }

    /** How a switch answers its controller. */
    enum class SwitchMode
    {
        follow, // on from 64 up, off below
        toggle, // flips each time the controller crosses 64 upwards
        learning // just learned: toggles if the press that bound it is released within a second
    };

    /** Whether a target is a switch, with a mode: power, clean and the tuner. */
    static bool isSwitch (int target) noexcept;

    /** One channel message, as read() found it. */
    struct Message
    {
        enum class Kind
        {
            controlChange,
            programChange,
            other
        };

        Kind kind;
        int channel; // 1 to 16
        int number; // controller or program
        int value;
    };

    /** Reads one event's bytes as the one complete channel message an event holds: a status
        byte from 0x80 to 0xEF followed by exactly its data bytes, each below 0x80. Anything else
        (running status, system and real-time messages, system exclusive, a message cut short or
        too long, a data byte from 0x80 up) answers nullopt.
    */
    static std::optional<Message> read (const juce::uint8* data, int numBytes) noexcept;

    /** The most programs whose settings the audio thread can play at once. */
    static constexpr int mostPrograms = 512;

    using Rows = std::array<bool, (size_t) numRows>;

    explicit MidiControl (AmplifierParameters& parametersToPlay);
    ~MidiControl() override;

    /** Stops the hand-over timer and waits for a hand-over under way, from any thread: after
        this nothing calls onProgram or onAction unless handOver is called.
    */
    void stop();

    /** Any thread: the row's value was written by another than the hand-over (the host, the
        panel, a restore); the front end tells of every such write, so that it wins over MIDI.
    */
    void valueWritten (size_t row) noexcept;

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

    /** A switch's mode; follow for other targets. */
    SwitchMode modeFor (int target) const noexcept;
    void setMode (int target, SwitchMode mode) noexcept;

    /** The channel listened to, 1 to 16, or omni (every channel). */
    void setChannel (int channel) noexcept;
    int getChannel() const noexcept { return channel.load(); }

    /** Message thread: the settings of the programs Program Change selects from, in order (NaN
        for a parameter a program leaves as it is), and how many programs there are; those past
        mostPrograms are selected on the message thread only.
    */
    void setPrograms (const std::vector<ParameterMapping::Values>& programs, int numPrograms);
    void setPrograms (const std::vector<ParameterMapping::Values>& programs) { setPrograms (programs, (int) programs.size()); }

    /** Message thread: the program now loaded, where the preset footswitches step from. */
    void setCurrentProgram (int program) noexcept { currentProgram.store (program); }

    /** Message thread: the values the other of A and B holds (NaN where it names none), which
        the A/B footswitch plays from its block, and how many switches of A and B they follow.
    */
    void setOtherSlot (const ParameterMapping::Values& values, juce::uint32 switches);
    /** The presses of the A/B footswitch carried out so far. */
    juce::uint32 slotSwitchesDone() const noexcept { return pressesDone[(size_t) Action::abSwitch].load(); }

    /** Message thread, from handOver: a Program Change or a preset footswitch selected this
        program; the rows marked were set by the host or the panel after it and keep their values.
    */
    std::function<void (int program, const Rows& keep)> onProgram;
    /** Message thread, from handOver: an action's controller was pressed (for the tuner: set
        on or off).
    */
    std::function<void (Action action, bool on)> onAction;

    /** Audio thread: binds and plays the block's messages; a tuner footswitch that toggles
        flips the tuner from the state given.
    */
    void handle (const juce::MidiBuffer& midi, int numSamples, double sampleRate, bool tunerIsOn = false) noexcept;
    /** Audio thread, after handle: the tuner's switch if a footswitch moved it in this block. */
    std::optional<bool> tunerSwitchedInBlock() const noexcept { return tunerInBlock; }
    /** Audio thread: puts the values played from MIDI, and not yet handed to their parameters
        nor replaced since, in place of the parameters' own.
    */
    void playOver (ParameterMapping::Values& values) const noexcept;

    /** Any thread: the row's parameter was written where its listeners do not hear (a plug-in's
        control port, from the audio thread), so a value or program not yet handed over leaves
        it as written, as for a write they hear.
    */
    void noteWrite (int row) noexcept
    {
        if (juce::isPositiveAndBelow (row, numRows))
            writes[(size_t) row].fetch_add (1, std::memory_order_relaxed);
    }

    /** Message thread: carries out program changes and actions, and hands the values played from
        MIDI to the parameters (a timer does this thirty times a second where a message loop runs).
    */
    void handOver();

    /** The bindings and the channel as a child of a saved state; invalid when there are none
        and the channel is omni.
    */
    juce::ValueTree toState() const;
    /** Takes the bindings and the channel of a state's child made by toState. Entries that name
        no controller or no target are left out; a child without a channel is omni.
    */
    void restore (const juce::ValueTree& bindings);

    static const juce::Identifier stateType;

private:
    void timerCallback() override;

    void bind (int controller, int target) noexcept;
    void play (size_t row, float value) noexcept;
    float effectiveValue (size_t row) const noexcept;
    void controlChange (int controller, int value) noexcept;
    void programChange (int index) noexcept;
    void switchSlots() noexcept;
    bool readTable (const std::vector<std::array<std::atomic<float>, (size_t) numRows>>& table, size_t index, ParameterMapping::Values& values) const noexcept;

    AmplifierParameters& parameters;
    std::array<const std::atomic<float>*, numRows> rawValues {};
    std::array<std::atomic<int>, numControllers> targetOf;
    std::array<std::atomic<SwitchMode>, numTargets> modes;
    std::atomic<int> learningTarget { nobody };
    std::atomic<int> channel { omni };

    // A value played from MIDI counts as played over its parameter until the message thread
    // has handed over the generation it belongs to, or the parameter was set since: every write
    // that is not the hand-over's own counts, and the audio thread notes the count it played at.
    std::array<std::atomic<float>, numRows> played;
    std::array<std::atomic<juce::uint32>, numRows> playedGeneration, handedGeneration, writes, writesWhenPlayed, writesAtProgram;

    // The audio thread's own: the bank chosen, each controller's last value (for presses), the
    // learn of a switch still deciding its mode and the tuner's switch in this block.
    int bank = 0;
    std::array<juce::uint8, numControllers> lastValue {};
    int decidingController = nobody;
    double decidingSeconds = 0.0;
    std::optional<bool> tunerInBlock;
    ParameterMapping::Values beforeSlotSwitch {};

    // Requests for the message thread, counted so that none is lost or done twice.
    std::atomic<int> requestedProgram { 0 }, currentProgram { 0 }, numPrograms { 0 };
    std::atomic<juce::uint32> programRequests { 0 }, programsDone { 0 };
    std::array<std::atomic<juce::uint32>, actionNames.size()> presses, pressesDone;
    std::atomic<bool> tunerOn { false };

    // The programs' settings and the other of A and B, written by the message thread under a
    // sequence count that is odd while it writes; the audio thread plays only from a table it
    // read whole.
    std::vector<std::array<std::atomic<float>, (size_t) numRows>> programValues;
    std::atomic<int> numProgramValues { 0 };
    std::vector<std::array<std::atomic<float>, (size_t) numRows>> otherSlot;
    std::atomic<juce::uint32> slotSwitchesPublished { 0 };
    std::atomic<juce::uint32> tablesSequence { 0 };

    // Held by the hand-over, so that stop() can wait for one under way.
    std::mutex handingOver;
    std::atomic<bool> stopped { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiControl)
};

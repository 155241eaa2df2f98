/*
 * Turns channel messages into parameter values, program changes and actions, with the work split
 * between the audio thread and the message thread. handle checks each event with read, and
 * controlChange or programChange plays values into per-row atomics and bumps each row's
 * generation; playOver lets the audio thread hear them at once. handOver, run by the timer, passes
 * each new generation to the parameters unless a write counted by valueWritten or noteWrite came
 * after it. It then fires the program and action callbacks by comparing request counters with
 * their done counts. Program and A/B tables are stored by the message thread under a sequence
 * count that the audio thread checks before it plays them.
 */
#include "MidiControl.h"

#include <cmath>
#include <limits>
#include <utility>

const juce::Identifier MidiControl::stateType { "MIDI" };

namespace
{
    // The names toState writes and restore reads; renaming one makes states saved earlier lose
    // those entries.
    const juce::Identifier bindingType { "CONTROL" }, controllerProperty { "cc" }, parameterProperty { "parameter" }, actionProperty { "action" },
        modeProperty { "mode" }, channelProperty { "channel" };

    // Only the MSB chooses the bank. controlChange returns on both before learning, and restore
    // refuses both, so neither can be bound.
    constexpr int bankSelectMsb = 0, bankSelectLsb = 32;

    // A momentary footswitch sends its release this soon after the press that a learn binds.
    constexpr double momentaryReleaseSeconds = 1.0;

    // A switch, and a footswitch, counts as down from 64 up.
    constexpr bool isDown (int value) noexcept { return value >= 64; }

    // The hand-over's own writes to the parameters are no one else's, so they do not count.
    thread_local const MidiControl* handingOverFor = nullptr;

    // Marks this thread as handing over for one instance while it lives, and puts back the
    // previous mark when it ends; valueWritten does not count writes made under the mark of its
    // own instance.
    struct OwnWrites
    {
        explicit OwnWrites (const MidiControl* control) noexcept : previous (std::exchange (handingOverFor, control)) {}
        ~OwnWrites() { handingOverFor = previous; }
        const MidiControl* const previous;
    };

    const char* modeToken (MidiControl::SwitchMode mode) noexcept { return mode == MidiControl::SwitchMode::toggle ? "toggle" : "follow"; }
}

// True for the tuner action and for any parameter row whose kind is onOff; other actions, knob
// rows and out-of-range numbers answer false.
bool MidiControl::isSwitch (int candidate) noexcept
{
    return candidate == target (Action::tuner) || (juce::isPositiveAndBelow (candidate, numRows) && ParameterTable::rows[(size_t) candidate].kind == ParameterTable::Kind::onOff);
}

std::optional<MidiControl::Message> MidiControl::read (const juce::uint8* data, int numBytes) noexcept
{
    if (data == nullptr || numBytes < 1)
        return std::nullopt;

    const auto status = (int) data[0];

    // A data byte first would be running status, which an event never uses; 0xF0 up are system
    // messages, none of which is for us.
    if (status < 0x80 || status >= 0xF0)
        return std::nullopt;

    const auto type = status & 0xF0;
    // Program Change (0xC0) and Channel Pressure (0xD0) carry one data byte and the other channel
    // types two, so 0xB3 gives type 0xB0, length 3 and channel 3 + 1 = 4.
    const auto length = (type == 0xC0 || type == 0xD0) ? 2 : 3;

    if (numBytes != length)
        return std::nullopt;

    for (int i = 1; i < length; ++i)
        if (data[i] >= 0x80)
            return std::nullopt;

    const auto kind = type == 0xB0 ? Message::Kind::controlChange : (type == 0xC0 ? Message::Kind::programChange : Message::Kind::other);
    // A two-byte message has no value byte and reports 0.
    return Message { kind, (status & 0x0F) + 1, (int) data[1], length == 3 ? (int) data[2] : 0 };
}

// Sizes the program table to mostPrograms once, so setPrograms only stores into it and the audio
// thread never sees the vector reallocate; otherSlot holds a single table, read at index 0.
MidiControl::MidiControl (AmplifierParameters& parametersToPlay)
    : parameters (parametersToPlay), programValues ((size_t) mostPrograms), otherSlot (1)
{
    for (size_t i = 0; i < (size_t) numRows; ++i)
    {
        // Pointers to the parameters' raw atomics, so effectiveValue can read current values on
        // the audio thread.
        rawValues[i] = &parametersToPlay.value (i);
        played[i] = 0.0f;
        playedGeneration[i] = 0;
        handedGeneration[i] = 0;
        writes[i] = 0;
        writesWhenPlayed[i] = 0;
        writesAtProgram[i] = 0;
        // NaN in every row means an A/B press before setOtherSlot plays nothing.
        otherSlot[0][i] = std::numeric_limits<float>::quiet_NaN();
    }

    for (auto& each : targetOf)
        each = nobody;

    for (auto& each : modes)
        each = SwitchMode::follow;

    for (size_t i = 0; i < actionNames.size(); ++i)
    {
        presses[i] = 0;
        pressesDone[i] = 0;
    }

    // Without a message manager no timer runs, and the owner has to call handOver itself.
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        startTimerHz (30);
}

MidiControl::~MidiControl() { stop(); }

void MidiControl::stop()
{
    // The timer may be calling back on the message thread while another thread destroys the
    // owner: once stopped it starts no hand-over, and the lock waits for one under way.
    stopped = true;
    stopTimer();
    // Locking and unlocking at once returns only after any timerCallback that holds the lock has
    // finished.
    const std::lock_guard<std::mutex> wait (handingOver);
}

// Out-of-range targets are ignored; a new learn replaces one still waiting.
void MidiControl::learn (int target) noexcept
{
    if (target >= 0 && target < numTargets)
        learningTarget = target;
}

void MidiControl::cancelLearning() noexcept { learningTarget = nobody; }

// The compare-exchange clears only slots that still hold this target, so a controller bound to
// something else meanwhile is left alone.
void MidiControl::forget (int target) noexcept
{
    for (auto& each : targetOf)
    {
        auto expected = target;
        each.compare_exchange_strong (expected, nobody);
    }
}

int MidiControl::learning() const noexcept { return learningTarget; }

// A linear scan that answers the lowest controller bound to the target.
int MidiControl::controllerFor (int target) const noexcept
{
    for (int controller = 0; controller < numControllers; ++controller)
        if (targetOf[(size_t) controller] == target)
            return controller;

    return nobody;
}

MidiControl::SwitchMode MidiControl::modeFor (int target) const noexcept
{
    return juce::isPositiveAndBelow (target, numTargets) ? modes[(size_t) target].load() : SwitchMode::follow;
}

// Targets without a mode keep follow.
void MidiControl::setMode (int target, SwitchMode mode) noexcept
{
    if (isSwitch (target))
        modes[(size_t) target] = mode;
}

// Values outside omni to 16 are ignored.
void MidiControl::setChannel (int newChannel) noexcept
{
    if (newChannel >= omni && newChannel <= 16)
        channel = newChannel;
}

// Forgetting first keeps each target on one controller; the controller's previous target is
// overwritten and so unbound. Callers pass controllers below 128: read keeps data bytes under
// 0x80, and restore checks the range.
void MidiControl::bind (int controller, int target) noexcept
{
    forget (target);
    targetOf[(size_t) controller] = target;
}

// At most mostPrograms tables are stored while the count can be larger, so programs past the
// stored ones still move currentProgram and reach onProgram but play no values on the audio
// thread.
void MidiControl::setPrograms (const std::vector<ParameterMapping::Values>& programs, int count)
{
    const auto stored = juce::jmin ((int) programs.size(), mostPrograms);
    // The first increment makes the count odd while the stores run and the last makes it even
    // again (4, then 5, then 6), so a readTable that overlaps them sees an odd or a changed count.
    tablesSequence.fetch_add (1, std::memory_order_acq_rel);

    for (size_t p = 0; p < (size_t) stored; ++p)
        for (size_t row = 0; row < (size_t) numRows; ++row)
            programValues[p][row].store (programs[p][row], std::memory_order_relaxed);

    numProgramValues.store (stored, std::memory_order_relaxed);
    numPrograms.store (juce::jmax (0, count), std::memory_order_relaxed);
    tablesSequence.fetch_add (1, std::memory_order_release);
}

// switches is how many A/B presses these values already answer; switchSlots subtracts it from the
// presses to find those still pending.
void MidiControl::setOtherSlot (const ParameterMapping::Values& values, juce::uint32 switches)
{
    tablesSequence.fetch_add (1, std::memory_order_acq_rel);

    for (size_t row = 0; row < (size_t) numRows; ++row)
        otherSlot[0][row].store (values[row], std::memory_order_relaxed);

    slotSwitchesPublished.store (switches, std::memory_order_relaxed);
    tablesSequence.fetch_add (1, std::memory_order_release);
}

// Answers false when a write is under way or happened during the copy; values may then be mixed,
// and callers play nothing from them.
bool MidiControl::readTable (const std::vector<std::array<std::atomic<float>, (size_t) numRows>>& table, size_t index, ParameterMapping::Values& values) const noexcept
{
    const auto sequence = tablesSequence.load (std::memory_order_acquire);

    if ((sequence & 1) != 0)
        return false;

    for (size_t row = 0; row < (size_t) numRows; ++row)
        values[row] = table[index][row].load (std::memory_order_relaxed);

    // Keeps the relaxed loads above from moving after the second sequence load.
    std::atomic_thread_fence (std::memory_order_acquire);
    return tablesSequence.load (std::memory_order_relaxed) == sequence;
}

void MidiControl::handle (const juce::MidiBuffer& midi, int numSamples, double sampleRate, bool tunerIsOn) noexcept
{
    // Cleared each block so tunerSwitchedInBlock reports only this block's footswitch.
    tunerInBlock.reset();
    tunerOn = tunerIsOn;
    const auto listening = channel.load (std::memory_order_relaxed);

    for (const auto metadata : midi)
    {
        const auto message = read (metadata.data, metadata.numBytes);

        if (! message.has_value() || (listening != omni && message->channel != listening))
            continue;

        if (message->kind == Message::Kind::controlChange)
            controlChange (message->number, message->value);
        else if (message->kind == Message::Kind::programChange)
            programChange (bank * programsPerBank + message->number);
    }

    // The decision clock runs only while a learned press awaits its release, and counts audio
    // time, not wall time.
    if (decidingController != nobody && sampleRate > 0.0)
    {
        decidingSeconds += numSamples / sampleRate;

        // No release soon after the press: a latching switch, which the switch follows.
        if (decidingSeconds > momentaryReleaseSeconds)
        {
            auto expected = SwitchMode::learning;
            const auto bound = targetOf[(size_t) decidingController].load();

            if (juce::isPositiveAndBelow (bound, numTargets))
                modes[(size_t) bound].compare_exchange_strong (expected, SwitchMode::follow);

            decidingController = nobody;
        }
    }
}

// The value and the write count are stored before the releasing increment, so a reader that
// acquires the new generation sees both. A later host or panel write makes writes differ from the
// snapshot and cancels this value.
void MidiControl::play (size_t row, float value) noexcept
{
    played[row].store (value, std::memory_order_relaxed);
    writesWhenPlayed[row].store (writes[row].load (std::memory_order_relaxed), std::memory_order_relaxed);
    playedGeneration[row].fetch_add (1, std::memory_order_release);
}

// The raw parameter value with any value still played from MIDI laid over it; every row is copied
// because playOver works on a whole set.
float MidiControl::effectiveValue (size_t row) const noexcept
{
    ParameterMapping::Values values;

    for (size_t i = 0; i < (size_t) numRows; ++i)
        values[i] = rawValues[i]->load (std::memory_order_relaxed);

    playOver (values);
    return values[row];
}

void MidiControl::controlChange (int controller, int value) noexcept
{
    // Stored before the Bank Select check, so every controller's last value is kept; wasDown tells
    // a press from a held switch.
    const auto wasDown = isDown (lastValue[(size_t) controller]);
    lastValue[(size_t) controller] = (juce::uint8) value;

    if (controller == bankSelectMsb || controller == bankSelectLsb)
    {
        if (controller == bankSelectMsb)
            bank = value;

        return;
    }

    // The exchange takes the waiting target only once, so a second controller in the same block
    // cannot learn it too.
    if (const auto waiting = learningTarget.exchange (nobody); waiting != nobody)
    {
        bind (controller, waiting);

        // A switch learned from a press waits a second for its release to choose its mode.
        if (isSwitch (waiting))
        {
            // A release needs no decision and follows; a press waits, as learning, for its release
            // or for the second to run out.
            modes[(size_t) waiting] = isDown (value) ? SwitchMode::learning : SwitchMode::follow;
            decidingController = isDown (value) ? controller : nobody;
            decidingSeconds = 0.0;
        }
    }

    const auto target = targetOf[(size_t) controller].load();

    if (! juce::isPositiveAndBelow (target, numTargets))
        return;

    // The press has already played as follow does (on); returning here keeps that value, so the
    // release does not switch it off again.
    if (controller == decidingController && ! isDown (value))
    {
        // The press that bound it released at once: a momentary switch, which toggles.
        decidingController = nobody;

        if (auto expected = SwitchMode::learning; modes[(size_t) target].compare_exchange_strong (expected, SwitchMode::toggle))
            return;
    }

    // A switch that toggles answers presses alone.
    const auto flips = modes[(size_t) target].load() == SwitchMode::toggle;
    // From below 64 to 64 or above: 30 then 100 is a press, but 100 then 120 is not.
    const auto press = isDown (value) && ! wasDown;

    if (target >= numRows)
    {
        const auto action = (size_t) (target - numRows);

        if (action == (size_t) Action::tuner)
        {
            if (flips && ! press)
                return;

            // Writing tunerOn as well means a second press in the same block flips from the first.
            const auto on = flips ? ! tunerOn.load() : isDown (value);
            tunerOn = on;
            tunerInBlock = on;
            // Counted even when nothing changed; handOver reports the latest state once, however
            // many presses came.
            presses[action].fetch_add (1, std::memory_order_release);
            return;
        }

        if (! press)
            return;

        if (action == (size_t) Action::abSwitch)
            switchSlots();
        else if (const auto count = numPrograms.load (std::memory_order_relaxed); count > 0)
            programChange ((currentProgram.load() + (action == (size_t) Action::nextPreset ? 1 : count - 1)) % count);

        presses[action].fetch_add (1, std::memory_order_release);
        return;
    }

    const auto row = (size_t) target;
    const auto& info = ParameterTable::rows[row];

    if (info.kind == ParameterTable::Kind::onOff)
    {
        if (flips && ! press)
            return;

        // Toggling flips what is heard now, including a MIDI value not yet handed over.
        play (row, (flips ? effectiveValue (row) <= 0.5f : isDown (value)) ? 1.0f : 0.0f);
        return;
    }

    // Spans the row's range and snaps to its grid: for a row from 0 to 10 with grid 1, value 64
    // gives 64 / 127 * 10 ≈ 5.04, which snaps to 5.
    const auto position = (float) value / 127.0f;
    play (row, juce::NormalisableRange<float> (info.minimum, info.maximum, info.grid).snapToLegalValue (info.minimum + position * (info.maximum - info.minimum)));
}

void MidiControl::programChange (int index) noexcept
{
    // Snapshots the write counts so that handOver can mark in keep the rows written after this
    // change.
    for (size_t row = 0; row < (size_t) numRows; ++row)
        writesAtProgram[row].store (writes[row].load (std::memory_order_relaxed), std::memory_order_relaxed);

    // The program's settings play from this block when the table was read whole; a value the
    // program does not name (NaN) leaves its parameter as it is.
    ParameterMapping::Values values;

    // A program past the stored tables, or a table being rewritten, plays nothing here; the
    // request still reaches onProgram.
    if (index < numProgramValues.load (std::memory_order_relaxed) && readTable (programValues, (size_t) index, values))
        for (size_t row = 0; row < (size_t) numRows; ++row)
            if (! std::isnan (values[row]))
                play (row, values[row]);

    // currentProgram moves only to a program that exists.
    if (index < numPrograms.load (std::memory_order_relaxed))
        currentProgram.store (index, std::memory_order_relaxed);

    requestedProgram.store (index, std::memory_order_relaxed);
    // Released after requestedProgram, so handOver's acquire sees the index with the count;
    // several changes before one hand-over give one onProgram with the last index.
    programRequests.fetch_add (1, std::memory_order_release);
}

// This press is not yet counted. With 3 published and 3 counted, pending is 0, so the other set
// plays and the current values are saved. A second press before the hand-over finds 4 minus 3,
// which is odd, and plays the saved values back.
void MidiControl::switchSlots() noexcept
{
    // Presses not yet carried out alternate between the other set and the one before them.
    const auto pending = presses[(size_t) Action::abSwitch].load (std::memory_order_relaxed) - slotSwitchesPublished.load (std::memory_order_relaxed);
    ParameterMapping::Values values;

    if ((pending & 1) != 0)
    {
        values = beforeSlotSwitch;
    }
    else
    {
        // A table being rewritten plays nothing for this press, though it is still counted.
        if (! readTable (otherSlot, 0, values))
            return;

        // Saved before playing, so a following press can return to what was heard.
        for (size_t row = 0; row < (size_t) numRows; ++row)
            beforeSlotSwitch[row] = effectiveValue (row);
    }

    for (size_t row = 0; row < (size_t) numRows; ++row)
        if (! std::isnan (values[row]))
            play (row, values[row]);
}

// A row counts while its played generation is ahead of the handed one and no write came after the
// play; acquire pairs with play's release, so played holds that generation's value.
void MidiControl::playOver (ParameterMapping::Values& values) const noexcept
{
    for (size_t i = 0; i < (size_t) numRows; ++i)
        if (playedGeneration[i].load (std::memory_order_acquire) != handedGeneration[i].load (std::memory_order_relaxed)
            && writes[i].load (std::memory_order_relaxed) == writesWhenPlayed[i].load (std::memory_order_relaxed))
            values[i] = played[i].load (std::memory_order_relaxed);
}

// handOver's own writes are not counted, so handing a MIDI value to its parameter does not look
// like another writer replacing it.
void MidiControl::valueWritten (size_t row) noexcept
{
    if (handingOverFor != this && row < (size_t) numRows)
        writes[row].fetch_add (1, std::memory_order_relaxed);
}

void MidiControl::handOver()
{
    const OwnWrites own (this);

    // One onProgram covers every change since the last hand-over.
    if (const auto requests = programRequests.load (std::memory_order_acquire); requests != programsDone.load())
    {
        programsDone = requests;

        Rows keep {};
        for (size_t row = 0; row < (size_t) numRows; ++row)
            keep[row] = writes[row].load() != writesAtProgram[row].load();

        if (onProgram)
            onProgram (requestedProgram.load (std::memory_order_relaxed), keep);
    }

    for (size_t i = 0; i < actionNames.size(); ++i)
    {
        const auto count = presses[i].load (std::memory_order_acquire);

        // Preset steps were asked for as programs; the tuner follows its switch's last position;
        // A and B switch once a press, each counted done as it is, for setOtherSlot.
        if (i == (size_t) Action::abSwitch)
        {
            // Each press is marked done before its callback, one at a time, so slotSwitchesDone
            // matches the switches carried out when the callback calls setOtherSlot.
            for (auto done = pressesDone[i].load(); done != count; done = pressesDone[i].load())
            {
                pressesDone[i] = done + 1;

                if (onAction)
                    onAction (Action::abSwitch, true);
            }
        }
        else if (pressesDone[i].exchange (count) != count && i == (size_t) Action::tuner && onAction)
        {
            onAction (Action::tuner, tunerOn.load());
        }
    }

    for (size_t i = 0; i < (size_t) numRows; ++i)
    {
        // The generation is read before the value and stored as handed after it, so a play that
        // lands meanwhile leaves a newer generation for the next pass.
        const auto generation = playedGeneration[i].load (std::memory_order_acquire);

        if (generation == handedGeneration[i].load())
            continue;

        // A value set since the message is the last writer's and stays.
        if (writes[i].load() == writesWhenPlayed[i].load())
            parameters.setFromMidi (i, played[i].load (std::memory_order_relaxed));

        // Marked handed even when skipped, so a value another writer replaced is never handed over
        // later.
        handedGeneration[i] = generation;
    }
}

void MidiControl::timerCallback()
{
    // Holding the lock across the check and the hand-over is what lets stop wait for one under
    // way.
    const std::lock_guard<std::mutex> holding (handingOver);

    if (! stopped)
        handOver();
}

juce::ValueTree MidiControl::toState() const
{
    juce::ValueTree bindings;
    // Creates the child only when something is written, so no bindings and omni give an invalid
    // tree.
    const auto make = [&bindings] {
        if (! bindings.isValid())
            bindings = juce::ValueTree (stateType);
    };

    if (const auto listening = channel.load(); listening != omni)
    {
        make();
        bindings.setProperty (channelProperty, listening, nullptr);
    }

    for (int controller = 0; controller < numControllers; ++controller)
    {
        const auto target = targetOf[(size_t) controller].load();

        if (target == nobody)
            continue;

        make();
        juce::ValueTree binding (bindingType, { { controllerProperty, controller } });

        if (target < numRows)
            binding.setProperty (parameterProperty, ParameterTable::rows[(size_t) target].id, nullptr);
        else
            binding.setProperty (actionProperty, actionNames[(size_t) (target - numRows)], nullptr);

        // Written for switches that toggle, so a state from before modes reads as before.
        if (isSwitch (target) && modes[(size_t) target].load() != SwitchMode::follow)
            binding.setProperty (modeProperty, modeToken (SwitchMode::toggle), nullptr);

        bindings.appendChild (binding, nullptr);
    }

    return bindings;
}

void MidiControl::restore (const juce::ValueTree& bindings)
{
    // Bindings and modes are cleared first, so entries absent from the state end unbound and
    // follow.
    for (auto& each : targetOf)
        each = nobody;

    for (auto& each : modes)
        each = SwitchMode::follow;

    const auto listening = bindings[channelProperty].toString();
    // Only one or two digits up to 16 are taken: "07" gives 7, while "17" or "-1" gives omni.
    channel = listening.length() <= 2 && listening.containsOnly ("0123456789") && listening.getIntValue() <= 16 ? listening.getIntValue() : omni;

    for (const auto& binding : bindings)
    {
        const auto controller = binding[controllerProperty].toString();
        // Up to three digits below 128, excluding Bank Select: "7" binds, while "128", "0" or "32"
        // do not.
        const auto isController = controller.isNotEmpty() && controller.length() <= 3 && controller.containsOnly ("0123456789")
                                  && controller.getIntValue() < numControllers && controller.getIntValue() != bankSelectMsb && controller.getIntValue() != bankSelectLsb;

        auto target = ParameterTable::indexOf (binding[parameterProperty].toString().toStdString());

        // A known action name overrides the parameter lookup; otherwise the target stays as
        // indexOf gave it and binds only when it is not negative.
        if (binding.hasProperty (actionProperty))
            for (size_t i = 0; i < actionNames.size(); ++i)
                if (binding[actionProperty].toString() == actionNames[i])
                    target = numRows + (int) i;

        if (binding.hasType (bindingType) && isController && target >= 0)
        {
            // bind keeps the one-to-one rule, so a later entry for the same target takes it from
            // the earlier controller.
            bind (controller.getIntValue(), target);

            if (isSwitch (target) && binding[modeProperty].toString() == modeToken (SwitchMode::toggle))
                modes[(size_t) target] = SwitchMode::toggle;
        }
    }
}

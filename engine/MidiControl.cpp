#include "MidiControl.h"

#include <cmath>

const juce::Identifier MidiControl::stateType { "MIDI" };

namespace
{
    const juce::Identifier bindingType { "CONTROL" }, controllerProperty { "cc" }, parameterProperty { "parameter" }, actionProperty { "action" };

    constexpr int bankSelectMsb = 0, bankSelectLsb = 32;

    // A switch, and a footswitch, counts as down from 64 up.
    constexpr bool isDown (int value) noexcept { return value >= 64; }
}

MidiControl::MidiControl (juce::AudioProcessorValueTreeState& parametersToPlay)
    : programValues ((size_t) mostPrograms)
{
    for (size_t i = 0; i < (size_t) numRows; ++i)
    {
        parameters[i] = parametersToPlay.getParameter (ParameterTable::rows[i].id);
        played[i] = 0.0f;
        playedGeneration[i] = 0;
        handedGeneration[i] = 0;
    }

    for (auto& each : targetOf)
        each = nobody;

    for (size_t i = 0; i < actionNames.size(); ++i)
    {
        presses[i] = 0;
        pressesDone[i] = 0;
    }

    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        startTimerHz (30);
}

MidiControl::~MidiControl() { stopTimer(); }

void MidiControl::learn (int target) noexcept
{
    if (target >= 0 && target < numTargets)
        learningTarget = target;
}

void MidiControl::cancelLearning() noexcept { learningTarget = nobody; }

void MidiControl::forget (int target) noexcept
{
    for (auto& each : targetOf)
    {
        auto expected = target;
        each.compare_exchange_strong (expected, nobody);
    }
}

int MidiControl::learning() const noexcept { return learningTarget; }

int MidiControl::controllerFor (int target) const noexcept
{
    for (int controller = 0; controller < numControllers; ++controller)
        if (targetOf[(size_t) controller] == target)
            return controller;

    return nobody;
}

void MidiControl::bind (int controller, int target) noexcept
{
    forget (target);
    targetOf[(size_t) controller] = target;
}

void MidiControl::setPrograms (const std::vector<ParameterMapping::Values>& programs)
{
    const auto count = juce::jmin ((int) programs.size(), mostPrograms);
    programValuesSequence.fetch_add (1, std::memory_order_acq_rel);

    for (size_t p = 0; p < (size_t) count; ++p)
        for (size_t row = 0; row < (size_t) numRows; ++row)
            programValues[p][row].store (programs[p][row], std::memory_order_relaxed);

    numProgramValues.store (count, std::memory_order_relaxed);
    programValuesSequence.fetch_add (1, std::memory_order_release);
}

void MidiControl::handle (const juce::MidiBuffer& midi) noexcept
{
    for (const auto metadata : midi)
    {
        const auto message = metadata.getMessage();

        if (message.isController())
            controlChange (message.getControllerNumber(), message.getControllerValue());
        else if (message.isProgramChange())
            programChange (message.getProgramChangeNumber());
    }
}

void MidiControl::play (size_t row, float value) noexcept
{
    played[row].store (value, std::memory_order_relaxed);
    playedGeneration[row].fetch_add (1, std::memory_order_release);
}

void MidiControl::controlChange (int controller, int value) noexcept
{
    const auto wasDown = isDown (lastValue[(size_t) controller]);
    lastValue[(size_t) controller] = (juce::uint8) value;

    if (controller == bankSelectMsb || controller == bankSelectLsb)
    {
        (controller == bankSelectMsb ? bankMsb : bankLsb) = value;
        return;
    }

    if (const auto waiting = learningTarget.exchange (nobody); waiting != nobody)
        bind (controller, waiting);

    const auto target = targetOf[(size_t) controller].load();

    if (target == nobody)
        return;

    if (target >= numRows)
    {
        const auto action = (size_t) (target - numRows);

        if (action == (size_t) Action::tuner)
        {
            tunerOn = isDown (value);
            presses[action].fetch_add (1, std::memory_order_release);
        }
        else if (isDown (value) && ! wasDown)
        {
            presses[action].fetch_add (1, std::memory_order_release);
        }

        return;
    }

    const auto& row = ParameterTable::rows[(size_t) target];
    const auto position = (float) value / 127.0f;
    play ((size_t) target, row.kind == ParameterTable::Kind::onOff ? (isDown (value) ? 1.0f : 0.0f) : parameters[(size_t) target]->getNormalisableRange().snapToLegalValue (row.minimum + position * (row.maximum - row.minimum)));
}

void MidiControl::programChange (int program) noexcept
{
    const auto index = ((bankMsb << 7) + bankLsb) * 128 + program;

    // The program's settings play from this block when the table was read whole.
    const auto sequence = programValuesSequence.load (std::memory_order_acquire);

    if ((sequence & 1) == 0 && index < numProgramValues.load (std::memory_order_relaxed))
    {
        ParameterMapping::Values values;

        for (size_t row = 0; row < (size_t) numRows; ++row)
            values[row] = programValues[(size_t) index][row].load (std::memory_order_relaxed);

        std::atomic_thread_fence (std::memory_order_acquire);

        // A value the program does not name (NaN) leaves its parameter as it is.
        if (programValuesSequence.load (std::memory_order_relaxed) == sequence)
            for (size_t row = 0; row < (size_t) numRows; ++row)
                if (! std::isnan (values[row]))
                    play (row, values[row]);
    }

    requestedProgram.store (index, std::memory_order_relaxed);
    programRequests.fetch_add (1, std::memory_order_release);
}

void MidiControl::playOver (ParameterMapping::Values& values) const noexcept
{
    for (size_t i = 0; i < (size_t) numRows; ++i)
        if (playedGeneration[i].load (std::memory_order_acquire) != handedGeneration[i].load (std::memory_order_relaxed))
            values[i] = played[i].load (std::memory_order_relaxed);
}

void MidiControl::handOver()
{
    if (const auto requests = programRequests.load (std::memory_order_acquire); requests != programsDone.load())
    {
        programsDone = requests;

        if (onProgram)
            onProgram (requestedProgram.load (std::memory_order_relaxed));
    }

    for (size_t i = 0; i < actionNames.size(); ++i)
    {
        const auto count = presses[i].load (std::memory_order_acquire);

        const auto done = pressesDone[i].exchange (count);

        if (count == done || ! onAction)
            continue;

        // The tuner follows its switch's last position; the other actions fire once a press.
        if (i == (size_t) Action::tuner)
            onAction (Action::tuner, tunerOn.load());
        else
            for (auto press = done; press != count; ++press)
                onAction ((Action) i, true);
    }

    for (size_t i = 0; i < (size_t) numRows; ++i)
    {
        const auto generation = playedGeneration[i].load (std::memory_order_acquire);

        if (generation == handedGeneration[i].load())
            continue;

        auto& parameter = *parameters[i];
        parameter.beginChangeGesture();
        parameter.setValueNotifyingHost (parameter.convertTo0to1 (played[i].load (std::memory_order_relaxed)));
        parameter.endChangeGesture();
        handedGeneration[i] = generation;
    }
}

void MidiControl::timerCallback() { handOver(); }

juce::ValueTree MidiControl::toState() const
{
    juce::ValueTree bindings;

    for (int controller = 0; controller < numControllers; ++controller)
    {
        const auto target = targetOf[(size_t) controller].load();

        if (target == nobody)
            continue;

        if (! bindings.isValid())
            bindings = juce::ValueTree (stateType);

        bindings.appendChild (target < numRows ? juce::ValueTree (bindingType, { { controllerProperty, controller }, { parameterProperty, ParameterTable::rows[(size_t) target].id } })
                                               : juce::ValueTree (bindingType, { { controllerProperty, controller }, { actionProperty, actionNames[(size_t) (target - numRows)] } }),
                              nullptr);
    }

    return bindings;
}

void MidiControl::restore (const juce::ValueTree& bindings)
{
    for (auto& each : targetOf)
        each = nobody;

    for (const auto& binding : bindings)
    {
        const auto controller = binding[controllerProperty].toString();
        const auto isController = controller.isNotEmpty() && controller.length() <= 3 && controller.containsOnly ("0123456789")
                                  && controller.getIntValue() < numControllers && controller.getIntValue() != bankSelectMsb && controller.getIntValue() != bankSelectLsb;

        auto target = ParameterTable::indexOf (binding[parameterProperty].toString().toStdString());

        if (binding.hasProperty (actionProperty))
            for (size_t i = 0; i < actionNames.size(); ++i)
                if (binding[actionProperty].toString() == actionNames[i])
                    target = numRows + (int) i;

        if (binding.hasType (bindingType) && isController && target >= 0)
            bind (controller.getIntValue(), target);
    }
}

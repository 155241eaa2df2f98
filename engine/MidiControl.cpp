#include "MidiControl.h"

const juce::Identifier MidiControl::stateType { "MIDI" };

namespace
{
    const juce::Identifier bindingType { "CONTROL" }, controllerProperty { "cc" }, parameterProperty { "parameter" };
}

MidiControl::MidiControl (juce::AudioProcessorValueTreeState& parametersToPlay)
{
    for (size_t i = 0; i < numRows; ++i)
    {
        parameters[i] = parametersToPlay.getParameter (ParameterTable::rows[i].id);
        played[i] = 0.0f;
        playedGeneration[i] = 0;
        handedGeneration[i] = 0;
    }

    for (auto& row : rowOf)
        row = nobody;

    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        startTimerHz (30);
}

MidiControl::~MidiControl() { stopTimer(); }

void MidiControl::learn (int row) noexcept
{
    if (row >= 0 && row < (int) numRows)
        learningRow = row;
}

void MidiControl::cancelLearning() noexcept { learningRow = nobody; }

void MidiControl::forget (int row) noexcept
{
    for (auto& each : rowOf)
    {
        auto expected = row;
        each.compare_exchange_strong (expected, nobody);
    }
}

int MidiControl::learning() const noexcept { return learningRow; }

int MidiControl::controllerFor (int row) const noexcept
{
    for (int controller = 0; controller < numControllers; ++controller)
        if (rowOf[(size_t) controller] == row)
            return controller;

    return nobody;
}

void MidiControl::bind (int controller, int row) noexcept
{
    forget (row);
    rowOf[(size_t) controller] = row;
}

void MidiControl::handle (const juce::MidiBuffer& midi) noexcept
{
    for (const auto metadata : midi)
    {
        const auto message = metadata.getMessage();

        if (! message.isController())
            continue;

        const auto controller = message.getControllerNumber();

        if (const auto waiting = learningRow.exchange (nobody); waiting != nobody)
            bind (controller, waiting);

        const auto row = rowOf[(size_t) controller].load();

        if (row == nobody)
            continue;

        const auto& table = ParameterTable::rows[(size_t) row];
        const auto position = (float) message.getControllerValue() / 127.0f;
        const auto value = table.kind == ParameterTable::Kind::onOff
                               ? (message.getControllerValue() >= 64 ? 1.0f : 0.0f)
                               : parameters[(size_t) row]->getNormalisableRange().snapToLegalValue (table.minimum + position * (table.maximum - table.minimum));

        played[(size_t) row].store (value, std::memory_order_relaxed);
        playedGeneration[(size_t) row].fetch_add (1, std::memory_order_release);
    }
}

void MidiControl::playOver (ParameterMapping::Values& values) const noexcept
{
    for (size_t i = 0; i < numRows; ++i)
        if (playedGeneration[i].load (std::memory_order_acquire) != handedGeneration[i].load (std::memory_order_relaxed))
            values[i] = played[i].load (std::memory_order_relaxed);
}

void MidiControl::handOver()
{
    for (size_t i = 0; i < numRows; ++i)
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
        if (const auto row = rowOf[(size_t) controller].load(); row != nobody)
        {
            if (! bindings.isValid())
                bindings = juce::ValueTree (stateType);

            bindings.appendChild (juce::ValueTree (bindingType, { { controllerProperty, controller }, { parameterProperty, ParameterTable::rows[(size_t) row].id } }), nullptr);
        }
    }

    return bindings;
}

void MidiControl::restore (const juce::ValueTree& bindings)
{
    for (auto& row : rowOf)
        row = nobody;

    for (const auto& binding : bindings)
    {
        const auto controller = binding[controllerProperty].toString();
        const auto row = ParameterTable::indexOf (binding[parameterProperty].toString().toStdString());
        const auto isController = controller.isNotEmpty() && controller.length() <= 3 && controller.containsOnly ("0123456789")
                                  && controller.getIntValue() < numControllers;

        if (binding.hasType (bindingType) && isController && row >= 0)
            bind (controller.getIntValue(), row);
    }
}

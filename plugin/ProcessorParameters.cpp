/*
 * Ties each table row to the tree's parameter and atomic value, listens to every parameter, and
 * maps a parameter's index back to its row, so any value change reaches MIDI once reportWritesTo
 * is called; setFromMidi writes through the host as a whole gesture.
 */
#include "ProcessorParameters.h"

ProcessorParameters::ProcessorParameters (juce::AudioProcessorValueTreeState& treeToServe)
{
    // -1 marks an index with no row, which parameterValueChanged then ignores.
    rowOfParameterIndex.fill (-1);

    for (size_t row = 0; row < parameters.size(); ++row)
    {
        parameters[row] = treeToServe.getParameter (ParameterTable::rows[row].id);
        rawValues[row] = treeToServe.getRawParameterValue (ParameterTable::rows[row].id);

        // An index at or beyond the row count gets no entry.
        if (const auto index = parameters[row]->getParameterIndex(); juce::isPositiveAndBelow (index, (int) parameters.size()))
            rowOfParameterIndex[(size_t) index] = (int) row;

        parameters[row]->addListener (this);
    }
}

ProcessorParameters::~ProcessorParameters()
{
    for (auto* parameter : parameters)
        parameter->removeListener (this);
}

juce::AudioProcessorValueTreeState::ParameterLayout ProcessorParameters::createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& row : ParameterTable::rows)
    {
        const juce::ParameterID id { row.id, 1 };

        if (row.kind == ParameterTable::Kind::onOff)
            layout.add (std::make_unique<juce::AudioParameterBool> (id, row.name, row.defaultValue > 0.5f));
        else
            layout.add (std::make_unique<juce::AudioParameterFloat> (id, row.name, juce::NormalisableRange<float> (row.minimum, row.maximum, row.grid), row.defaultValue));
    }

    return layout;
}

void ProcessorParameters::setFromMidi (size_t row, float value)
{
    auto& parameter = *parameters[row];
    parameter.beginChangeGesture();
    // The value is in the parameter's own range: 5 on a linear 0 to 10 range goes out as 0.5.
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (value));
    parameter.endChangeGesture();
}

void ProcessorParameters::parameterValueChanged (int parameterIndex, float)
{
    // Until reportWritesTo, midiControl is null and changes are dropped.
    if (midiControl != nullptr && juce::isPositiveAndBelow (parameterIndex, (int) rowOfParameterIndex.size()) && rowOfParameterIndex[(size_t) parameterIndex] >= 0)
        midiControl->valueWritten ((size_t) rowOfParameterIndex[(size_t) parameterIndex]);
}

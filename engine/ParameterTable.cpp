#include "ParameterTable.h"

juce::AudioProcessorValueTreeState::ParameterLayout ParameterTable::createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& row : rows)
    {
        const juce::ParameterID id { row.id, 1 };

        if (row.kind == Kind::onOff)
            layout.add (std::make_unique<juce::AudioParameterBool> (id, row.name, row.defaultValue > 0.5f));
        else
            layout.add (std::make_unique<juce::AudioParameterFloat> (id, row.name, juce::NormalisableRange<float> (row.minimum, row.maximum, row.grid), row.defaultValue));
    }

    return layout;
}

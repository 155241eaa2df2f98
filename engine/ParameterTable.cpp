#include "ParameterTable.h"

#include <cmath>
#include <limits>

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

std::optional<double> ParameterTable::parseValue (const juce::var& value)
{
    auto number = (double) value;

    if (value.isString())
    {
        const auto text = value.toString().trim();
        auto end = text.getCharPointer();
        number = juce::CharacterFunctions::readDoubleValue (end);

        // "5abc", "0x10" and "" read as numbers too; only text that is all number counts.
        if (! end.isEmpty() || ! text.containsAnyOf ("0123456789"))
            return std::nullopt;
    }

    if (! (std::abs (number) <= std::numeric_limits<float>::max()))
        return std::nullopt;

    return number;
}

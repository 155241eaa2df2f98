#include "ParameterTable.h"

#include <cmath>
#include <limits>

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

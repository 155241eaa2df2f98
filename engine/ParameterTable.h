#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <optional>
#include <string_view>

/** The amplifier's parameters in their host-visible order: the one list that the parameter
    layout, the render tool's listing, the panel and the tests read. A new parameter is one row
    here plus its use.
*/
class ParameterTable
{
public:
    enum class Kind
    {
        knob, // a float on a grid counted from the minimum
        onOff // a switch: on when its value is greater than 0.5
    };

    struct Row
    {
        const char* id;
        const char* name;
        Kind kind;
        float minimum, maximum, defaultValue;
        float grid; // 0 for a switch
    };

    static constexpr float knobGrid = 0.01f;

    /** The root element of the parameter tree, and so of every saved state and preset. */
    static constexpr const char* stateType = "Parameters";

    static constexpr std::array<Row, 10> rows { {
        { "input", "Input", Kind::knob, -24.0f, 24.0f, 0.0f, knobGrid },
        { "drive", "Overdrive", Kind::knob, 0.0f, 10.0f, 10.0f, knobGrid },
        { "bass", "Bass", Kind::knob, 0.0f, 10.0f, 5.0f, knobGrid },
        { "mid", "Mid", Kind::knob, 0.0f, 10.0f, 7.5f, knobGrid },
        { "treble", "Treble", Kind::knob, 0.0f, 10.0f, 7.5f, knobGrid },
        { "presence", "Presence", Kind::knob, 0.0f, 10.0f, 7.5f, knobGrid },
        { "master", "Master Volume", Kind::knob, -48.0f, 0.0f, -4.8f, knobGrid },
        { "gate", "Gate", Kind::knob, -100.0f, 0.0f, -50.0f, knobGrid },
        { "power", "Power", Kind::onOff, 0.0f, 1.0f, 1.0f, 0.0f },
        { "clean", "Clean", Kind::onOff, 0.0f, 1.0f, 0.0f, 0.0f },
    } };

    /** The row of a parameter ID, or -1. */
    static constexpr int indexOf (std::string_view id) noexcept
    {
        for (size_t i = 0; i < rows.size(); ++i)
            if (id == rows[i].id)
                return (int) i;

        return -1;
    }

    /** A saved value as a number: only when its whole text, spaces aside, is a decimal number
        that is finite and within a float's range, read as the framework reads numbers.
    */
    static std::optional<double> parseValue (const juce::var& value);
};

#pragma once

#include "engine/AmplifierParameters.h"

#include <array>
#include <atomic>

/** The ten values as a front end without a parameter tree keeps them: plain atomics, set to the
    table's defaults. MIDI's moves land in them as any other write.
*/
class PlainParameters final : public AmplifierParameters
{
public:
    PlainParameters() noexcept
    {
        for (size_t row = 0; row < values.size(); ++row)
            values[row].store (ParameterTable::rows[row].defaultValue);
    }

    const std::atomic<float>& value (size_t row) const noexcept override { return values[row]; }
    void setFromMidi (size_t row, float newValue) override { values[row].store (newValue); }

    void set (const char* id, float newValue) noexcept { values[(size_t) ParameterTable::indexOf (id)].store (newValue); }

private:
    std::array<std::atomic<float>, ParameterTable::rows.size()> values;
};

/*
 * Looks up the rows table either way, by mode or by token, each scanning it in order.
 */
#include "OversamplingChoice.h"

const juce::Identifier OversamplingChoice::stateProperty { "oversampling" };

const OversamplingChoice::Row& OversamplingChoice::rowOf (Mode mode) noexcept
{
    for (const auto& row : rows)
        if (row.mode == mode)
            return row;

    // A mode missing from rows gets the first row, linear phase.
    return rows.front();
}

std::optional<OversamplingChoice::Mode> OversamplingChoice::fromToken (const juce::String& token) noexcept
{
    for (const auto& row : rows)
        if (token == row.token)
            return row.mode;

    return std::nullopt;
}

#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <optional>

/** The two filters the drive section can oversample with: the one list that the processor, its
    saved state, the panel's menu and the render tool read.
*/
class OversamplingChoice
{
public:
    enum class Mode
    {
        linearPhase, // equiripple half-bands: the designed sound, 59.5 samples late
        lowLatency // polyphase allpass half-bands: about 4 samples late
    };

    struct Row
    {
        Mode mode;
        const char* name; // as the menu shows it
        const char* token; // on the command line and in the saved state
    };

    static constexpr std::array<Row, 2> rows { {
        { Mode::linearPhase, "Linear phase", "linear" },
        { Mode::lowLatency, "Low latency", "low-latency" },
    } };

    /** The saved state's attribute; a state without it is in linear phase. */
    static const juce::Identifier stateProperty;

    static const Row& rowOf (Mode mode) noexcept;

    /** The mode a token names, if any. */
    static std::optional<Mode> fromToken (const juce::String& token) noexcept;
};

#pragma once

#include <juce_core/juce_core.h>

/** A filter frequency kept below half the sample rate: at the rates the amplifier is built for
    this never changes a frequency, while at very low rates it keeps every filter stable and
    finite.
*/
inline double belowNyquist (double frequency, double sampleRate) noexcept
{
    return juce::jmin (frequency, sampleRate * 0.45);
}

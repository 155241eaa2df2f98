#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

/** Every parameter's normalised value, in the processor's order: what a preset's unchanged
    settings, an undo step and the other of A and B are kept as.
*/
class ParameterSnapshot
{
public:
    static std::vector<float> take (const juce::AudioProcessor& processor);

    /** Sets each parameter whose value differs, so that the host hears of it. */
    static void apply (juce::AudioProcessor& processor, const std::vector<float>& values);
};

/*
 * Copies every parameter's normalised value in the processor's order, and writes such a list back.
 * apply stops at the shorter of the two and skips equal values, so the host hears only of real
 * changes.
 */
#include "ParameterSnapshot.h"

std::vector<float> ParameterSnapshot::take (const juce::AudioProcessor& processor)
{
    std::vector<float> values;

    for (const auto* parameter : processor.getParameters())
        values.push_back (parameter->getValue());

    return values;
}

void ParameterSnapshot::apply (juce::AudioProcessor& processor, const std::vector<float>& values)
{
    const auto& parameters = processor.getParameters();

    for (int i = 0; i < juce::jmin (parameters.size(), (int) values.size()); ++i)
        if (parameters[i]->getValue() != values[(size_t) i])
            parameters[i]->setValueNotifyingHost (values[(size_t) i]);
}

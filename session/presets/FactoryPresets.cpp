/*
 * Builds the saved-state element for a compiled-in preset, pairing each parameter table row's id
 * with the preset's value at the same index.
 */
#include "FactoryPresets.h"

std::unique_ptr<juce::XmlElement> FactoryPresets::createState (const Preset& preset)
{
    auto state = std::make_unique<juce::XmlElement> (ParameterTable::stateType);
    state->setAttribute ("name", preset.name);

    for (size_t i = 0; i < ParameterTable::rows.size(); ++i)
    {
        auto* child = state->createNewChildElement ("PARAM");
        child->setAttribute ("id", ParameterTable::rows[i].id);
        child->setAttribute ("value", (double) preset.values[i]);
    }

    return state;
}

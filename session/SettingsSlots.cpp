/*
 * Keeps the inactive A/B set as normalised values, while the processor's parameters hold the
 * active set. Switching swaps the two sets and flips bActive. Saving writes each stored value in
 * the parameter's own units under its paramID, so the slot does not depend on the order of the
 * parameters.
 */
#include "SettingsSlots.h"

#include "ParameterSnapshot.h"
#include "SavedState.h"
#include "engine/ParameterTable.h"

#include <cmath>

namespace
{
    const juce::Identifier nameProperty { "name" };
}

SettingsSlots::SettingsSlots (juce::AudioProcessor& processorToServe)
    : processor (processorToServe)
{
}

void SettingsSlots::switchSlots()
{
    const auto current = ParameterSnapshot::take (processor);

    // On the first switch nothing is stored yet, so the parameters stay as they are and B starts
    // as a copy of A.
    if (other.has_value())
        ParameterSnapshot::apply (processor, *other);

    other = current;
    bActive = ! bActive;

    if (onOtherChanged)
        onOtherChanged();
}

void SettingsSlots::copyAToB()
{
    // When A is active the stored set is B, so it takes A's current values; when B is active, the
    // parameters take A's values from the stored set.
    if (! bActive)
        other = ParameterSnapshot::take (processor);
    else if (other.has_value())
        ParameterSnapshot::apply (processor, *other);

    if (onOtherChanged)
        onOtherChanged();
}

juce::ValueTree SettingsSlots::toState() const
{
    if (! other.has_value())
        return {};

    // The slot names the stored set, which is A when B is active.
    juce::ValueTree slot (SavedState::slotType, { { nameProperty, bActive ? "A" : "B" } });
    const auto& parameters = processor.getParameters();

    // Parameters that are not ranged have no paramID to store under, so they are skipped.
    for (int i = 0; i < juce::jmin (parameters.size(), (int) other->size()); ++i)
        if (const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (parameters[i]))
            slot.appendChild (juce::ValueTree (SavedState::parameterType, { { SavedState::idProperty, ranged->paramID }, { SavedState::valueProperty, ranged->convertFrom0to1 ((*other)[(size_t) i]) } }), nullptr);

    return slot;
}

void SettingsSlots::restore (const juce::ValueTree& slot)
{
    // A set the slot does not name in full takes the rest from the active set.
    auto values = ParameterSnapshot::take (processor);
    const auto& parameters = processor.getParameters();

    for (int i = 0; i < parameters.size(); ++i)
    {
        const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (parameters[i]);
        const auto child = ranged != nullptr ? slot.getChildWithProperty (SavedState::idProperty, ranged->paramID) : juce::ValueTree();
        // Only a value whose whole text is a number counts: "5abc" is no 5.
        if (const auto value = child.isValid() ? ParameterTable::parseValue (child[SavedState::valueProperty]) : std::nullopt)
            values[(size_t) i] = ranged->convertTo0to1 ((float) *value);
    }

    other = values;
    // A slot named "A" means A was stored, so B is active; any other name means A is active.
    bActive = slot[nameProperty].toString() == "A";

    if (onOtherChanged)
        onOtherChanged();
}

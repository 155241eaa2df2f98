/*
 * Takes a restored state tree apart into the sound, the cabinet path, the set-up children and the
 * oversampling, and joins these parts back for saving. split works on a copy and removes every
 * set-up part, so what is left in the sound is what a preset holds. toBlock frames the XML in the
 * binary layout that fromBlock checks and parses through SavedStateReader.
 */
#include "SavedState.h"

#include "SavedStateReader.h"
#include "engine/MidiControl.h"
#include "engine/ParameterTable.h"
#include "engine/Tuner.h"

const juce::Identifier SavedState::rootType { ParameterTable::stateType }, SavedState::versionProperty { "version" }, SavedState::parameterType { "PARAM" },
    SavedState::idProperty { "id" }, SavedState::valueProperty { "value" }, SavedState::impulseResponseProperty { "impulseResponse" }, SavedState::slotType { "SLOT" };

namespace
{
    // The first child of the type, taken out with every other of that type.
    juce::ValueTree takeChild (juce::ValueTree& state, const juce::Identifier& type)
    {
        // With no child of the type, the result is an invalid tree, which stands for a part the
        // state does not hold.
        const auto first = state.getChildWithName (type);

        // Each pass looks again from the start, because removing a child shifts the others;
        // duplicates are dropped and only the first is returned.
        for (auto child = first; child.isValid(); child = state.getChildWithName (type))
            state.removeChild (child, nullptr);

        return first;
    }
}

SavedState::Parts SavedState::split (const juce::ValueTree& state)
{
    Parts parts;
    parts.sound = state.createCopy();
    auto& sound = parts.sound;

    const auto version = sound.getProperty (versionProperty).toString();
    // Only one to four digits count as a version: "2" gives 2, while "", "-3" or "2.0" give 1. The
    // length limit keeps getIntValue from overflowing.
    parts.version = version.containsOnly ("0123456789") && version.length() <= 4 && version.isNotEmpty() ? version.getIntValue() : 1;
    sound.removeProperty (versionProperty, nullptr);

    // hasProperty tells an absent cabinet (nullopt) apart from an empty path, which names the
    // built-in cabinet.
    if (sound.hasProperty (impulseResponseProperty))
        parts.impulseResponse = sound.getProperty (impulseResponseProperty).toString();
    sound.removeProperty (impulseResponseProperty, nullptr);

    parts.setUp.otherSlot = takeChild (sound, slotType);
    parts.setUp.midiBindings = takeChild (sound, MidiControl::stateType);
    parts.setUp.tunerChoices = takeChild (sound, Tuner::stateType);

    // A value no choice has counts as missing.
    parts.setUp.oversampling = OversamplingChoice::fromToken (sound.getProperty (OversamplingChoice::stateProperty).toString()).value_or (OversamplingChoice::Mode::linearPhase);
    sound.removeProperty (OversamplingChoice::stateProperty, nullptr);

    return parts;
}

juce::ValueTree SavedState::join (const juce::ValueTree& sound, const SetUp& setUp, const std::optional<juce::String>& impulseResponse)
{
    auto state = sound.createCopy();
    state.setProperty (versionProperty, currentVersion, nullptr);

    if (impulseResponse.has_value())
        state.setProperty (impulseResponseProperty, *impulseResponse, nullptr);

    // Set-up parts held as invalid trees are skipped, so a state from an older version joins back
    // without them.
    for (const auto& child : { setUp.otherSlot, setUp.midiBindings, setUp.tunerChoices })
        if (child.isValid())
            state.appendChild (child.createCopy(), nullptr);

    // Written only when it differs from the default, as states were before it could be chosen.
    if (setUp.oversampling != OversamplingChoice::Mode::linearPhase)
        state.setProperty (OversamplingChoice::stateProperty, OversamplingChoice::rowOf (setUp.oversampling).token, nullptr);

    return state;
}

void SavedState::removeSetUp (juce::XmlElement& state)
{
    // The while loop removes duplicate children as well as the first one.
    for (const auto& type : { slotType, MidiControl::stateType, Tuner::stateType })
        while (auto* child = state.getChildByName (type.toString()))
            state.removeChildElement (child, true);

    state.removeAttribute (OversamplingChoice::stateProperty.toString());
}

juce::MemoryBlock SavedState::toBlock (const juce::XmlElement& state)
{
    // The framing of the framework's copyXmlToBinary, which hosts and earlier versions read.
    constexpr juce::uint32 magic = 0x21324356;
    juce::MemoryBlock block;

    {
        // false starts the block empty rather than appending. writeInt writes little-endian, which
        // the reader expects.
        juce::MemoryOutputStream out (block, false);
        out.writeInt ((int) magic);
        out.writeInt (0);
        state.writeTo (out, juce::XmlElement::TextFormat().singleLine());
        out.writeByte (0);
    }

    // The length is the block size minus the 8 header bytes and the trailing zero: 600 bytes of
    // text make a 609-byte block, which stores 600.
    static_cast<juce::uint32*> (block.getData())[1] = juce::ByteOrder::swapIfBigEndian ((juce::uint32) block.getSize() - 9);
    return block;
}

std::unique_ptr<juce::XmlElement> SavedState::fromBlock (const void* data, int sizeInBytes)
{
    // Only a root element named like rootType, ignoring case, is returned.
    return SavedStateReader::read (data, sizeInBytes, rootType.toString());
}

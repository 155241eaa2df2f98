#pragma once

#include "engine/OversamplingChoice.h"

#include <juce_data_structures/juce_data_structures.h>

#include <memory>
#include <optional>

/** The one owner of the saved state's layout, which the plug-ins' sessions, the app's settings,
    state files and presets share. The root element "Parameters" holds:
    - the sound: a "PARAM" child (attributes "id" and "value") for each parameter;
    - the cabinet: the attribute "impulseResponse", a path, empty for the built-in cabinet;
    - the set-up, which belongs to a rig and not to a sound, so that presets leave it out: the
      MIDI bindings ("MIDI"), the tuner's choices ("TUNER"), the other of A and B ("SLOT") and
      the oversampling (the attribute "oversampling");
    - "version", written from version 2 on.
    Every earlier form reads as it always did: a state without a part leaves that part as it is,
    but for the oversampling, which is then linear phase; unknown attributes and children are
    kept with the sound. Needs none of the framework's window or plug-in modules, so that any
    front end reads and writes the very same state.
*/
class SavedState
{
public:
    /** Version 1 is every state written before the attribute existed. */
    static constexpr int currentVersion = 2;

    static const juce::Identifier rootType, versionProperty, parameterType, idProperty, valueProperty, impulseResponseProperty, slotType;

    /** What a state holds besides the sound and the cabinet. Invalid trees stand for parts the
        state does not hold.
    */
    struct SetUp
    {
        juce::ValueTree midiBindings, tunerChoices, otherSlot;
        OversamplingChoice::Mode oversampling = OversamplingChoice::Mode::linearPhase;
    };

    struct Parts
    {
        juce::ValueTree sound; // the root with the parameters' children and whatever else it held
        SetUp setUp;
        std::optional<juce::String> impulseResponse; // nullopt when the state names no cabinet
        int version = 1;
    };

    /** Takes a restored state apart, of any version. */
    static Parts split (const juce::ValueTree& state);

    /** A state to save: the sound, the cabinet when there is one to name, and the set-up. */
    static juce::ValueTree join (const juce::ValueTree& sound, const SetUp& setUp, const std::optional<juce::String>& impulseResponse);

    /** Takes the set-up out of a state, as a preset is a sound alone. */
    static void removeSetUp (juce::XmlElement& state);

    /** The block that hosts, state files and the settings file keep: a magic number, the text's
        length, the state as one line of XML and a zero byte, in the framework's framing.
    */
    static juce::MemoryBlock toBlock (const juce::XmlElement& state);

    /** The state in a block, checked before it is parsed; nullptr for anything else. */
    static std::unique_ptr<juce::XmlElement> fromBlock (const void* data, int sizeInBytes);
};

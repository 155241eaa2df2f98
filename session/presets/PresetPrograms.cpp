/*
 * Serves the presets both as the host's programs and as MIDI programs, and tracks which preset the
 * processor's settings came from. Two lists are filled on first use: the host's stays fixed once
 * counted, and MIDI's is re-read by listMidiPresets(true) after saves, renames and deletes. load
 * reads a preset's state, patches in the running oversampling choice, drops the kept parameters,
 * and applies the result inside one history record. saved then stores the preset with a parameter
 * snapshot, which isModified compares against, and moves current to the preset's place in the MIDI
 * list.
 */
#include "PresetPrograms.h"

#include "engine/OversamplingChoice.h"
#include "session/ParameterSnapshot.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
    // Identity is the factory index plus the file, so a preset whose name alone differs still
    // counts as the same one.
    bool samePreset (const PresetLibrary::Preset& a, const PresetLibrary::Preset& b)
    {
        return a.factoryIndex == b.factoryIndex && a.file == b.file;
    }
}

PresetPrograms::PresetPrograms (juce::AudioProcessor& processorToServe, SettingsHistory& historyToRecordIn, bool offerUserPresets, ImpulseResponseChoice* cabinetToChoose, MidiControl* midi)
    : processor (processorToServe), history (historyToRecordIn), includeUserPresets (offerUserPresets), cabinet (cabinetToChoose), midiControl (midi)
{
    // At construction nothing is loaded, so this only hands MIDI its programs and sets current to
    // 0.
    if (midiControl != nullptr)
        listMidiPresets (false);
}

const std::vector<PresetLibrary::Preset>& PresetPrograms::getPresets()
{
    // Hosts count the programs once; the list must not change under them later.
    if (! presets.has_value())
        presets = includeUserPresets ? PresetLibrary().list() : PresetLibrary::getFactoryPresets();

    return *presets;
}

int PresetPrograms::getNumPrograms() { return (int) getPresets().size(); }

const std::vector<PresetLibrary::Preset>& PresetPrograms::getMidiPresets()
{
    // Where the host has the user presets too, MIDI starts with the same list.
    if (! midiPresets.has_value())
        midiPresets = includeUserPresets ? getPresets() : PresetLibrary().list();

    return *midiPresets;
}

void PresetPrograms::listMidiPresets (bool again)
{
    // The host's list stays as the host counted it; MIDI's follows the folder.
    if (again)
        midiPresets = PresetLibrary().list();

    const auto& all = getMidiPresets();
    // current falls back to program 0 when the loaded preset is not in the list; if it appears
    // twice, the last match wins.
    current = 0;

    for (size_t i = 0; i < all.size(); ++i)
        if (loaded.has_value() && samePreset (all[i], *loaded))
            current = (int) i;

    if (midiControl != nullptr)
    {
        // getSettings reads every preset file again on each call.
        midiControl->setPrograms (getSettings(), (int) all.size());
        midiControl->setCurrentProgram (current);
    }
}

std::vector<ParameterMapping::Values> PresetPrograms::getSettings()
{
    std::vector<ParameterMapping::Values> settings;

    for (const auto& preset : getMidiPresets())
    {
        ParameterMapping::Values values;
        // NaN marks a row the preset does not name; a named value is clamped to its row's range,
        // so 15 in a row of 0 to 10 becomes 10.
        values.fill (std::numeric_limits<float>::quiet_NaN());
        juce::MemoryBlock state;

        if (PresetLibrary::readState (preset, state).wasOk())
            if (const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize()))
                for (size_t row = 0; row < values.size(); ++row)
                    if (const auto* child = xml->getChildByAttribute ("id", ParameterTable::rows[row].id))
                        if (const auto value = ParameterTable::parseValue (child->getStringAttribute ("value")))
                            values[row] = (float) juce::jlimit ((double) ParameterTable::rows[row].minimum, (double) ParameterTable::rows[row].maximum, *value);

        // An unreadable file still adds an all-NaN entry, which keeps each entry at the same index
        // as its MIDI program.
        settings.push_back (values);
    }

    return settings;
}

void PresetPrograms::setCurrentProgram (int index)
{
    const auto& all = getPresets();

    // A user preset whose file has gone since the list was made leaves the settings alone.
    if (! juce::isPositiveAndBelow (index, (int) all.size()) || load (all[(size_t) index]).failed())
        return;

    // load has already moved current through saved(); this sets it to the index the host asked
    // for.
    current = index;
    processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withProgramChanged (true));
}

void PresetPrograms::selectFromMidi (int index, const MidiControl::Rows& keep)
{
    const auto& all = getMidiPresets();

    // Same checks as setCurrentProgram, but against the MIDI list and with the kept rows passed
    // through.
    if (! juce::isPositiveAndBelow (index, (int) all.size()) || load (all[(size_t) index], keep).failed())
        return;

    current = index;

    // The host's list is where the MIDI programs begin.
    if (index < getNumPrograms())
        processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withProgramChanged (true));
}

juce::String PresetPrograms::getProgramName (int index)
{
    const auto& all = getPresets();
    // An index out of range names nothing and returns an empty string.
    return juce::isPositiveAndBelow (index, (int) all.size()) ? all[(size_t) index].name : juce::String();
}

juce::Result PresetPrograms::load (const PresetLibrary::Preset& preset, const MidiControl::Rows& keep)
{
    juce::MemoryBlock state;
    std::optional<juce::File> impulseResponse;

    // A failed read returns before anything on the processor changes.
    if (const auto result = PresetLibrary::readState (preset, state, impulseResponse); result.failed())
        return result;

    // The oversampling choice belongs to the set-up, not to the sound: the preset takes the
    // processor's own. (A preset holds no MIDI bindings, which leaves them as they are.)
    juce::MemoryBlock now;
    processor.getStateInformation (now);
    const auto running = juce::AudioProcessor::getXmlFromBinary (now.getData(), (int) now.getSize());
    auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());

    // If either state fails to parse, or the running state has no oversampling attribute, the
    // preset's own value (or none) stands.
    if (running != nullptr && xml != nullptr && running->hasAttribute (OversamplingChoice::stateProperty.toString()))
    {
        xml->setAttribute (OversamplingChoice::stateProperty, running->getStringAttribute (OversamplingChoice::stateProperty));
        juce::AudioProcessor::copyXmlToBinary (*xml, state);
    }

    // A parameter the state does not name keeps its value.
    if (xml != nullptr && std::find (keep.begin(), keep.end(), true) != keep.end())
    {
        // The while loop removes every child carrying the id, so duplicates of a kept parameter
        // cannot slip through.
        for (size_t row = 0; row < keep.size(); ++row)
            while (keep[row] && xml->getChildByAttribute ("id", ParameterTable::rows[row].id) != nullptr)
                xml->removeChildElement (xml->getChildByAttribute ("id", ParameterTable::rows[row].id), true);

        // The XML is written back to binary so that setStateInformation sees the edited version.
        juce::AudioProcessor::copyXmlToBinary (*xml, state);
    }

    history.record ([&] {
        processor.setStateInformation (state.getData(), (int) state.getSize());

        // A preset that names no impulse response leaves the current cabinet in place.
        if (impulseResponse.has_value() && cabinet != nullptr)
            cabinet->choose (*impulseResponse);
    });
    // This comes after the restore, so the snapshot holds the restored values and isModified
    // starts false.
    saved (preset);
    return juce::Result::ok();
}

void PresetPrograms::loadDefaults()
{
    // Each parameter goes through setValueNotifyingHost so the host hears of every change;
    // choosing an empty file restores the built-in cabinet.
    history.record ([this] {
        for (auto* parameter : processor.getParameters())
            parameter->setValueNotifyingHost (parameter->getDefaultValue());

        if (cabinet != nullptr)
            cabinet->choose ({});
    });
    // With nothing loaded, isModified reports false from here on.
    loaded.reset();
}

void PresetPrograms::remember (const PresetLibrary::Preset& preset, const std::vector<float>& values)
{
    // The count is checked against the processor's parameters, so values saved under a different
    // parameter set are not taken as the preset's.
    if (values.size() != (size_t) processor.getParameters().size())
    {
        loaded.reset();
        return;
    }

    loaded = preset;
    loadedValues = values;
}

void PresetPrograms::saved (const PresetLibrary::Preset& preset)
{
    loaded = preset;
    loadedValues = ParameterSnapshot::take (processor);

    const auto& all = getMidiPresets();
    const auto found = std::find_if (all.begin(), all.end(), [&] (const auto& each) { return samePreset (each, preset); });

    // A preset just saved is new to the MIDI programs.
    if (found == all.end())
    {
        // Re-listing finds the new preset through loaded, which was set above, and sends MIDI the
        // new program list.
        listMidiPresets (true);
        return;
    }

    current = (int) (found - all.begin());

    if (midiControl != nullptr)
        midiControl->setCurrentProgram (current);
}

void PresetPrograms::loadedPresetMoved (const std::optional<PresetLibrary::Preset>& preset)
{
    // loaded must change before re-listing so current is matched against the new preset; a
    // deletion (nullopt) leaves current at 0.
    loaded = preset;
    listMidiPresets (true);
}

bool PresetPrograms::isModified() const
{
    // With no preset loaded there is nothing to differ from, so the result is false.
    return loaded.has_value() && ParameterSnapshot::take (processor) != loadedValues;
}

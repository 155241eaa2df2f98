/*
 * Serves the preset manager's list to the host as programs and to MIDI control, and loads, saves,
 * renames and deletes presets while tracking which one is loaded. The host sees either the whole
 * list or only its factory part, by a constructor flag, while MIDI is given the whole list.
 * publish finds the current index from the loaded preset and resends the list to MIDI only when
 * the manager's generation has moved. A load runs inside history.record, then saved marks the
 * preset loaded and snapshots the parameter values that isModified compares against.
 */
#include "HostPresetView.h"

#include "engine/OversamplingChoice.h"
#include "session/ParameterSnapshot.h"

#include <algorithm>
#include <cmath>

namespace
{
    bool samePreset (const PresetLibrary::Preset& a, const PresetLibrary::Preset& b)
    {
        // Identity is the pair of factory index and file, not the name, so two entries sharing a
        // name still differ.
        return a.factoryIndex == b.factoryIndex && a.file == b.file;
    }
}

HostPresetView::HostPresetView (juce::AudioProcessor& processorToServe, SettingsHistory& historyToRecordIn, PresetManager& presetsToServe, bool offerUserPresets, ImpulseResponseChoice* cabinetToChoose, MidiControl* midi)
    : processor (processorToServe), history (historyToRecordIn), manager (presetsToServe), includeUserPresets (offerUserPresets), cabinet (cabinetToChoose), midiControl (midi)
{
    if (midiControl == nullptr)
        return;

    // Reading every user preset could take a second; until the message thread has, MIDI has
    // the factory presets, which need no file.
    midiControl->setPrograms (manager.getFactorySettings());
    // publish, which reads the full list, runs on the message thread's next async update.
    triggerAsyncUpdate();
}

void HostPresetView::handleAsyncUpdate()
{
    publish();
}

void HostPresetView::refresh()
{
    // Only a change in the manager's generation counts as a new list; without one, neither MIDI
    // nor the host is told.
    const auto before = manager.getGeneration();
    manager.refresh();

    if (manager.getGeneration() == before)
        return;

    publish();
    processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withProgramChanged (true));
}

int HostPresetView::countForHost()
{
    // Without user presets the host's programs are the first getFactory().size() entries of
    // list(), and an index means the same preset for the host and for MIDI.
    return includeUserPresets ? (int) manager.list().size() : (int) manager.getFactory().size();
}

int HostPresetView::getNumPrograms() { return countForHost(); }

void HostPresetView::publish()
{
    const auto& all = manager.list();
    // Current falls back to 0 when nothing is loaded or the loaded preset is no longer listed; if
    // several entries match, the last one wins.
    current = 0;

    for (size_t i = 0; i < all.size(); ++i)
        if (loaded.has_value() && samePreset (all[i], *loaded))
            current = (int) i;

    if (midiControl == nullptr)
        return;

    // The program list goes to MIDI once per generation, while the current program is sent on
    // every publish.
    if (published != manager.getGeneration())
    {
        published = manager.getGeneration();
        midiControl->setPrograms (manager.getSettings(), (int) all.size());
    }

    midiControl->setCurrentProgram (current);
}

void HostPresetView::setCurrentProgram (int index)
{
    // A user preset whose file has gone since the list was made leaves the settings alone. (A
    // copy: loading may find the list changed.)
    if (! juce::isPositiveAndBelow (index, countForHost()) || load (PresetLibrary::Preset (manager.list()[(size_t) index])).failed())
        return;

    // Current changes only after a successful load, and the host is then told the program changed.
    current = index;
    processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withProgramChanged (true));
}

void HostPresetView::selectFromMidi (int index, const MidiControl::Rows& keep)
{
    // Publishing first gives MIDI the list of the manager's current generation before the index is
    // used.
    publish();

    // The bound is the whole list, not the host's count, since MIDI reaches user presets the host
    // may not be offered.
    if (! juce::isPositiveAndBelow (index, (int) manager.list().size()) || load (PresetLibrary::Preset (manager.list()[(size_t) index]), keep).failed())
        return;

    current = index;

    // The host's list is where the MIDI programs begin.
    if (index < getNumPrograms())
        processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withProgramChanged (true));
}

juce::String HostPresetView::getProgramName (int index)
{
    // An index out of range gives an empty name rather than failing.
    return juce::isPositiveAndBelow (index, countForHost()) ? manager.list()[(size_t) index].name : juce::String();
}

juce::Result HostPresetView::load (const PresetLibrary::Preset& preset, const MidiControl::Rows& keep)
{
    juce::MemoryBlock state;
    std::optional<juce::File> impulseResponse;

    // On failure nothing has been touched yet, so the processor and cabinet keep their settings.
    if (const auto result = PresetLibrary::readState (preset, state, impulseResponse); result.failed())
        return result;

    // The oversampling choice belongs to the set-up, not to the sound: the preset takes the
    // processor's own. (A preset holds no MIDI bindings, which leaves them as they are.)
    juce::MemoryBlock now;
    processor.getStateInformation (now);
    const auto running = juce::AudioProcessor::getXmlFromBinary (now.getData(), (int) now.getSize());
    // If either block fails to decode as XML, the state is applied exactly as read.
    auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());

    if (running != nullptr && xml != nullptr && running->hasAttribute (OversamplingChoice::stateProperty.toString()))
    {
        // A preset saved with one oversampling choice, loaded while the processor runs another,
        // takes the running one; when the running state has no such attribute, the preset's own
        // value stays.
        xml->setAttribute (OversamplingChoice::stateProperty, running->getStringAttribute (OversamplingChoice::stateProperty));
        juce::AudioProcessor::copyXmlToBinary (*xml, state);
    }

    // A parameter the state does not name keeps its value.
    if (xml != nullptr && std::find (keep.begin(), keep.end(), true) != keep.end())
    {
        // The while loop drops every child with a kept row's id, duplicates included; with keep[2]
        // true, each PARAM whose id is rows[2].id goes.
        for (size_t row = 0; row < keep.size(); ++row)
            while (keep[row] && xml->getChildByAttribute ("id", ParameterTable::rows[row].id) != nullptr)
                xml->removeChildElement (xml->getChildByAttribute ("id", ParameterTable::rows[row].id), true);

        juce::AudioProcessor::copyXmlToBinary (*xml, state);
    }

    // The state and the cabinet change in one recorded step; the cabinet is left alone when the
    // preset gives no impulse response.
    history.record ([&] {
        processor.setStateInformation (state.getData(), (int) state.getSize());

        if (impulseResponse.has_value() && cabinet != nullptr)
            cabinet->choose (*impulseResponse);
    });
    // saved snapshots the parameters after the state is applied, so isModified starts out false.
    saved (preset);
    return juce::Result::ok();
}

void HostPresetView::loadDefaults()
{
    // Every parameter returns to its default with the host notified, and the cabinet is given an
    // empty choice.
    history.record ([this] {
        for (auto* parameter : processor.getParameters())
            parameter->setValueNotifyingHost (parameter->getDefaultValue());

        if (cabinet != nullptr)
            cabinet->choose ({});
    });
    // Afterwards no preset counts as loaded, so isModified is false and the next publish reports
    // program 0.
    loaded.reset();
}

void HostPresetView::remember (const PresetLibrary::Preset& preset, const std::vector<float>& values)
{
    // A value list whose size differs from the processor's parameter count forgets the loaded
    // preset, since isModified could never compare it.
    if (values.size() != (size_t) processor.getParameters().size())
    {
        loaded.reset();
        return;
    }

    loaded = preset;
    loadedValues = values;
}

void HostPresetView::saved (const PresetLibrary::Preset& preset)
{
    loaded = preset;
    loadedValues = ParameterSnapshot::take (processor);

    const auto& all = manager.list();

    // A preset saved behind the manager's back is new to the list.
    if (std::none_of (all.begin(), all.end(), [&] (const auto& each) { return samePreset (each, preset); }))
        refresh();

    publish();
}

juce::Result HostPresetView::save (const juce::String& name, const juce::String& bank, bool replaceExisting, const std::optional<juce::File>& impulseResponse)
{
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    PresetLibrary::Preset preset;

    // manager.save fills preset with the entry it wrote; on failure nothing is marked loaded and
    // the host is not told.
    if (const auto result = manager.save (name, bank, state, replaceExisting, preset, impulseResponse); result.failed())
        return result;

    saved (preset);
    processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withProgramChanged (true));
    return juce::Result::ok();
}

juce::Result HostPresetView::renameLoaded (const juce::String& newName, bool replaceExisting)
{
    if (! userPresetIsLoaded())
        return juce::Result::fail ("no user preset is loaded");

    PresetLibrary::Preset renamed;

    if (const auto result = manager.rename (*loaded, newName, replaceExisting, renamed); result.failed())
        return result;

    // Loaded follows the renamed entry so publish and isModified keep tracking it; loadedValues
    // stay as they were.
    loaded = renamed;
    publish();
    processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withProgramChanged (true));
    return juce::Result::ok();
}

juce::Result HostPresetView::deleteLoaded()
{
    if (! userPresetIsLoaded())
        return juce::Result::fail ("no user preset is loaded");

    if (const auto result = manager.remove (*loaded); result.failed())
        return result;

    // After removal nothing is loaded, so publish resets current to 0.
    loaded.reset();
    publish();
    processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withProgramChanged (true));
    return juce::Result::ok();
}

bool HostPresetView::isModified() const
{
    // True only while a preset is loaded and some parameter differs from the snapshot taken when
    // it was loaded or saved.
    return loaded.has_value() && ParameterSnapshot::take (processor) != loadedValues;
}

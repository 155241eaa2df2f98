#pragma once

#include "PresetManager.h"
#include "engine/MidiControl.h"
#include "engine/ParameterMapping.h"
#include "session/ImpulseResponseChoice.h"
#include "session/SettingsHistory.h"

#include <optional>

/** The preset manager's list as a host's programs and as MIDI programs, and the preset the
    processor's settings came from. The host's programs are the list, or its factory presets
    alone; MIDI's are the whole list, the panel's menu order. The list is read for MIDI soon
    after the start, on the message thread, not while the processor is made. Loading a preset
    restores its settings through the processor's own restore, so every changed parameter
    reaches the host through the framework's notifications.
*/
class HostPresetView : private juce::AsyncUpdater
{
public:
    /** The LV2 bundle lists the programs when it is built, so an LV2 plug-in offers its host the
        factory presets alone, the same on every machine. The MIDI programs go to midi.
    */
    HostPresetView (juce::AudioProcessor& processorToServe, SettingsHistory& historyToRecordIn, PresetManager& presetsToServe, bool offerUserPresets, ImpulseResponseChoice* cabinetToChoose = nullptr, MidiControl* midi = nullptr);

    PresetManager& getManager() noexcept { return manager; }

    /** Looks the preset folder over again; MIDI and the host hear of a change. */
    void refresh();

    int getNumPrograms();

    /** The program loaded last, counted in the MIDI programs (which begin with the host's). */
    int getCurrentProgram() const noexcept { return current; }
    void setCurrentProgram (int index);
    juce::String getProgramName (int index);

    /** The presets MIDI programs select, in order. */
    const std::vector<PresetLibrary::Preset>& getMidiPresets() { return manager.list(); }

    /** Loads MIDI program index, leaving the parameters marked as they are. */
    void selectFromMidi (int index, const MidiControl::Rows& keep);

    /** Restores the preset's settings, but for the parameters marked, and the cabinet it names,
        as one step to undo; it is the loaded preset from then on.
    */
    juce::Result load (const PresetLibrary::Preset& preset, const MidiControl::Rows& keep = {});

    /** Puts every parameter at its default and the built-in cabinet back, as one step to undo;
        no preset is loaded from then on.
    */
    void loadDefaults();

    /** The settings as they are now were saved as this preset. */
    void saved (const PresetLibrary::Preset& preset);

    /** Saves the settings, naming the cabinet, as a preset in the bank; it is the loaded preset
        from then on.
    */
    juce::Result save (const juce::String& name, const juce::String& bank, bool replaceExisting, const std::optional<juce::File>& impulseResponse);

    /** Gives the loaded user preset a new name, or moves its file to the desktop's trash; the
        settings stay as they are.
    */
    juce::Result renameLoaded (const juce::String& newName, bool replaceExisting);
    juce::Result deleteLoaded();

    bool userPresetIsLoaded() const noexcept { return loaded.has_value() && ! loaded->isFactory(); }

    /** Takes the preset as the loaded one, with these values of its own (normalised, in the
        processor's order), as a restart finds it: the settings count as modified where they
        differ. Values of another length are not the preset's, and leave nothing loaded.
    */
    void remember (const PresetLibrary::Preset& preset, const std::vector<float>& values);

    /** The loaded preset's own values, as remember takes them. */
    const std::vector<float>& getLoadedValues() const noexcept { return loadedValues; }

    /** The preset loaded or saved last, if any. */
    const std::optional<PresetLibrary::Preset>& getLoaded() const noexcept { return loaded; }

    /** Whether a parameter has moved since the preset was loaded or saved. */
    bool isModified() const;

private:
    void handleAsyncUpdate() override;
    // The list the host sees.
    int countForHost();
    // Finds the loaded preset in the list, and gives MIDI the list's settings when it changed.
    void publish();

    juce::AudioProcessor& processor;
    SettingsHistory& history;
    PresetManager& manager;
    const bool includeUserPresets;
    ImpulseResponseChoice* const cabinet;
    MidiControl* const midiControl;
    int published = -1, current = 0;
    std::optional<PresetLibrary::Preset> loaded;
    std::vector<float> loadedValues;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HostPresetView)
};

#pragma once

#include "PresetLibrary.h"
#include "engine/MidiControl.h"
#include "engine/ParameterMapping.h"
#include "session/ImpulseResponseChoice.h"
#include "session/SettingsHistory.h"

#include <optional>

/** The presets as a host's programs and as MIDI programs, and the preset the processor's
    settings came from. The host's programs are the factory presets, then the user presets found
    when the host first asks. MIDI's are the presets in the panel's menu order, the factory
    presets and then the user presets in every format, listed again when a preset is saved,
    renamed or deleted. Loading one restores its settings through the processor's own restore, so
    every changed parameter reaches the host through the framework's notifications.
*/
class PresetPrograms
{
public:
    /** The LV2 bundle lists the programs when it is built, so an LV2 plug-in offers its host the
        factory presets alone, the same on every machine. The MIDI programs go to midi.
    */
    PresetPrograms (juce::AudioProcessor& processorToServe, SettingsHistory& historyToRecordIn, bool offerUserPresets, ImpulseResponseChoice* cabinetToChoose = nullptr, MidiControl* midi = nullptr);

    int getNumPrograms();

    /** Each MIDI program's parameter values in the table's order, as its file holds them (within
        range); NaN where it names none. For MIDI program changes, which play them at once.
    */
    std::vector<ParameterMapping::Values> getSettings();
    /** The program loaded last, counted in the MIDI programs (which begin with the host's). */
    int getCurrentProgram() const noexcept { return current; }
    void setCurrentProgram (int index);
    juce::String getProgramName (int index);

    /** The presets MIDI programs select, in order. */
    const std::vector<PresetLibrary::Preset>& getMidiPresets();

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

    /** The loaded preset was renamed, or deleted (nullopt); the settings stay as they are. */
    void loadedPresetMoved (const std::optional<PresetLibrary::Preset>& preset);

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
    const std::vector<PresetLibrary::Preset>& getPresets();
    void listMidiPresets (bool again);

    juce::AudioProcessor& processor;
    SettingsHistory& history;
    const bool includeUserPresets;
    ImpulseResponseChoice* const cabinet;
    MidiControl* const midiControl;
    std::optional<std::vector<PresetLibrary::Preset>> presets, midiPresets;
    int current = 0;
    std::optional<PresetLibrary::Preset> loaded;
    std::vector<float> loadedValues;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetPrograms)
};

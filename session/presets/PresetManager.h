#pragma once

#include "PresetLibrary.h"
#include "engine/ParameterMapping.h"

#include <map>

/** The one list of presets that the panel's strip, the hosts' programs, MIDI program changes and
    the render tool all go through, and the saving, renaming and deleting that change it.

    The list is read when first asked for, not before. Each time it is asked for again the folder
    is looked over (file names, sizes and times) and only files that are new or changed since are
    read, so that a preset added behind the program's back shows up without every press of an
    arrow reading every preset.
*/
class PresetManager
{
public:
    using Preset = PresetLibrary::Preset;

    explicit PresetManager (const juce::File& userFolder = PresetLibrary::getDefaultFolder());

    const PresetLibrary& getLibrary() const noexcept { return library; }

    /** Looks the folder over again: a file that is new or changed since is read, others not. */
    void refresh();

    /** The factory presets, then the user presets by bank and by name, as the folder held them
        when last looked over (the first call looks).
    */
    const std::vector<Preset>& list();

    /** The factory presets alone, which need no file read. */
    const std::vector<Preset>& getFactory() const noexcept { return factory; }

    /** Each listed preset's parameter values in the table's order, as it holds them (within
        range), NaN where it names none; in the list's order.
    */
    const std::vector<ParameterMapping::Values>& getSettings();
    const std::vector<ParameterMapping::Values>& getFactorySettings() const noexcept { return factorySettings; }

    /** Counts the changes of the list seen so far, for those that keep a copy of it. */
    int getGeneration() const noexcept { return generation; }

    /** The first preset of that name in the list; names match regardless of case when none
        matches exactly.
    */
    std::optional<Preset> find (const juce::String& name);

    /** As PresetLibrary's; the list follows at once. */
    juce::Result save (const juce::String& name, const juce::String& bank, const juce::MemoryBlock& state, bool replaceExisting, Preset& saved, const std::optional<juce::File>& impulseResponse = std::nullopt);
    juce::Result rename (const Preset& preset, const juce::String& newName, bool replaceExisting, Preset& renamed);
    juce::Result remove (const Preset& preset);

    /** How many preset files were read for the list so far. */
    int getFilesRead() const noexcept { return filesRead; }

private:
    struct Read
    {
        juce::int64 size;
        juce::Time modified;
        std::optional<Preset> preset; // nullopt for a file that holds none
        ParameterMapping::Values values;
    };

    void forget (const juce::File& file);

    const PresetLibrary library;
    const std::vector<Preset> factory;
    std::vector<ParameterMapping::Values> factorySettings;
    std::map<juce::String, Read> files; // by full path
    std::vector<Preset> presets;
    std::vector<ParameterMapping::Values> settings;
    bool listed = false;
    int generation = 0, filesRead = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetManager)
};

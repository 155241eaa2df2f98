/*
 * Caches the preset list and each preset's parameter values, reading a user preset's file again
 * only when its size or modification time has changed since the last scan. The factory presets and
 * their values are worked out once in the constructor. refresh rebuilds the user part from the
 * folder, sorts it, and appends it to the factory part, keeping presets and settings index for
 * index. generation goes up whenever either changes, so whoever keeps a copy can compare it to
 * know when to copy again. save, rename and remove forget the paths they touch before refreshing,
 * so the cache cannot hand back a file's old contents.
 */
#include "PresetManager.h"

#include "FactoryPresets.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace
{
    // The values as a preset's state names them, as loading it would give them.
    ParameterMapping::Values valuesOf (const PresetLibrary::Preset& preset, std::unique_ptr<juce::XmlElement> xml)
    {
        ParameterMapping::Values values;
        // NaN marks each row the preset names no value for; a state that cannot be read leaves
        // every row NaN.
        values.fill (std::numeric_limits<float>::quiet_NaN());
        juce::MemoryBlock state;
        std::optional<juce::File> impulseResponse;

        // The state goes through the same stateFrom as loading, is parsed as the processor's
        // binary XML, and each row's value is found by its id and clamped to the row's range: a
        // stored 12 for a row of 0 to 10 becomes 10.
        if (xml != nullptr && PresetLibrary::stateFrom (preset, std::move (xml), state, impulseResponse).wasOk())
            if (const auto read = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize()))
                for (size_t row = 0; row < values.size(); ++row)
                    if (const auto* child = read->getChildByAttribute ("id", ParameterTable::rows[row].id))
                        if (const auto value = ParameterTable::parseValue (child->getStringAttribute ("value")))
                            values[row] = (float) juce::jlimit ((double) ParameterTable::rows[row].minimum, (double) ParameterTable::rows[row].maximum, *value);

        return values;
    }

    bool sameList (const std::vector<PresetLibrary::Preset>& a, const std::vector<PresetLibrary::Preset>& b)
    {
        return std::equal (a.begin(), a.end(), b.begin(), b.end(), [] (const auto& x, const auto& y) {
            // Only the fields that tell presets apart are compared, and the description is not;
            // the four-iterator std::equal also fails on lists of different lengths.
            return x.factoryIndex == y.factoryIndex && x.file == y.file && x.bank == y.bank && x.name == y.name;
        });
    }
}

PresetManager::PresetManager (const juce::File& userFolder)
    : library (userFolder), factory (PresetLibrary::getFactoryPresets())
{
    // The values are computed in factory order, so factorySettings[i] belongs to factory[i].
    for (const auto& preset : factory)
        factorySettings.push_back (valuesOf (preset, FactoryPresets::createState (FactoryPresets::presets[(size_t) preset.factoryIndex])));
}

const std::vector<PresetManager::Preset>& PresetManager::list()
{
    if (! listed)
        refresh();

    return presets;
}

const std::vector<ParameterMapping::Values>& PresetManager::getSettings()
{
    if (! listed)
        refresh();

    return settings;
}

void PresetManager::refresh()
{
    std::map<juce::String, Read> now;
    std::vector<std::pair<Preset, ParameterMapping::Values>> user;

    for (const auto& found : library.findFiles())
    {
        const auto path = found.file.getFullPathName();
        const auto known = files.find (path);
        Read entry;

        // A file of the same size and time as when it was read holds what it held then.
        if (known != files.end() && known->second.size == found.size && known->second.modified == found.modified)
        {
            entry = known->second;
        }
        else
        {
            std::unique_ptr<juce::XmlElement> state;
            entry.preset = PresetLibrary::read (found, state);
            entry.size = found.size;
            entry.modified = found.modified;
            // A file that holds no preset still gets an entry with its size and time, so it is not
            // read again until it changes; it is never listed.
            entry.values = entry.preset.has_value() ? valuesOf (*entry.preset, std::move (state)) : ParameterMapping::Values {};
            ++filesRead;
        }

        if (entry.preset.has_value())
            user.emplace_back (*entry.preset, entry.values);

        now.emplace (path, std::move (entry));
    }

    // Paths that the scan no longer found drop out here, as files is replaced by what this scan
    // saw.
    files = std::move (now);
    std::sort (user.begin(), user.end(), [] (const auto& a, const auto& b) { return PresetLibrary::listsBefore (a.first, b.first); });

    auto listNow = factory;
    auto settingsNow = factorySettings;

    for (auto& [preset, values] : user)
    {
        listNow.push_back (std::move (preset));
        settingsNow.push_back (values);
    }

    // The values are compared as bytes with memcmp because NaN never equals itself; with ==, a
    // preset naming no value for some row would count as changed on every refresh.
    if (! listed || ! sameList (listNow, presets) || settingsNow.size() != settings.size()
        || ! std::equal (settingsNow.begin(), settingsNow.end(), settings.begin(), [] (const auto& a, const auto& b) { return std::memcmp (a.data(), b.data(), sizeof (a)) == 0; }))
        ++generation;

    // The first refresh always counts as a change, taking generation from 0 to 1, so a copy taken
    // before any listing counts as stale.
    listed = true;
    presets = std::move (listNow);
    settings = std::move (settingsNow);
}

std::optional<PresetManager::Preset> PresetManager::find (const juce::String& name)
{
    // The factory presets come first: one of exactly that name needs no file read.
    for (const auto& preset : factory)
        if (preset.name == name)
            return preset;

    // A name that is not exactly a factory name scans the folder again before the list is
    // searched.
    refresh();
    const auto& all = presets;

    for (const auto exactly : { true, false })
        for (const auto& preset : all)
            if (exactly ? preset.name == name : preset.name.equalsIgnoreCase (name))
                return preset;

    return std::nullopt;
}

juce::Result PresetManager::save (const juce::String& name, const juce::String& bank, const juce::MemoryBlock& state, bool replaceExisting, Preset& saved, const std::optional<juce::File>& impulseResponse)
{
    const auto result = library.save (name, bank, state, replaceExisting, saved, impulseResponse);
    // The target is forgotten whether or not saving succeeded, so the next scan reads that file
    // afresh.
    forget (library.fileFor (name, bank));
    refresh();
    return result;
}

juce::Result PresetManager::rename (const Preset& preset, const juce::String& newName, bool replaceExisting, Preset& renamed)
{
    const auto result = library.rename (preset, newName, replaceExisting, renamed);
    forget (preset.file);
    // Both the old and the new path are forgotten, since rename writes one and deletes the other;
    // fileFor trims the name itself, so this is the path rename used.
    forget (library.fileFor (newName, preset.bank));
    refresh();
    return result;
}

juce::Result PresetManager::remove (const Preset& preset)
{
    const auto result = PresetLibrary::remove (preset);
    forget (preset.file);
    refresh();
    return result;
}

void PresetManager::forget (const juce::File& file)
{
    // Written within the resolution of the file's time, a file could look unchanged.
    files.erase (file.getFullPathName());
}

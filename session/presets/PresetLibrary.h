#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

/** The presets a player can choose from: the factory presets, then the user's own. A user
    preset is one file in the user's preset folder, a saved state like those of "Save current
    state..." with the preset's name on its root; the folder's sub-folders are banks. A file that
    is damaged or no saved state is left out, as the engine would ignore it.

    A user preset names the cabinet it was saved with in the state's impulse-response attribute:
    empty for the built-in cabinet, a path relative to the preset's file for a response under the
    Kestrun data folder (the preset folder's parent), an absolute one otherwise. A file without
    the attribute leaves the cabinet as it is.
*/
class PresetLibrary
{
public:
    static constexpr const char* fileSuffix = ".kestrunpreset";
    static constexpr int longestName = 64;
    static constexpr const char* factoryBank = "Factory";
    static constexpr const char* userBank = "User"; // presets directly in the folder

    struct Preset
    {
        juce::String bank, name, description;
        juce::File file; // a user preset's
        int factoryIndex = -1;

        bool isFactory() const noexcept { return factoryIndex >= 0; }
    };

    /** The user presets live in the given folder, which need not exist yet. */
    explicit PresetLibrary (const juce::File& userFolder = getDefaultFolder());

    /** $XDG_DATA_HOME/Kestrun/Presets, by default ~/.local/share/Kestrun/Presets. */
    static juce::File getDefaultFolder();
    const juce::File& getFolder() const noexcept { return folder; }

    static std::vector<Preset> getFactoryPresets();

    /** The readable presets in the folder and its sub-folders, by bank, then by name. */
    std::vector<Preset> findUserPresets() const;

    /** The factory presets, then the user presets. */
    std::vector<Preset> list() const;

    /** The first preset of that name, as list() orders them; names match regardless of case
        when none matches exactly.
    */
    std::optional<Preset> find (const juce::String& name) const;

    /** The preset as a state block for setStateInformation. A failure names the file and what is
        wrong with it.
    */
    static juce::Result readState (const Preset& preset, juce::MemoryBlock& state);

    /** The same, and the cabinet the preset names: the response's file, the empty file for the
        built-in cabinet, or nullopt when it names none.
    */
    static juce::Result readState (const Preset& preset, juce::MemoryBlock& state, std::optional<juce::File>& impulseResponse);

    /** Writes the state (as getStateInformation gives it) as a preset in the bank, the folder
        itself for userBank or an empty bank. An existing preset of that name is replaced only
        when asked to. The preset names the given cabinet (the empty file for the built-in one)
        in place of any the state names.
    */
    juce::Result save (const juce::String& name, const juce::String& bank, const juce::MemoryBlock& state, bool replaceExisting, Preset& saved, const std::optional<juce::File>& impulseResponse = std::nullopt) const;

    /** Gives a user preset a new name in its bank. */
    juce::Result rename (const Preset& preset, const juce::String& newName, bool replaceExisting, Preset& renamed) const;

    /** Moves a user preset's file to the desktop's trash. */
    static juce::Result remove (const Preset& preset);

    /** The files in the folder and its banks that a preset of that name would be kept in, such
        as a damaged one that the list leaves out.
    */
    std::vector<juce::File> findFilesNamed (const juce::String& name) const;

    /** Where a preset of that name is kept in the bank. */
    juce::File fileFor (const juce::String& name, const juce::String& bank) const;

    /** The name made fit for a file name: characters that some file system cannot hold, '%'
        and a leading dot become %XX escapes of their UTF-8 bytes; a name too long in bytes is
        cut and given a hash of the whole.
    */
    static juce::String escapeName (const juce::String& name);
    static juce::String unescapeName (const juce::String& escaped);

private:
    juce::File bankFolder (const juce::String& bank) const;
    juce::Result checkTarget (const juce::String& name, const juce::File& target, bool replaceExisting) const;

    const juce::File folder;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetLibrary)
};

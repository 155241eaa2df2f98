#pragma once

#include "engine/ImpulseResponseLoader.h"

#include <functional>
#include <vector>

/** Which cabinet plays, the built-in voicing or a response read from a file, and how reading
    that file went: the one place the panel, the app, the presets and undo ask. It lives on the
    message thread; the loader's thread reports through the loader's atomics.
*/
class ImpulseResponseChoice
{
public:
    enum class Status
    {
        builtIn,
        reading,
        loaded,
        missing, // the file is gone: the built-in cabinet plays
        unreadable // damaged or no audio: the convolution passes the signal unchanged
    };

    /** choose loads a file, or the built-in cabinet for the empty file, without an undo step. */
    ImpulseResponseChoice (const ImpulseResponseLoader& loaderToAsk, std::function<void (const juce::File&)> chooseFile);

    void choose (const juce::File& file) { chooseFile (file); }

    /** Noted by the processor: the loader has the file's read as its latest request. */
    void reading (const juce::File& file);

    /** Noted by the processor: the built-in cabinet plays, because nothing or a missing file was chosen. */
    void builtIn (const juce::File& missingFile = {});

    /** The chosen file, empty for the built-in cabinet. */
    const juce::File& getFile() const noexcept { return chosen; }
    Status getStatus() const noexcept;

    /** The audio files of a folder, by name: those the arrows step through. Audio files are known
        by their suffix.
    */
    static std::vector<juce::File> findAudioFiles (const juce::File& folder);

    /** The audio file delta places on from the given one in its folder, wrapping around; a file
        that is not there any more still has its place. From a folder, forward starts at its first
        file and back at its last. The empty file when there is none.
    */
    static juce::File step (const juce::File& from, int delta);
    static bool hasAudioSuffix (const juce::File& file);

    /** Where the file chooser opened last, for the session. */
    const juce::File& getChooserFolder() const noexcept { return chooserFolder; }
    void setChooserFolder (const juce::File& folder) { chooserFolder = folder; }

private:
    const ImpulseResponseLoader& loader;
    const std::function<void (const juce::File&)> chooseFile;
    juce::File chosen;
    bool isMissing = false;
    juce::uint64 request = 0;
    juce::File chooserFolder;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImpulseResponseChoice)
};

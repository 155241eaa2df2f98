/*
 * Tracks which cabinet the processor reports as chosen. Its status comes from the loader's outcome
 * for the request number noted when reading began, so an older read's result cannot count for a
 * newer choice. The static helpers list a folder's audio files in natural name order and step
 * through them, wrapping around.
 */
#include "ImpulseResponseChoice.h"

#include <algorithm>

namespace
{
    // The order the arrows and the menu go through a folder in.
    bool byName (const juce::File& a, const juce::File& b)
    {
        // Natural comparison puts "IR2" before "IR10".
        return a.getFileName().compareNatural (b.getFileName()) < 0;
    }
}

ImpulseResponseChoice::ImpulseResponseChoice (const ImpulseResponseLoader& loaderToAsk, std::function<void (const juce::File&)> chooseFileWith)
    : loader (loaderToAsk), chooseFile (std::move (chooseFileWith))
{
}

void ImpulseResponseChoice::reading (const juce::File& fileRead)
{
    chosen = fileRead;
    isMissing = false;
    // The loader's latest request at this moment is the read of this file; getStatus asks only
    // about that request.
    request = loader.getLatestRequest();
}

void ImpulseResponseChoice::builtIn (const juce::File& missingFile)
{
    chosen = missingFile;
    // An empty file means the built-in cabinet was chosen; a named file means the chosen file was
    // missing.
    isMissing = missingFile != juce::File();
    request = 0;
}

ImpulseResponseChoice::Status ImpulseResponseChoice::getStatus() const noexcept
{
    if (chosen == juce::File())
        return Status::builtIn;

    if (isMissing)
        return Status::missing;

    // While the loader has no outcome for the request, the status stays reading.
    if (const auto wasRead = loader.getOutcome (request))
        return *wasRead ? Status::loaded : Status::unreadable;

    return Status::reading;
}

bool ImpulseResponseChoice::hasAudioSuffix (const juce::File& candidate)
{
    // The suffixes of the formats the loader reads.
    static const auto suffixes = [] {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        // The wildcard list looks like "*.wav;*.aiff"; dropping "*" leaves suffixes with their
        // dot, which is the form getFileExtension returns.
        return juce::StringArray::fromTokens (formats.getWildcardForAllFormats().removeCharacters ("*"), ";", "");
    }();

    return suffixes.contains (candidate.getFileExtension(), true);
}

std::vector<juce::File> ImpulseResponseChoice::findAudioFiles (const juce::File& folder)
{
    std::vector<juce::File> files;

    // Only the folder itself is searched, and hidden files are skipped.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles | juce::File::ignoreHiddenFiles))
        if (hasAudioSuffix (entry.getFile()))
            files.push_back (entry.getFile());

    std::sort (files.begin(), files.end(), byName);
    return files;
}

juce::File ImpulseResponseChoice::step (const juce::File& from, int delta)
{
    const auto fromFolder = from.isDirectory();
    auto files = findAudioFiles (fromFolder ? from : from.getParentDirectory());

    // A file that has disappeared is put back at its sorted place, so stepping from it still finds
    // its neighbours.
    if (! fromFolder && std::find (files.begin(), files.end(), from) == files.end())
        files.insert (std::upper_bound (files.begin(), files.end(), from, byName), from);

    const auto count = (int) files.size();

    if (count == 0)
        return {};

    // From a folder, the start is -1 going forward, so delta 1 lands on index 0, and count going
    // back, so delta -1 lands on the last file.
    const auto index = fromFolder ? (delta > 0 ? -1 : count) : (int) std::distance (files.begin(), std::find (files.begin(), files.end(), from));
    // Taking the modulo twice wraps negative steps: with 5 files, index 0 and delta -1, (-1 % 5 +
    // 5) % 5 gives 4.
    return files[(size_t) (((index + delta) % count + count) % count)];
}

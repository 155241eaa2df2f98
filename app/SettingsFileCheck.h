#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** Looks at the settings file before the framework's properties file and standalone window
    read it, so that nothing the file holds can stop the application from starting.
*/
class SettingsFileCheck
{
public:
    /** Far more than the device set-up, window position and saved state take. */
    static constexpr juce::int64 largestSettingsFile = 16 << 20;

    /** Deletes the file when the framework could not read it safely (too large, in its binary
        format, XML the pre-scan refuses, or text beside child elements, which the framework's
        single-line writer crashes on); the next save writes a new one, as it would over any
        file that does not parse.
    */
    static void removeIfUnsafe (const juce::File& file);

    /** Removes entries that the framework would choke on, so that their defaults apply and the
        next save drops them.
    */
    static void removeUnusableEntries (juce::PropertySet& settings);

    /** True for text in the framework's memory-block encoding whose size prefix is a plain
        number up to the largest state and matches the characters that follow it.
    */
    static bool isUsableStateText (const juce::String& text);
};

#pragma once

#include <juce_core/juce_core.h>

/** Moves files to the desktop's trash as freedesktop.org's trash standard has it: into
    the home trash under XDG_DATA_HOME, with an info file that records where the file was and
    when, so that file managers list it and can put it back. The framework's File::moveToTrash
    does not serve on Linux: it writes no info file, ignores XDG_DATA_HOME and fails where the
    trash has not been made yet.
*/
class DesktopTrash
{
public:
    /** $XDG_DATA_HOME/Trash, or ~/.local/share/Trash when that is unset or not absolute. */
    static juce::File getHomeTrash();

    /** Fails, leaving the file where it was, when the trash cannot be made or written, or the
        file cannot be renamed into it (the trash lies on another file system).
    */
    static juce::Result moveToTrash (const juce::File& file);

    /** The user's data folder: $XDG_DATA_HOME, or ~/.local/share. */
    static juce::File getDataHome();
};

#pragma once

#include <juce_core/juce_core.h>

/** The user's folders as freedesktop.org's base directory standard names them. */
class XdgFolders
{
public:
    /** The user's data folder: $XDG_DATA_HOME, or ~/.local/share when that is unset or not absolute. */
    static juce::File getDataHome();
};

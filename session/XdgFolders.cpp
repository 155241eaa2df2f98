#include "XdgFolders.h"

juce::File XdgFolders::getDataHome()
{
    // The standard ignores a relative value.
    const auto configured = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});

    if (juce::File::isAbsolutePath (configured))
        return juce::File (configured);

    return juce::File ("~/.local/share");
}

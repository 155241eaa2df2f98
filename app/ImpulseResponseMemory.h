#pragma once

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

/** Keeps the cabinet between runs of the app: the loaded response's absolute path under
    "lastImpulseResponse" (empty for the built-in cabinet) and the folder the file chooser used
    last. Both are read at start and written when the app closes, like the engine's state.
*/
class ImpulseResponseMemory
{
public:
    static constexpr const char* pathKey = "lastImpulseResponse";
    static constexpr const char* folderKey = "lastImpulseResponseFolder";

    /** Gives the window's engine the remembered cabinet; a file that is gone shows as missing. */
    ImpulseResponseMemory (juce::StandaloneFilterWindow& windowToFollow, juce::PropertySet& settingsToUse);

    /** Writes the engine's cabinet and the chooser's folder to the settings. */
    void store();

private:
    juce::StandaloneFilterWindow& window;
    juce::PropertySet& settings;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImpulseResponseMemory)
};

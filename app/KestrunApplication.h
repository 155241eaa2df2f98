#pragma once

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "DeviceCallbackGuard.h"
#include "ImpulseResponseMemory.h"
#include "KestrunWindow.h"
#include "SettingsFileWriter.h"

/** The desktop application: the framework's standalone window around the engine, with the
    settings store configured for Kestrun, the audio input left unmuted unless the user has
    asked for muting, and every device callback passed through a DeviceCallbackGuard.
*/
class KestrunApplication : public juce::JUCEApplication
{
public:
    KestrunApplication();

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;

private:
    void openAudioDeviceBehindGuard (const juce::XmlElement* savedSetup);

    juce::ApplicationProperties appProperties;
    std::unique_ptr<SettingsFileWriter> settingsWriter;

    // Values the user settings answer with while the file holds no entry of its own.
    juce::PropertySet settingsDefaults;

    // Declared before the window, so that it outlives the callback path it feeds.
    std::unique_ptr<DeviceCallbackGuard> deviceGuard;
    std::unique_ptr<KestrunWindow> mainWindow;
    std::unique_ptr<ImpulseResponseMemory> impulseResponseMemory;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestrunApplication)
};

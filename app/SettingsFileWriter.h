#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

/** Writes the app's settings file through an AtomicFileWriter, in the framework's XML format for
    properties files, a while after a change and when asked. The framework's own saving, which
    neither checks the close nor tells of a failure, is to be switched off (doNotSave).
*/
class SettingsFileWriter : private juce::ChangeListener, private juce::Timer
{
public:
    SettingsFileWriter (juce::PropertiesFile& settingsToWrite, int millisecondsBeforeSaving);
    ~SettingsFileWriter() override;

    /** Writes the settings when they have changed since the last write. After a failure the
        file is as it was and the settings still count as changed.
    */
    juce::Result saveIfNeeded();

    /** The settings as the framework's properties file writes them. */
    static juce::Result write (juce::PropertySet& settings, const juce::File& file);

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void timerCallback() override;

    juce::PropertiesFile& settings;
    const int delay;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsFileWriter)
};

#pragma once

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

/** The framework's standalone window, with these changes: "Reset to default state" puts the
    settings back in place, as one step to undo, instead of replacing the engine; the panel's
    size is kept between runs under "panelWidth" and "panelHeight", beside the framework's
    window position, and so is the loaded preset, with its own values to tell whether the
    settings still match it; the keyboard focus the window is given goes on to the panel, so
    that its keys work from the start; and "Save current state..." first offers a file name,
    "Kestrun.state" in the documents folder, instead of the folder's own name, and writes it
    through StateFile, which checks that its bytes reach the disk.
*/
class KestrunWindow : public juce::StandaloneFilterWindow
{
public:
    static constexpr const char* widthKey = "panelWidth";
    static constexpr const char* heightKey = "panelHeight";
    static constexpr const char* factoryPresetKey = "lastFactoryPreset"; // by name
    static constexpr const char* presetFileKey = "lastPresetFile";
    static constexpr const char* presetValuesKey = "lastPresetValues"; // base64 of the floats

    KestrunWindow (const juce::String& title, juce::Colour backgroundColour, juce::PropertySet* settingsToUse);
    ~KestrunWindow() override;

    /** Every parameter to its default and the built-in cabinet, as one step to undo; the saved
        state and cabinet are forgotten at once, as a new engine would have them.
    */
    void resetToDefaults();

private:
    // The framework's numbers for these items of its menu.
    static constexpr int saveStateItem = 2, resetItem = 4;

    void buttonClicked (juce::Button*) override;
    void focusGained (FocusChangeType cause) override;
    void offerStateFileName();
    void askToSaveState();
    void rememberPreset (juce::PropertySet& settings);
    void restorePreset (const juce::PropertySet& settings);
    juce::AudioProcessorEditor* getEditor() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestrunWindow)
};

/*
 * Extends the standalone window with settings that the constructor restores and the destructor
 * writes: the editor's size, the loaded preset and its values. It also replaces the options menu
 * so that saving goes through StateFile and resetting goes through the engine's preset programs;
 * other items go to the framework's handler. The preset steps act only when the processor is a
 * VirtualAmplifierProcessor.
 */
#include "KestrunWindow.h"

#include "ImpulseResponseMemory.h"
#include "plugin/VirtualAmplifierProcessor.h"
#include "session/StateFile.h"

KestrunWindow::KestrunWindow (const juce::String& title, juce::Colour backgroundColour, juce::PropertySet* settingsToUse)
    : StandaloneFilterWindow (title, backgroundColour, settingsToUse, false)
{
    // The panel keeps to its own limits, whatever the file says; the window follows its content.
    if (auto* editor = getEditor(); editor != nullptr && settingsToUse != nullptr && settingsToUse->containsKey (widthKey))
        editor->setBoundsConstrained (editor->getBounds().withSize (settingsToUse->getIntValue (widthKey), settingsToUse->getIntValue (heightKey)));

    if (settingsToUse != nullptr)
        restorePreset (*settingsToUse);
}

KestrunWindow::~KestrunWindow()
{
    if (auto* settings = pluginHolder->settings.get(); settings != nullptr)
    {
        if (const auto* editor = getEditor())
        {
            settings->setValue (widthKey, editor->getWidth());
            settings->setValue (heightKey, editor->getHeight());
        }

        rememberPreset (*settings);
    }
}

void KestrunWindow::rememberPreset (juce::PropertySet& settings)
{
    // Old entries are removed first, so switching from a file preset to a factory preset, or to no
    // preset at all, leaves no stale key.
    for (const auto* key : { factoryPresetKey, presetFileKey, presetValuesKey })
        settings.removeValue (key);

    auto* engine = dynamic_cast<VirtualAmplifierProcessor*> (getAudioProcessor());

    if (engine == nullptr || ! engine->getPresetPrograms().getLoaded().has_value())
        return;

    const auto& programs = engine->getPresetPrograms();
    const auto& preset = *programs.getLoaded();
    const auto& values = programs.getLoadedValues();

    if (preset.isFactory())
        settings.setValue (factoryPresetKey, preset.name);
    else
        settings.setValue (presetFileKey, preset.file.getFullPathName());

    // For example, 12 floats become 48 bytes, which restorePreset reads back as 12 floats.
    settings.setValue (presetValuesKey, juce::MemoryBlock (values.data(), values.size() * sizeof (float)).toBase64Encoding());
}

void KestrunWindow::restorePreset (const juce::PropertySet& settings)
{
    auto* engine = dynamic_cast<VirtualAmplifierProcessor*> (getAudioProcessor());
    juce::MemoryBlock block;

    // A block that is not a whole number of floats, such as 10 bytes, is rejected before any copy.
    if (engine == nullptr || ! block.fromBase64Encoding (settings.getValue (presetValuesKey)) || block.getSize() % sizeof (float) != 0)
        return;

    std::vector<float> values (block.getSize() / sizeof (float));
    block.copyTo (values.data(), 0, block.getSize());

    // A preset whose file has gone since is forgotten: the strip shows no preset.
    const auto factoryName = settings.getValue (factoryPresetKey), file = settings.getValue (presetFileKey);
    // The first preset that matches is used. A factory preset is matched only by name and a file
    // preset only by full path, and an empty entry matches nothing.
    for (const auto& preset : PresetLibrary().list())
    {
        if (preset.isFactory() ? (factoryName.isNotEmpty() && preset.name == factoryName) : (file.isNotEmpty() && preset.file.getFullPathName() == file))
        {
            engine->getPresetPrograms().remember (preset, values);
            return;
        }
    }
}

void KestrunWindow::focusGained (FocusChangeType)
{
    // The window's own focus goes on to the panel, where the keys have something to do.
    if (auto* editor = getEditor(); editor != nullptr && editor->isShowing())
        editor->grabKeyboardFocus();
}

juce::AudioProcessorEditor* KestrunWindow::getEditor() const
{
    auto* processor = getAudioProcessor();
    // Null when there is no processor or no editor open.
    return processor != nullptr ? processor->getActiveEditor() : nullptr;
}

void KestrunWindow::resetToDefaults()
{
    if (auto* engine = dynamic_cast<VirtualAmplifierProcessor*> (getAudioProcessor()))
        engine->getPresetPrograms().loadDefaults();

    if (auto* settings = pluginHolder->settings.get(); settings != nullptr)
    {
        // These entries are dropped at once instead of waiting for the next save.
        settings->removeValue ("filterState");
        settings->removeValue (ImpulseResponseMemory::pathKey);
    }
}

void KestrunWindow::buttonClicked (juce::Button*)
{
    // The framework's menu, item for item, with the reset kept to the settings and the state
    // file's write checked.
    juce::PopupMenu menu;
    menu.addItem (1, TRANS ("Audio/MIDI Settings..."));
    menu.addSeparator();
    menu.addItem (saveStateItem, TRANS ("Save current state..."));
    menu.addItem (3, TRANS ("Load a saved state..."));
    menu.addSeparator();
    menu.addItem (resetItem, TRANS ("Reset to default state"));

    // The SafePointer covers the window being deleted while the menu is open. A result of 0 means
    // the menu was dismissed.
    menu.showMenuAsync (juce::PopupMenu::Options(), [safeThis = juce::Component::SafePointer<KestrunWindow> (this)] (int result) {
        if (safeThis == nullptr)
            return;

        if (result == saveStateItem)
            safeThis->askToSaveState();
        else if (result == resetItem)
            safeThis->resetToDefaults();
        else if (result != 0)
            safeThis->handleMenuResult (result);
    });
}

void KestrunWindow::askToSaveState()
{
    offerStateFileName();

    // The framework's holder would write the file without checking that its bytes reached the disk.
    auto& holder = *pluginHolder;
    // getLastFile reads the entry that offerStateFileName filled in just above.
    holder.stateFileChooser = std::make_unique<juce::FileChooser> (TRANS ("Save current state"), holder.getLastFile(), juce::StandalonePluginHolder::getFilePatterns ({}));
    const auto chooserFlags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles | juce::FileBrowserComponent::warnAboutOverwriting;

    holder.stateFileChooser->launchAsync (chooserFlags, [&holder] (const juce::FileChooser& chooser) {
        // A cancelled dialog gives the default File, and nothing is written.
        if (chooser.getResult() == juce::File())
            return;

        // The choice is remembered before the write, so the next dialog offers it even when
        // writing fails.
        holder.setLastFile (chooser);
        juce::MemoryBlock state;
        holder.processor->getStateInformation (state);

        if (const auto result = StateFile::write (chooser.getResult(), state); result.failed())
            juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, TRANS ("Error whilst saving"), result.getErrorMessage());
    });
}

void KestrunWindow::offerStateFileName()
{
    // Without a file saved before, the framework's dialog would offer the folder's name as the file's.
    if (auto* settings = pluginHolder->settings.get(); settings != nullptr && ! juce::File::isAbsolutePath (settings->getValue ("lastStateFile")))
        settings->setValue ("lastStateFile", juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Kestrun.state").getFullPathName());
}

/*
 * Loads the remembered cabinet file and chooser folder into the window's engine at construction,
 * and writes them back in store(). Both steps do nothing unless the processor is a
 * VirtualAmplifierProcessor.
 */
#include "ImpulseResponseMemory.h"

#include "plugin/VirtualAmplifierProcessor.h"

namespace
{
    VirtualAmplifierProcessor* engineOf (juce::StandaloneFilterWindow& window)
    {
        return dynamic_cast<VirtualAmplifierProcessor*> (window.getAudioProcessor());
    }

    // A hand-edited settings file may hold anything; only an absolute path names a file.
    juce::File fileAt (const juce::String& path)
    {
        return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
    }
}

ImpulseResponseMemory::ImpulseResponseMemory (juce::StandaloneFilterWindow& windowToFollow, juce::PropertySet& settingsToUse)
    : window (windowToFollow), settings (settingsToUse)
{
    if (auto* engine = engineOf (window))
    {
        // An empty or relative value gives the default File, so nothing is loaded.
        if (const auto file = fileAt (settings.getValue (pathKey)); file != juce::File())
            engine->setImpulseResponse (file);

        engine->getImpulseResponseChoice().setChooserFolder (fileAt (settings.getValue (folderKey)));
    }
}

void ImpulseResponseMemory::store()
{
    if (auto* engine = engineOf (window))
    {
        const auto& choice = engine->getImpulseResponseChoice();
        // The path is written even when empty, replacing an older file. The folder below is
        // written only when set, so an unset folder keeps the old entry.
        settings.setValue (pathKey, choice.getFile().getFullPathName());

        if (choice.getChooserFolder() != juce::File())
            settings.setValue (folderKey, choice.getChooserFolder().getFullPathName());
    }
}

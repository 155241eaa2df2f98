// Reads any bytes as the app's settings file, the way the app does before its window opens:
// the file check, the framework's properties file, the entry check, then the saved state.
#include "FuzzEngine.h"
#include "app/SettingsFileCheck.h"

extern "C" int LLVMFuzzerTestOneInput (const juce::uint8* data, size_t size)
{
    auto& processor = FuzzEngine::shared();
    // In the working folder, which scripts/fuzz.sh makes a scratch one.
    static const auto file = juce::File::getCurrentWorkingDirectory().getChildFile ("fuzz.settings");

    file.replaceWithData (data, size);
    SettingsFileCheck::removeIfUnsafe (file);

    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.doNotSave = true;
    juce::PropertiesFile settings (file, options);
    SettingsFileCheck::removeUnusableEntries (settings);

    juce::MemoryBlock state;

    if (state.fromBase64Encoding (settings.getValue ("filterState")) && state.getSize() > 0)
    {
        processor.setStateInformation (state.getData(), (int) state.getSize());
        FuzzEngine::abortUnlessFinite (processor);
    }

    return 0;
}

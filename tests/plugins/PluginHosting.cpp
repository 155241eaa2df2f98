/*
 * Loads the freshly built plug-in through the framework's VST3 and LV2 host formats, so tests can
 * drive it as a host would. The constructor looks up each bundle once and keeps its description,
 * then stores itself in a file-level pointer that get returns; get is only usable while that
 * instance lives, and the destructor clears the pointer. load picks the format and its matching
 * description and creates a new instance each call, recording a non-fatal test failure when
 * creation fails.
 */
#include "PluginHosting.h"

#include <gtest/gtest.h>

namespace
{
    // The instance get dereferences; it is null before construction and after destruction.
    PluginHosting* current = nullptr;

    // Returns the first description found for the file or identifier, or a default-constructed one
    // when nothing matches, so construction goes on and a missing bundle only shows when load is
    // called.
    juce::PluginDescription findOne (juce::AudioPluginFormat& format, const juce::String& fileOrIdentifier)
    {
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, fileOrIdentifier);
        return found.isEmpty() ? juce::PluginDescription() : *found.getFirst();
    }
}

PluginHosting::PluginHosting()
{
    // Only the bundle in the build folder; the home folder is empty.
    lv2.searchPathsForPlugins (juce::FileSearchPath (juce::File (KESTRUN_LV2_BUNDLE).getParentDirectory().getFullPathName()), true, false);
    // The bundle folder around Contents/x86_64-linux.
    vst3Description = findOne (vst3, juce::File (KESTRUN_VST3_BINARY_FOLDER).getParentDirectory().getParentDirectory().getFullPathName());
    // The LV2 lookup is by URI, so it comes after the path search above that makes the bundle
    // known to the format.
    lv2Description = findOne (lv2, KESTRUN_LV2_URI);
    // Registered only after both descriptions are filled in.
    current = this;
}

PluginHosting::~PluginHosting() { current = nullptr; }

PluginHosting& PluginHosting::get() { return *current; }

std::unique_ptr<juce::AudioPluginInstance> PluginHosting::load (Format format, double sampleRate, int blockSize)
{
    // Both branches are cast to the common base so the conditional has one type; the two concrete
    // format classes could not be mixed otherwise.
    auto& pluginFormat = format == Format::vst3 ? static_cast<juce::AudioPluginFormat&> (vst3) : static_cast<juce::AudioPluginFormat&> (lv2);
    const auto& description = format == Format::vst3 ? vst3Description : lv2Description;

    juce::String error;
    auto instance = pluginFormat.createInstanceFromDescription (description, sampleRate, blockSize, error);
    // EXPECT rather than ASSERT: the failure is recorded but the null instance is still returned,
    // so callers must check it.
    EXPECT_NE (instance, nullptr) << "cannot load " << description.fileOrIdentifier << ": " << error;
    return instance;
}

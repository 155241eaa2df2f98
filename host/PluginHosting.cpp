#include "PluginHosting.h"

namespace
{
    PluginHosting* current = nullptr;

    juce::PluginDescription findOne (juce::AudioPluginFormat& format, const juce::String& fileOrIdentifier)
    {
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, fileOrIdentifier);
        return found.isEmpty() ? juce::PluginDescription() : *found.getFirst();
    }

    const juce::String lv2StateKey = juce::String (KESTRUN_LV2_URI) + ":StateString";

    juce::Range<int> lv2StateValue (const juce::String& turtle)
    {
        // The value is the first quoted string after the property.
        const auto key = turtle.indexOf (lv2StateKey);
        const auto open = key < 0 ? -1 : turtle.indexOf (key + lv2StateKey.length(), "\"");
        const auto close = open < 0 ? -1 : turtle.indexOf (open + 1, "\"");
        return close < 0 ? juce::Range<int>() : juce::Range<int> (open + 1, close);
    }
}

PluginHosting::PluginHosting()
{
    // Only the bundle in the build folder; the home folder is empty.
    lv2.searchPathsForPlugins (juce::FileSearchPath (juce::File (KESTRUN_LV2_BUNDLE).getParentDirectory().getFullPathName()), true, false);
    // The bundle folder around Contents/x86_64-linux.
    vst3Description = findOne (vst3, juce::File (KESTRUN_VST3_BINARY_FOLDER).getParentDirectory().getParentDirectory().getFullPathName());
    lv2Description = findOne (lv2, KESTRUN_LV2_URI);
    current = this;
}

PluginHosting::~PluginHosting() { current = nullptr; }

PluginHosting& PluginHosting::get() { return *current; }

std::unique_ptr<juce::AudioPluginInstance> PluginHosting::load (Format format, double sampleRate, int blockSize, juce::String& error)
{
    auto& pluginFormat = format == Format::vst3 ? static_cast<juce::AudioPluginFormat&> (vst3) : static_cast<juce::AudioPluginFormat&> (lv2);
    const auto& description = format == Format::vst3 ? vst3Description : lv2Description;

    auto instance = pluginFormat.createInstanceFromDescription (description, sampleRate, blockSize, error);

    if (instance == nullptr)
        error = "cannot load " + description.fileOrIdentifier + ": " + error;

    return instance;
}

juce::MemoryBlock PluginHosting::engineState (Format format, const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock block;

    if (format == Format::vst3)
    {
        if (const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
            if (const auto* component = xml->getChildByName ("IComponent"))
                block.fromBase64Encoding (component->getAllSubText());
    }
    else
    {
        const auto turtle = hostState.toString();
        const auto value = lv2StateValue (turtle);
        block.fromBase64Encoding (turtle.substring (value.getStart(), value.getEnd()));
    }

    return block;
}

juce::MemoryBlock PluginHosting::hostState (Format format, juce::AudioPluginInstance& plugin, const juce::MemoryBlock& engineState)
{
    juce::MemoryBlock state;

    if (format == Format::vst3)
    {
        juce::XmlElement xml ("VST3PluginState");
        xml.createNewChildElement ("IComponent")->addTextElement (engineState.toBase64Encoding());
        juce::AudioProcessor::copyXmlToBinary (xml, state);
        return state;
    }

    plugin.getStateInformation (state);
    auto turtle = state.toString();
    const auto value = lv2StateValue (turtle);

    if (value.isEmpty())
        return {};

    turtle = turtle.replaceSection (value.getStart(), value.getLength(), engineState.toBase64Encoding());
    state.replaceAll (turtle.toRawUTF8(), turtle.getNumBytesAsUTF8());
    return state;
}

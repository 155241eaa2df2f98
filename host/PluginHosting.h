#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The two plug-in formats of the freshly built Kestrun, loaded with the framework's own plug-in
    hosting the way a DAW loads them.
*/
class PluginHosting
{
public:
    enum class Format
    {
        vst3,
        lv2
    };

    PluginHosting();
    ~PluginHosting();

    /** The one instance that the program's main function keeps while it runs. */
    static PluginHosting& get();

    /** A new instance as a host makes it, not yet prepared; nullptr with the reason in error if
        the bundle cannot be loaded.
    */
    std::unique_ptr<juce::AudioPluginInstance> load (Format format, double sampleRate, int blockSize, juce::String& error);

    /** The engine's saved state out of a host's state of the plug-in: VST3 hosts keep the
        component's bytes, LV2 hosts a Turtle text with the bytes as a base64 string.
    */
    static juce::MemoryBlock engineState (Format format, const juce::MemoryBlock& hostState);

    /** The host's state of the plug-in that carries the given engine state, as a host keeps it in
        a saved session; empty if the plug-in's own state has no place for it.
    */
    static juce::MemoryBlock hostState (Format format, juce::AudioPluginInstance& plugin, const juce::MemoryBlock& engineState);

private:
    juce::VST3PluginFormat vst3;
    juce::LV2PluginFormat lv2;
    juce::PluginDescription vst3Description, lv2Description;

    JUCE_DECLARE_NON_COPYABLE (PluginHosting)
};

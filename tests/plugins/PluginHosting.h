#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The two plug-in formats under test, each with the description of the freshly built Kestrun. */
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

    /** The one instance that the test program's main function keeps while the tests run. */
    static PluginHosting& get();

    /** A new instance as a host makes it, not yet prepared; nullptr with a test failure if the
        bundle cannot be loaded.
    */
    std::unique_ptr<juce::AudioPluginInstance> load (Format format, double sampleRate, int blockSize);

private:
    juce::VST3PluginFormat vst3;
    juce::LV2PluginFormat lv2;
    juce::PluginDescription vst3Description, lv2Description;

    JUCE_DECLARE_NON_COPYABLE (PluginHosting)
};

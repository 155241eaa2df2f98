#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

/** Hosts one LV2 plug-in with lilv for timing, with the features amplifier plug-ins ask for: URID
    map and unmap, a worker run in place, options with fixed block lengths, a silent log. Control
    ports keep their defaults; atom ports get empty sequences.
*/
class Lv2PluginRunner
{
public:
    /** Looks the plug-in up among the installed LV2 bundles, or in the given bundle folder alone,
        and instantiates it; when that fails, isLoaded() is false and error() says why.
    */
    Lv2PluginRunner (const char* uri, double sampleRate, int blockSize, const juce::File& bundle = {});
    ~Lv2PluginRunner();

    bool isLoaded() const noexcept;
    juce::String error() const;
    int getNumAudioInputs() const noexcept;
    int getNumAudioOutputs() const noexcept;

    /** Runs one block: input channel c feeds audio input c (the last channel feeds the rest). */
    void process (const juce::AudioBuffer<float>& input, int startSample);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

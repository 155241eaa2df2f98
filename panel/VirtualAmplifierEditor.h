#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class VirtualAmplifierProcessor;

/** The amplifier's panel, shown as the main window's content. */
class VirtualAmplifierEditor : public juce::AudioProcessorEditor
{
public:
    explicit VirtualAmplifierEditor (VirtualAmplifierProcessor& processor);
    ~VirtualAmplifierEditor() override;

    void paint (juce::Graphics& g) override;

private:
    VirtualAmplifierProcessor& audioProcessor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VirtualAmplifierEditor)
};

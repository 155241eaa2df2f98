#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class VirtualAmplifierProcessor;

/** Makes the processor's panel. Defined by the panel, which the plug-ins and the app link; the
    processor knows no more of it.
*/
juce::AudioProcessorEditor* createEditorFor (VirtualAmplifierProcessor& processor);

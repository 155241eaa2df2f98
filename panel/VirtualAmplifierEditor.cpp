#include "VirtualAmplifierEditor.h"

#include "../engine/VirtualAmplifierProcessor.h"

VirtualAmplifierEditor::VirtualAmplifierEditor (VirtualAmplifierProcessor& processor)
    : AudioProcessorEditor (processor),
      audioProcessor (processor)
{
    setSize (1280, 480);
    setResizable (true, true);
    setResizeLimits (640, 155, 3000, 1500);
}

VirtualAmplifierEditor::~VirtualAmplifierEditor() = default;

void VirtualAmplifierEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xFF111111));
}

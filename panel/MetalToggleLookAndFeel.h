#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Draws a toggle button as a chrome lever on a dark plate: up when on, down when off.
    No text is drawn; the panel paints the switch labels.
*/
class MetalToggleLookAndFeel : public juce::LookAndFeel_V4
{
public:
    MetalToggleLookAndFeel() = default;

    void drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MetalToggleLookAndFeel)
};

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Draws a text button as a small dark rounded plate with a gloss and light bold text; hover
    lightens it, pressing darkens it.
*/
class MetalButtonLookAndFeel : public juce::LookAndFeel_V4
{
public:
    MetalButtonLookAndFeel() = default;

    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    void drawButtonText (juce::Graphics& g, juce::TextButton& button, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MetalButtonLookAndFeel)
};

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Draws a text button as a small dark rounded plate with a gloss and light bold text; hover
    lightens it, pressing darkens it; a button switched on lights amber. A text too wide for its
    button is shortened in the middle.
*/
class MetalButtonLookAndFeel : public juce::LookAndFeel_V4
{
public:
    /** Dialogs drawn in this look are dark, as the panel is, with an amber focus outline. */
    MetalButtonLookAndFeel();

    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    void drawButtonText (juce::Graphics& g, juce::TextButton& button, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    /** A text field is a whole box, in a dialog too, lit amber while it has the focus. */
    void drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor) override;

    /** The text, or as much of it as fits the width with an ellipsis in the middle of its name.
        Its end stays whole where it is a mark: " *" for unsaved changes, or a note in brackets
        such as " (missing)".
    */
    static juce::String shortenToFit (const juce::String& text, const juce::Font& font, float width);

    /** The font button texts are drawn in, for a button of that height. */
    static juce::Font getTextFont (int buttonHeight);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MetalButtonLookAndFeel)
};

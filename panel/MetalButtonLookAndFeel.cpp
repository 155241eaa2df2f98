/*
 * Draws the panel's text buttons and, through colours set on the look itself, the dialogs and text
 * fields that use it. A button background is layered: a drop shadow, a vertical gradient chosen by
 * state, a gloss on the upper part unless pressed, then either an amber rim for a button switched
 * on or a grey outline. Text is bold Arial sized from the button's height, and shortenToFit cuts
 * the middle of a label to fit the width less textMargin on each side, keeping a trailing mark
 * whole.
 */
#include "MetalButtonLookAndFeel.h"

namespace
{
    const juce::Colour lit { 0xFFFFB020 };

    // Text keeps this far from a button's sides.
    constexpr int textMargin = 2;
}

MetalButtonLookAndFeel::MetalButtonLookAndFeel()
{
    using juce::Colour;

    // Colours set on the look reach any dialog, text editor or caret drawn with it, unless that
    // component sets its own.
    for (auto [id, colour] : { std::pair<int, Colour> { juce::AlertWindow::backgroundColourId, Colour (0xFF1C1C1C) },
                               { juce::AlertWindow::textColourId, Colour (0xFFCCCCCC) },
                               { juce::AlertWindow::outlineColourId, Colour (0xFF484848) },
                               { juce::TextEditor::backgroundColourId, Colour (0xFF0E0E0E) },
                               { juce::TextEditor::textColourId, Colour (0xFFE0E0E0) },
                               { juce::TextEditor::outlineColourId, Colour (0xFF484848) },
                               { juce::TextEditor::focusedOutlineColourId, lit },
                               { juce::TextEditor::highlightColourId, lit.withAlpha (0.35f) },
                               { juce::CaretComponent::caretColourId, lit } })
        setColour (id, colour);
}

void MetalButtonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    using juce::Colour;

    const auto bounds = button.getLocalBounds();
    // The half-pixel offset puts thin strokes on pixel centres; jmax keeps the size from going
    // negative on a button of zero width or height.
    const juce::Rectangle<float> r ((float) bounds.getX() + 0.5f,
                                    (float) bounds.getY() + 0.5f,
                                    (float) juce::jmax (bounds.getWidth() - 1, 0),
                                    (float) juce::jmax (bounds.getHeight() - 1, 0));

    g.setColour (juce::Colours::black.withAlpha (0.5f));
    // The shadow is the same shape shifted right and down, drawn first so the body covers all but
    // its offset edge.
    g.fillRoundedRectangle (r.translated (0.5f, 1.0f), 3.0f);

    // Pressed takes precedence over hover.
    const auto top = shouldDrawButtonAsDown          ? Colour (0xFF1A1A1A)
                     : shouldDrawButtonAsHighlighted ? Colour (0xFF3A3A3A)
                                                     : Colour (0xFF2C2C2C);
    const auto bottom = shouldDrawButtonAsDown          ? Colour (0xFF0D0D0D)
                        : shouldDrawButtonAsHighlighted ? Colour (0xFF252525)
                                                        : Colour (0xFF1A1A1A);
    g.setGradientFill (juce::ColourGradient (top, r.getX(), r.getY(), bottom, r.getX(), r.getBottom(), false));
    g.fillRoundedRectangle (r, 3.0f);

    if (! shouldDrawButtonAsDown)
    {
        g.setColour (juce::Colours::white.withAlpha (0.08f));
        g.fillRoundedRectangle (r.getX() + 1.0f, r.getY() + 1.0f, r.getWidth() - 2.0f, r.getHeight() * 0.45f, 3.0f);
    }

    // A switch that is on, such as TUNE, lights with an amber rim and glow.
    if (button.getToggleState())
    {
        g.setColour (lit.withAlpha (0.22f));
        g.fillRoundedRectangle (r, 3.0f);
        g.setColour (lit);
        g.drawRoundedRectangle (r, 3.0f, 1.5f);
        // A lit button skips the grey outline below.
        return;
    }

    g.setColour (shouldDrawButtonAsHighlighted ? Colour (0xFF666666) : Colour (0xFF484848));
    g.drawRoundedRectangle (r, 3.0f, 0.9f);
}

void MetalButtonLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    // A read-only editor never shows the focused outline.
    const auto focused = editor.hasKeyboardFocus (true) && ! editor.isReadOnly();
    g.setColour (editor.findColour (focused ? juce::TextEditor::focusedOutlineColourId : juce::TextEditor::outlineColourId));
    g.drawRect (0, 0, width, height, focused ? 2 : 1);
}

juce::Font MetalButtonLookAndFeel::getTextFont (int buttonHeight)
{
    return juce::Font ("Arial", (float) buttonHeight * 0.55f, juce::Font::bold);
}

void MetalButtonLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool shouldDrawButtonAsDown)
{
    const auto font = getTextFont (button.getHeight());
    // The same narrowed width goes to shortenToFit, so a shortened text fits inside the margins.
    const auto area = button.getLocalBounds().reduced (textMargin, 0);
    g.setFont (font);
    g.setColour (button.getToggleState() ? lit : shouldDrawButtonAsDown ? juce::Colour (0xFF888888)
                                                                        : juce::Colour (0xFFCCCCCC));
    g.drawText (shortenToFit (button.getButtonText(), font, (float) area.getWidth()), area, juce::Justification::centred, false);
}

juce::String MetalButtonLookAndFeel::shortenToFit (const juce::String& text, const juce::Font& font, float width)
{
    if (font.getStringWidthFloat (text) <= width)
        return text;

    // The mark is the trailing " *", widened back over a bracketed note before it: "Clean
    // (missing) *" splits into name "Clean" and mark " (missing) *".
    auto markStart = text.endsWith (" *") ? text.length() - 2 : text.length();
    // note > 0 requires some name before the bracket; a text that starts with " (" keeps it all as
    // name.
    if (const auto note = text.substring (0, markStart).lastIndexOf (" ("); note > 0 && text.substring (0, markStart).endsWithChar (')'))
        markStart = note;

    const auto name = text.substring (0, markStart), mark = text.substring (markStart);
    const juce::String ellipsis (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));

    // Characters go from the middle of the name, the head keeping the odd one, until it fits.
    for (auto kept = name.length() - 1; kept > 0; --kept)
    {
        // For the name "Amplifier" (9 characters), kept 8 gives head 4 and tail 4, "Ampl…fier";
        // kept 7 gives "Ampl…ier".
        const auto head = (kept + 1) / 2;
        const auto shortened = name.substring (0, head) + ellipsis + name.substring (name.length() - (kept - head)) + mark;

        if (font.getStringWidthFloat (shortened) <= width)
            return shortened;
    }

    // When no length fits, the ellipsis and mark alone are returned, even if they are still too
    // wide.
    return ellipsis + mark;
}

#include "MetalButtonLookAndFeel.h"

void MetalButtonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    using juce::Colour;

    const auto bounds = button.getLocalBounds();
    const juce::Rectangle<float> r ((float) bounds.getX() + 0.5f,
                                    (float) bounds.getY() + 0.5f,
                                    (float) juce::jmax (bounds.getWidth() - 1, 0),
                                    (float) juce::jmax (bounds.getHeight() - 1, 0));

    g.setColour (juce::Colours::black.withAlpha (0.5f));
    g.fillRoundedRectangle (r.translated (0.5f, 1.0f), 3.0f);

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

    g.setColour (shouldDrawButtonAsHighlighted ? Colour (0xFF666666) : Colour (0xFF484848));
    g.drawRoundedRectangle (r, 3.0f, 0.9f);
}

void MetalButtonLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool shouldDrawButtonAsDown)
{
    g.setFont (juce::Font ("Arial", (float) button.getHeight() * 0.55f, juce::Font::bold));
    g.setColour (shouldDrawButtonAsDown ? juce::Colour (0xFF888888) : juce::Colour (0xFFCCCCCC));
    g.drawFittedText (button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, 1, 0.0f);
}

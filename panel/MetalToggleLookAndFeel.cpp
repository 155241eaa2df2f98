/*
 * Draws a toggle button as a lever on a plate, every size a fraction of the button's width or
 * height so it scales with the component. Layers go back to front: plate shadow, plate, lever
 * shadow, graded lever, gloss, ball with its own shine, then a faint wash over the plate on hover.
 * Only the on state moves anything: the lever and the ball on its end go up or down.
 */
#include "MetalToggleLookAndFeel.h"

void MetalToggleLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool shouldDrawButtonAsHighlighted, bool)
{
    using juce::Colour;
    namespace Colours = juce::Colours;
    using juce::ColourGradient;

    const auto width = (float) button.getWidth();
    const auto height = (float) button.getHeight();
    const auto isOn = button.getToggleState();

    // The plate is centred, 52 percent of the width by 68 percent of the height.
    const auto plateWidth = width * 0.52f;
    const auto plateHeight = height * 0.68f;
    const auto plateX = (width - plateWidth) * 0.5f;
    const auto plateY = (height - plateHeight) * 0.5f;

    g.setColour (Colours::black.withAlpha (0.55f));
    g.fillRoundedRectangle (plateX + 1.5f, plateY + 2.0f, plateWidth, plateHeight, 2.0f);
    g.setGradientFill (ColourGradient (Colour (0xFF151515), plateX, plateY, Colour (0xFF252525), plateX + plateWidth, plateY + plateHeight, false));
    g.fillRoundedRectangle (plateX, plateY, plateWidth, plateHeight, 2.0f);
    g.setColour (Colour (0xFF404040));
    g.drawRoundedRectangle (plateX, plateY, plateWidth, plateHeight, 2.0f, 1.0f);

    // The lever sticks out above the plate when on and below it when off.
    const auto leverWidth = plateWidth * 0.55f;
    const auto leverHeight = height * 0.56f;
    const auto leverX = (width - leverWidth) * 0.5f;
    // For a height of 40 the plate spans 6.4 to 33.6 and the lever is 22.4 high: on, it starts at
    // -1.44, above the plate; off, it starts at 19.04 and ends at 41.44, below the plate.
    const auto leverY = isOn ? plateY - 0.35f * leverHeight
                             : (plateY + plateHeight) - 0.65f * leverHeight;

    g.setColour (Colours::black.withAlpha (0.5f));
    g.fillRoundedRectangle (leverX + 1.2f, leverY + 1.8f, leverWidth, leverHeight, 3.0f);

    ColourGradient lever (Colour (0xFFD0D0D0), leverX, leverY, Colour (0xFF404040), leverX + leverWidth, leverY + leverHeight, false);
    lever.addColour (0.25, Colour (0xFFA0A0A0));
    lever.addColour (0.5, Colour (0xFF707070));
    lever.addColour (0.75, Colour (0xFF585858));
    g.setGradientFill (lever);
    g.fillRoundedRectangle (leverX, leverY, leverWidth, leverHeight, 3.0f);
    g.setColour (Colour (0xFF888888));
    g.drawRoundedRectangle (leverX, leverY, leverWidth, leverHeight, 3.0f, 0.8f);

    g.setGradientFill (ColourGradient (Colours::white.withAlpha (0.45f), leverX + 0.1f * leverWidth, leverY + 2.0f, Colours::transparentWhite, leverX + 0.9f * leverWidth, leverY + 0.4f * leverHeight, false));
    g.fillRoundedRectangle (leverX + 1.5f, leverY + 1.5f, leverWidth - 3.0f, 0.38f * leverHeight, 2.5f);

    const auto ballRadius = leverWidth * 0.38f;
    const auto ballX = leverX + 0.5f * leverWidth;
    // The ball sits at the lever's protruding end, 0.9 ball radii in from the top when on or the
    // bottom when off.
    const auto ballY = isOn ? leverY + 0.9f * ballRadius
                            : (leverY + leverHeight) - 0.9f * ballRadius;

    g.setGradientFill (ColourGradient (Colour (0xFFE0E0E0), ballX - 0.3f * ballRadius, ballY - 0.3f * ballRadius, Colour (0xFF555555), ballX + 0.4f * ballRadius, ballY + 0.4f * ballRadius, true));
    g.fillEllipse (ballX - ballRadius, ballY - ballRadius, 2.0f * ballRadius, 2.0f * ballRadius);
    g.setColour (Colour (0xFF999999));
    g.drawEllipse (ballX - ballRadius, ballY - ballRadius, 2.0f * ballRadius, 2.0f * ballRadius, 0.7f);
    g.setColour (Colours::white.withAlpha (0.6f));
    g.fillEllipse (ballX - 0.45f * ballRadius, ballY - 0.5f * ballRadius, 0.6f * ballRadius, 0.4f * ballRadius);

    // Hover only adds a faint wash over the plate.
    if (shouldDrawButtonAsHighlighted)
    {
        g.setColour (Colours::white.withAlpha (0.04f));
        g.fillRoundedRectangle (plateX, plateY, plateWidth, plateHeight, 2.0f);
    }
}

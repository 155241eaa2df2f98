/*
 * Draws a two-bar stereo meter with a clip lamp from three public fields that its owner writes
 * before repainting. paint lays out the background, the lamp and the L and R letters, then passes
 * each bar's rectangle and linear level to drawLevelBar, which maps the level to dB and fills
 * green, yellow and red zones. getDbX uses the same -48 to 0 dB mapping and bar origin, so figures
 * drawn outside the meter line up with the bars.
 */
#include "VUMeterComponent.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace
{
    // Left edge of both bars, just right of the 9-pixel L and R letters; getDbX must use the same
    // value.
    constexpr float barX = 11.0f;
}

VUMeterComponent::~VUMeterComponent() = default;

void VUMeterComponent::paint (juce::Graphics& g)
{
    using juce::Colour;

    const auto width = (float) getWidth();
    const auto height = (float) getHeight();
    const auto isClipping = clipHoldTicks > 0;

    g.setGradientFill (juce::ColourGradient (Colour (0xFF0A0A0A), 0.0f, 0.0f, Colour (0xFF181818), width, 0.0f, false));
    g.fillRoundedRectangle (0.0f, 0.0f, width, height, 2.0f);
    g.setColour (Colour (0xFF303030));
    g.drawRoundedRectangle (0.5f, 0.5f, width - 1.0f, height - 1.0f, 2.0f, 0.8f);

    g.setColour (isClipping ? Colour (0xFFFF0000) : Colour (0xFF2A0000));
    // The lamp takes the rightmost 5 pixels; the bars, 19 pixels narrower than the meter and
    // starting at 11, end 2 pixels before it.
    g.fillRoundedRectangle (width - 6.0f, 1.0f, 5.0f, height - 2.0f, 1.0f);
    g.setFont (juce::Font ("Arial", 6.0f, juce::Font::bold));
    g.setColour (isClipping ? Colour (0xFFFF8888) : Colour (0xFF444444));
    g.drawText ("C", (int) (width - 6.0f), 0, 5, (int) height, juce::Justification::centred, true);

    // Two bars with 2 pixels above, between and below them: at a height of 16 each bar is 5 pixels
    // tall, at y 2 and y 9.
    const auto barHeight = (height - 6.0f) * 0.5f;
    g.setFont (juce::Font ("Arial", 7.0f, juce::Font::bold));
    g.setColour (Colour (0xFF777777));
    g.drawText ("L", 1, 2, 9, (int) barHeight, juce::Justification::centred, true);
    g.drawText ("R", 1, (int) (barHeight + 4.0f), 9, (int) barHeight, juce::Justification::centred, true);

    drawLevelBar (g, barX, 2.0f, width - 19.0f, barHeight, displayLevelLeft);
    drawLevelBar (g, barX, barHeight + 4.0f, width - 19.0f, barHeight, displayLevelRight);
}

float VUMeterComponent::getDbX (float dB) const noexcept
{
    // At a width of 160 the bars span 141 pixels, so -48 dB gives 11, -24 dB gives 81.5 and 0 dB
    // gives 152.
    return barX + ((float) getWidth() - 19.0f) * (dB + 48.0f) / 48.0f;
}

void VUMeterComponent::drawLevelBar (juce::Graphics& g, float x, float y, float width, float height, float level)
{
    using juce::Colour;
    using juce::ColourGradient;

    // Tiny levels get -60, which lies below the scale and clamps to an empty bar.
    const auto dB = level > 0.00001f ? juce::Decibels::gainToDecibels (level) : -60.0f;
    // Linear in dB over -48 to 0: a level of 0.5 is about -6 dB, so about 87% of the width fills,
    // reaching into the yellow zone.
    const auto filled = juce::jlimit (0.0f, 1.0f, (dB + 48.0f) / 48.0f) * width;

    g.setColour (Colour (0xFF141414));
    g.fillRect (x, y, width, height);

    const auto greenEnd = 0.7f * width;
    const auto yellowEnd = 0.9f * width;

    // Each zone's gradient spans the whole zone, so a partly filled zone shows only its start.
    const auto green = juce::jmin (greenEnd, filled);
    if (green > 0.0f)
    {
        g.setGradientFill (ColourGradient (Colour (0xFF00C040), x, y, Colour (0xFF00FF70), x + greenEnd, y, false));
        g.fillRect (x, y, green, height);
    }

    // Negative, and so skipped, while the fill ends inside the green zone.
    const auto yellow = juce::jmin (yellowEnd - greenEnd, filled - greenEnd);
    if (yellow > 0.0f)
    {
        g.setGradientFill (ColourGradient (Colour (0xFFFFE000), x + greenEnd, y, Colour (0xFFFFB000), x + yellowEnd, y, false));
        g.fillRect (x + greenEnd, y, yellow, height);
    }

    const auto red = filled - yellowEnd;
    if (red > 0.0f)
    {
        g.setGradientFill (ColourGradient (Colour (0xFFFF4400), x + yellowEnd, y, Colour (0xFFFF0000), x + width, y, false));
        g.fillRect (x + yellowEnd, y, red, height);
    }

    g.setColour (juce::Colours::black.withAlpha (0.4f));
    // Seven faint ticks every 6 dB from -6 to -42, drawn over the fill.
    for (int dBMark = -6; dBMark >= -42; dBMark -= 6)
    {
        const auto tickX = x + width * ((float) dBMark + 48.0f) / 48.0f;
        g.drawLine (tickX, y, tickX, y + height, 0.5f);
    }
}

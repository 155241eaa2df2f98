/*
 * Shows the input peak as a horizontal bar with a clip lamp at its right end. refresh reads the
 * peak and clip flag from InputLevel, lets the shown level fall by a fixed step each tick but jump
 * up at once to a higher peak, and repaints. paint maps decibels to x along a track that stops
 * short of the lamp. A mouse press clears the engine's clip flag and refreshes at once, so the
 * lamp goes dark without waiting for the timer.
 */
#include "InputMeter.h"

namespace
{
    // Per 33 ms tick, as the output meter falls.
    constexpr float fallPerTickDb = 1.1f;
    constexpr float lampWidth = 6.0f;
}

InputMeter::InputMeter (InputLevel& levelToShow) : level (levelToShow)
{
    startTimerHz (30);
}

InputMeter::~InputMeter() { stopTimer(); }

void InputMeter::refresh()
{
    // Takes the largest of the last shown level less one fall step, the current peak and the
    // floor. With -20 shown and a peak of -40 the next value is -21.1; a peak of -10 jumps
    // straight to -10; nothing goes below -60.
    displayDb = juce::jmax (displayDb - fallPerTickDb, level.getPeakDb(), lowestDb);
    clipped = level.isClipped();
    repaint();
}

void InputMeter::mouseDown (const juce::MouseEvent&)
{
    level.clearClip();
    refresh();
}

juce::Rectangle<float> InputMeter::getTrack() const noexcept
{
    // Leaves a 2 px border on the left, top and bottom, and ends 2 px before the lamp, which
    // starts at width - lampWidth - 1.
    return { 2.0f, 2.0f, (float) getWidth() - lampWidth - 5.0f, (float) getHeight() - 4.0f };
}

float InputMeter::getDbX (float dB) const noexcept
{
    const auto track = getTrack();
    // Linear in decibels: lowestDb lands on the track's left edge and 0 dBFS on its right. On a
    // 100 px track starting at 2, -30 dB gives 2 + 100 * 30 / 60 = 52.
    return track.getX() + track.getWidth() * (dB - lowestDb) / -lowestDb;
}

void InputMeter::paint (juce::Graphics& g)
{
    using juce::Colour;

    const auto width = (float) getWidth();
    const auto height = (float) getHeight();

    g.setColour (Colour (0xFF0C0C0C));
    g.fillRoundedRectangle (0.0f, 0.0f, width, height, 2.0f);
    g.setColour (Colour (0xFF303030));
    g.drawRoundedRectangle (0.5f, 0.5f, width - 1.0f, height - 1.0f, 2.0f, 0.8f);

    g.setColour (clipped ? Colour (0xFFFF1010) : Colour (0xFF2A0000));
    g.fillRoundedRectangle (width - lampWidth - 1.0f, 1.0f, lampWidth, height - 2.0f, 1.0f);

    const auto track = getTrack();
    g.setColour (Colour (0xFF141414));
    g.fillRect (track);

    // Green up to -12 dBFS, amber to -3 dBFS, red above: where a guitar input should sit.
    const auto xOf = [this] (float db) { return getDbX (db); };
    const auto filledTo = xOf (displayDb);
    const std::pair<float, Colour> zones[] { { -12.0f, Colour (0xFF00D050) }, { -3.0f, Colour (0xFFFFC000) }, { 0.0f, Colour (0xFFFF3000) } };
    auto zoneStart = track.getX();

    for (const auto& [topDb, colour] : zones)
    {
        // Each zone fills from where the last one ended up to its own top or the shown level,
        // whichever is lower; a zone wholly above the level fails the check below.
        const auto zoneEnd = juce::jmin (xOf (topDb), filledTo);
        if (zoneEnd > zoneStart)
        {
            g.setColour (colour);
            g.fillRect (zoneStart, track.getY(), zoneEnd - zoneStart, track.getHeight());
        }
        // zoneStart moves to the zone's top even when the fill stopped short, so every later zone
        // finds nothing to fill.
        zoneStart = juce::jmax (zoneStart, xOf (topDb));
    }

    g.setColour (juce::Colours::black.withAlpha (0.4f));
    // Grid lines fall at -12, -24, -36 and -48 dB; the loop stops before -60 so no line sits on
    // the track's left edge.
    for (auto db = -12.0f; db > lowestDb; db -= 12.0f)
        g.drawVerticalLine (juce::roundToInt (xOf (db)), track.getY(), track.getBottom());
}

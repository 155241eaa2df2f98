/*
 * Draws a rotary knob from one centre and radius taken from the slider's bounds, layering halo,
 * tick scale, body, rim, cap, pointer shadow, pointer, tip dot and highlight from back to front.
 * Every size is a fraction of the radius, so the knob scales with its component. Linear sliders
 * get no background track from this look.
 */
#include "MetalKnobLookAndFeel.h"

#include <cmath>

// Empty: linear sliders drawn with this look get no track.
void MetalKnobLookAndFeel::drawLinearSliderBackground (juce::Graphics&, int, int, int, int, float, float, float, juce::Slider::SliderStyle, juce::Slider&)
{
}

void MetalKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle, juce::Slider&)
{
    using juce::Colour;
    namespace Colours = juce::Colours;
    using juce::ColourGradient;
    using juce::MathConstants;

    const auto cx = (float) x + (float) width * 0.5f;
    const auto cy = (float) y + (float) height * 0.5f;
    // The smaller side sets the size, less 2 px: a 60 by 50 area gives a radius of 23.
    const auto radius = (float) juce::jmin (width, height) * 0.5f - 2.0f;
    const auto sweep = rotaryEndAngle - rotaryStartAngle;
    // The pointer moves linearly between the start and end angles as the position goes from 0 to
    // 1.
    const auto pointerAngle = rotaryStartAngle + sliderPosProportional * sweep;

    // A radial shadow centred on the knob that fades out at 1.35 radii, a little past the
    // 1.25-radius ellipse it fills.
    g.setGradientFill (ColourGradient (Colours::black.withAlpha (0.55f), cx, cy, Colours::transparentBlack, cx, cy + 1.35f * radius, true));
    g.fillEllipse (cx - 1.25f * radius, cy - 1.25f * radius, 2.5f * radius, 2.5f * radius);

    const auto outerTick = 1.24f * radius;
    for (int i = 0; i < 12; ++i)
    {
        // Dividing by 11 puts the first and last of the 12 ticks exactly on the end angles.
        const auto angle = rotaryStartAngle + sweep * (float) i / 11.0f;
        const auto isMajor = i == 0 || i == 5 || i == 11;
        // Major ticks run from 1.1 radii to the outer end; minor ones start 35 percent of the way
        // out, so they are shorter.
        const auto innerTick = isMajor ? 1.1f * radius : 1.1f * radius + 0.35f * (outerTick - 1.1f * radius);
        // Angle 0 points straight up: x adds the sine and y subtracts the cosine, so angles grow
        // clockwise on screen.
        const auto s = std::sin (angle);
        const auto k = std::cos (angle);

        g.setColour (Colour (0xFFAAAAAA).withAlpha (isMajor ? 0.9f : 0.55f));
        g.drawLine (cx + innerTick * s, cy - innerTick * k, cx + outerTick * s, cy - outerTick * k, isMajor ? 1.5f : 0.8f);
    }

    ColourGradient body (Colour (0xFF2E2E2E), cx - 0.3f * radius, cy - 0.4f * radius, Colour (0xFF0D0D0D), cx + 0.5f * radius, cy + 0.6f * radius, true);
    body.addColour (0.55, Colour (0xFF181818));
    g.setGradientFill (body);
    g.fillEllipse (cx - radius, cy - radius, 2.0f * radius, 2.0f * radius);

    const auto strokeRim = [&] (float from, float to, Colour colour, float thickness) {
        juce::Path arc;
        arc.addCentredArc (cx, cy, radius, radius, 0.0f, from, to, true);
        g.setColour (colour);
        g.strokePath (arc, juce::PathStrokeType (thickness));
    };
    // In the same clockwise-from-top angles, the lighter arc runs from near the bottom on the left
    // over the top to just right of it; the darker one runs down the right side, leaving a short
    // stretch at the bottom unstroked.
    strokeRim (-0.9f * MathConstants<float>::pi, 0.1f * MathConstants<float>::pi, Colour (0xFF555555), 1.4f);
    strokeRim (0.1f * MathConstants<float>::pi, 0.9f * MathConstants<float>::pi, Colour (0xFF050505), 1.2f);

    const auto cap = 0.78f * radius;
    g.setGradientFill (ColourGradient (Colour (0xFF222222), cx - 0.2f * cap, cy - 0.3f * cap, Colour (0xFF0A0A0A), cx + 0.3f * cap, cy + 0.4f * cap, true));
    g.fillEllipse (cx - cap, cy - cap, 2.0f * cap, 2.0f * cap);
    g.setColour (Colour (0xFF383838));
    g.drawEllipse (cx - cap, cy - cap, 2.0f * cap, 2.0f * cap, 0.8f);

    const auto length = 0.68f * radius;
    // At least 1.5 px, so the pointer stays visible on small knobs.
    const auto thickness = juce::jmax (0.065f * radius, 1.5f);
    const auto s = std::sin (pointerAngle);
    const auto k = std::cos (pointerAngle);
    const auto tipX = cx + length * s;
    const auto tipY = cy - length * k;

    // The shadow starts a fixed 1.5 pixels out so that it never shows on the far side of the hub.
    g.setColour (Colours::black.withAlpha (0.6f));
    g.drawLine (cx + 1.5f * s + 0.8f, cy - 1.5f * k + 1.2f, tipX + 0.8f, tipY + 1.2f, 0.7f * thickness);

    g.setGradientFill (ColourGradient (Colours::white, cx, cy - 0.2f * length, Colour (0xFFCCCCCC), cx, cy + 2.0f, false));
    // The pointer starts 0.12 radii from the centre, leaving the hub clear.
    g.drawLine (cx + 0.12f * radius * s, cy - 0.12f * radius * k, tipX, tipY, thickness);

    g.setColour (Colours::white);
    g.fillEllipse (tipX - 0.7f * thickness, tipY - 0.7f * thickness, 1.4f * thickness, 1.4f * thickness);

    const auto highlight = 0.52f * radius;
    g.setGradientFill (ColourGradient (Colours::white.withAlpha (0.1f), cx - 0.4f * highlight, cy - 0.85f * highlight, Colours::transparentWhite, cx + 0.2f * highlight, cy - 0.1f * highlight, true));
    g.fillEllipse (cx - 0.9f * highlight, cy - 1.1f * highlight, 1.4f * highlight, 0.75f * highlight);
}

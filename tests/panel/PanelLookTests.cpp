/*
 * Pixel tests for the knob, the toggle and the VU meter. Each test paints the component into an
 * image or takes a snapshot of it, then checks the colour of pixels at points worked out from the
 * drawing's geometry.
 */
#include "panel/MetalKnobLookAndFeel.h"
#include "panel/MetalToggleLookAndFeel.h"
#include "panel/VUMeterComponent.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    // Float coordinates are cut down to whole pixels. The result is the perceived brightness, from
    // 0 to 1.
    float brightness (const juce::Image& image, float x, float y)
    {
        return image.getPixelAt ((int) x, (int) y).getPerceivedBrightness();
    }
}

TEST (KnobLook, PointerFollowsTheKnobPositionAcrossItsArc)
{
    // The arc spans 1.6π. Position 0.5 lands at 2π, which points straight up.
    constexpr float startAngle = 1.2f * juce::MathConstants<float>::pi;
    constexpr float endAngle = 2.8f * juce::MathConstants<float>::pi;
    const float positions[] = { 0.0f, 0.5f, 1.0f };

    MetalKnobLookAndFeel look;
    juce::Slider slider;

    for (auto position : positions)
    {
        juce::Image image (juce::Image::RGB, 100, 100, false);
        juce::Graphics g (image);
        // A mid-grey background has a brightness of about 0.5. An unpainted pixel therefore fails
        // both the bright-pointer check and the dark-body check.
        g.fillAll (juce::Colour (0xFF808080));
        look.drawRotarySlider (g, 0, 0, 100, 100, position, startAngle, endAngle, slider);

        // Halfway along the pointer (radius 48, pointer length 0.68 of it) in each candidate direction.
        for (auto candidate : positions)
        {
            // Angles run clockwise from straight up, so x uses sin and y uses minus cos. For
            // position 0.5, the sample point is (50, 50 - 16.32), which is (50, 33.68).
            const auto angle = startAngle + candidate * (endAngle - startAngle);
            const auto distance = 0.5f * 0.68f * 48.0f;
            const auto level = brightness (image, 50.0f + distance * std::sin (angle), 50.0f - distance * std::cos (angle));

            // The exact float comparison holds because both values come from the same array.
            if (candidate == position)
                EXPECT_GT (level, 0.7f) << "position " << position;
            else
                EXPECT_LT (level, 0.25f) << "position " << position << ", looking towards " << candidate;
        }
    }
}

TEST (ToggleLook, LeverStandsUpWhenOnAndHangsDownWhenOff)
{
    MetalToggleLookAndFeel look;
    juce::ToggleButton button;
    button.setSize (26, 62);

    for (auto isOn : { true, false })
    {
        button.setToggleState (isOn, juce::dontSendNotification);
        // The image starts fully transparent. An alpha of 255 therefore means the look painted
        // that pixel solid.
        juce::Image image (juce::Image::ARGB, 26, 62, true);
        juce::Graphics g (image);
        look.drawToggleButton (g, button, false, false);

        // Above and below the plate (rows 9.9 to 52.1) only the lever can show.
        const auto above = image.getPixelAt (13, 4);
        const auto below = image.getPixelAt (13, 57);
        EXPECT_EQ (above.getAlpha() == 255, isOn) << "on " << isOn;
        EXPECT_EQ (below.getAlpha() == 255, ! isOn) << "on " << isOn;
        EXPECT_GT ((isOn ? above : below).getPerceivedBrightness(), 0.3f) << "on " << isOn;
    }
}

TEST (MeterLook, BarsFillByDecibelsWithGreenYellowAndRedZones)
{
    enum class Zone
    {
        track,
        green,
        yellow,
        red
    };

    const struct
    {
        float level;
        float fraction;
        Zone zone;
    } cases[] = {
        { 0.5f, 0.35f, Zone::green },
        { 0.5f, 0.8f, Zone::yellow },
        { 0.5f, 0.95f, Zone::track },
        { 1.0f, 0.35f, Zone::green },
        { 1.0f, 0.8f, Zone::yellow },
        { 1.0f, 0.95f, Zone::red },
        { 1.0f, 0.995f, Zone::red },
        { 0.00001f, 0.05f, Zone::track },
        { 0.00001f, 0.35f, Zone::track },
        { 0.0039f, 0.02f, Zone::track },
    };

    // A colour that matches none of the zones returns Zone (-1), which never equals an expected
    // zone.
    const auto zoneOf = [] (juce::Colour c) {
        if (c.getRed() < 40 && c.getGreen() < 40 && c.getBlue() < 40)
            return Zone::track;
        if (c.getGreen() > 150 && c.getRed() < 60)
            return Zone::green;
        if (c.getRed() > 200 && c.getGreen() > 150 && c.getBlue() < 60)
            return Zone::yellow;
        if (c.getRed() > 200 && c.getGreen() < 90)
            return Zone::red;
        return Zone (-1);
    };

    VUMeterComponent meter;
    meter.setSize (160, 16);

    for (const auto& c : cases)
    {
        // The right channel stays silent, so a fill there would come from the wrong level.
        meter.displayLevelLeft = c.level;
        meter.displayLevelRight = 0.0f;
        const auto image = meter.createComponentSnapshot (meter.getLocalBounds());
        // 141 is the meter's 160 pixels minus 11 at the left and 8 at the right. For example,
        // fraction 0.35 gives 11 + 49.35, which is column 60. Level 0.5 is about -6 dB, so on a
        // -48 to 0 dB scale it fills to about 0.875: 0.8 falls inside the fill and 0.95 falls
        // beyond it. Level 0.0039 is just under -48 dB, so nothing fills.
        const auto x = (int) (11.0f + c.fraction * 141.0f);

        // Row 4 lies in the left channel's bar and row 11 in the right channel's bar.
        EXPECT_EQ (zoneOf (image.getPixelAt (x, 4)), c.zone) << "level " << c.level << " at " << c.fraction;
        EXPECT_EQ (zoneOf (image.getPixelAt (x, 11)), Zone::track) << "level " << c.level << " at " << c.fraction;
    }
}

TEST (MeterLook, ClipLampIsBrightWhileHeldAndDarkOtherwise)
{
    VUMeterComponent meter;
    meter.setSize (160, 16);

    // The lamp should be dark at zero ticks and lit from one tick upwards.
    for (auto [ticks, isLit] : { std::pair { 0, false }, std::pair { 1, true }, std::pair { 30, true } })
    {
        meter.clipHoldTicks = ticks;
        const auto lamp = meter.createComponentSnapshot (meter.getLocalBounds()).getPixelAt (156, 3);

        EXPECT_EQ (lamp.getRed() > 200, isLit) << ticks;
        // Even when dark, the lamp keeps a dim red tint, so red stays above 30 and green stays
        // low.
        EXPECT_LT (lamp.getGreen(), 40) << ticks;
        EXPECT_GT (lamp.getRed(), 30) << ticks;
    }
}

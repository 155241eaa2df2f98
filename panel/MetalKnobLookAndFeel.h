#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Draws the panel's rotary knobs: a dark knob on a shadow halo with a tick scale, a two-tone
    rim, an inner cap, a white pointer and a faint highlight, all sized from the knob's radius.
*/
class MetalKnobLookAndFeel : public juce::LookAndFeel_V4
{
public:
    MetalKnobLookAndFeel() = default;

    void drawLinearSliderBackground (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style, juce::Slider& slider) override;

    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MetalKnobLookAndFeel)
};

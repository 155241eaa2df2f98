#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A small stereo output meter, L above R, from -48 dBFS to 0 dBFS, with a clip lamp.
    It holds no timer: its owner sets the levels and the clip hold, then repaints it.
*/
class VUMeterComponent : public juce::Component
{
public:
    VUMeterComponent() = default;
    ~VUMeterComponent() override;

    void paint (juce::Graphics& g) override;

    /** Where a level in dBFS lies along the bars, from the meter's left edge. */
    float getDbX (float dB) const noexcept;

    /** Displayed levels, linear magnitude (1.0 = full scale). */
    float displayLevelLeft = 0.0f;
    float displayLevelRight = 0.0f;

    /** Ticks of the owner's timer for which the clip lamp stays lit; lit while above 0. */
    int clipHoldTicks = 0;

private:
    void drawLevelBar (juce::Graphics& g, float x, float y, float width, float height, float level);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VUMeterComponent)
};

#pragma once

#include "../engine/InputLevel.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The input's peak level, from -60 dBFS to 0 dBFS, with a clip lamp that lights red while the
    engine holds its clip flag; a click on the meter clears it. It follows the level on a 30 Hz
    timer of its own, falling back by about 1.1 dB a tick.
*/
class InputMeter : public juce::Component,
                   private juce::Timer
{
public:
    static constexpr float lowestDb = -60.0f;

    explicit InputMeter (InputLevel& levelToShow);
    ~InputMeter() override;

    /** Reads the level now and repaints; the timer does this 30 times a second. */
    void refresh();

    void paint (juce::Graphics& g) override;

    /** Where a level in dBFS lies along the bar, from the meter's left edge. */
    float getDbX (float dB) const noexcept;

    void mouseDown (const juce::MouseEvent& event) override;

private:
    void timerCallback() override { refresh(); }
    juce::Rectangle<float> getTrack() const noexcept;

    InputLevel& level;
    float displayDb = lowestDb;
    bool clipped = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InputMeter)
};

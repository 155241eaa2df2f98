#pragma once

#include "../engine/Tuner.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** What the tuner reads, for the grille above the controls: the note and its octave, a needle
    over a scale from -50 to +50 cents (green within 2 cents of the note) and the frequency in
    Hz. Without a reading the scale stays and the needle rests, dimmed, at the centre. It asks
    the tuner on a 30 Hz timer of its own.
*/
class TunerDisplay : public juce::Component,
                     private juce::Timer
{
public:
    static constexpr float inTuneCents = 2.0f;

    /** The needle's swing to either side, from straight up, at 50 cents. */
    static constexpr float fullSwingRadians = juce::MathConstants<float>::pi / 4.0f;

    explicit TunerDisplay (const Tuner& tunerToShow);
    ~TunerDisplay() override;

    /** Shows this reading until the timer next asks the tuner. */
    void setNote (const TunerNote& noteToShow);

    /** Where the needle turns, in the component's coordinates, and its length. */
    juce::Point<float> getPivot() const noexcept;
    float getNeedleLength() const noexcept;

    void paint (juce::Graphics& g) override;

private:
    void timerCallback() override;

    const Tuner& tuner;
    TunerNote note;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TunerDisplay)
};

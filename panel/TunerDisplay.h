#pragma once

#include "../engine/Tuner.h"
#include "MetalButtonLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** What the tuner reads, for the grille above the controls: the note and its octave, a needle
    over a scale from -50 to +50 cents (green within 2 cents of the note) and the frequency in
    Hz. Without a reading the scale stays and the needle rests, dimmed, at the centre. It asks
    the tuner on a 30 Hz timer of its own. Along its foot, the tuner's choices: the reference A4,
    a hertz down or up a click, at the left, and whether the output is muted at the right. A
    click on the display itself, outside those buttons, asks to end tuning. It is opaque, so the
    grille's logo does not show through.
*/
class TunerDisplay : public juce::Component,
                     private juce::Timer
{
public:
    static constexpr float inTuneCents = 2.0f;

    /** The needle's swing to either side, from straight up, at 50 cents. */
    static constexpr float fullSwingRadians = juce::MathConstants<float>::pi / 4.0f;

    explicit TunerDisplay (Tuner& tunerToShow);
    ~TunerDisplay() override;

    /** Shows this reading until the timer next asks the tuner. */
    void setNote (const TunerNote& noteToShow);

    /** Where the needle turns, in the component's coordinates, and its length. */
    juce::Point<float> getPivot() const noexcept;
    float getNeedleLength() const noexcept;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseUp (const juce::MouseEvent& event) override;

    /** Called by a click on the display, to end tuning. */
    std::function<void()> onDismiss;

private:
    void timerCallback() override;
    void stepReference (float hertz);
    // Shows the choices as the tuner has them, however they were set.
    void showChoices();

    Tuner& tuner;
    TunerNote note;

    MetalButtonLookAndFeel buttonLookAndFeel;
    juce::TextButton lowerReference { "-" }, raiseReference { "+" }, muteButton;
    juce::Rectangle<int> referenceArea;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TunerDisplay)
};

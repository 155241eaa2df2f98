/*
 * Draws the tuner's reading as a needle meter and lets the player change the tuner's reference and
 * muting. A 30 Hz timer pulls the note from the tuner and updates the buttons. Button clicks write
 * straight to the tuner and redraw at once. paint works from the cached note, the reference the
 * tuner reports, and the geometry from getPivot and getNeedleLength. Of the layout, only the
 * reference text area is kept.
 */
#include "TunerDisplay.h"

namespace
{
    // Needle colours for in tune, out of tune and no reading; scale is used for the ticks and the
    // small text.
    const juce::Colour inTune { 0xFF30E060 }, outOfTune { 0xFFFFB020 }, resting { 0xFF505050 }, scale { 0xFFB0B0B0 };
}

TunerDisplay::TunerDisplay (Tuner& tunerToShow) : tuner (tunerToShow)
{
    for (auto* button : { &lowerReference, &raiseReference, &muteButton })
    {
        button->setLookAndFeel (&buttonLookAndFeel);
        addAndMakeVisible (button);
    }

    // Held down, the reference keeps stepping.
    lowerReference.setRepeatSpeed (400, 80);
    raiseReference.setRepeatSpeed (400, 80);
    lowerReference.onClick = [this] { stepReference (-1.0f); };
    raiseReference.onClick = [this] { stepReference (1.0f); };
    // The mute button's text is rewritten by showChoices, not here.
    muteButton.onClick = [this] {
        tuner.setMutesOutput (! tuner.getMutesOutput());
        showChoices();
    };

    showChoices();
    startTimerHz (30);
}

TunerDisplay::~TunerDisplay()
{
    // The timer stops first, so no callback runs during teardown; the looks are then handed back
    // before buttonLookAndFeel is destroyed.
    stopTimer();
    for (auto* button : { &lowerReference, &raiseReference, &muteButton })
        button->setLookAndFeel (nullptr);
}

void TunerDisplay::timerCallback()
{
    // A restored state may have changed the choices.
    showChoices();
    setNote (tuner.getNote());
}

void TunerDisplay::stepReference (float hertz)
{
    // Rounds before stepping, so 440.4 goes to 441 with + and 439.6 goes to 439 with -. The
    // reading is redrawn now rather than at the next tick.
    tuner.setReference (std::round (tuner.getReference()) + hertz);
    showChoices();
    setNote (tuner.getNote());
}

void TunerDisplay::showChoices()
{
    const auto reference = tuner.getReference();
    // Each button is disabled at its own end of the range TunerNote allows.
    lowerReference.setEnabled (reference > TunerNote::lowestReference);
    raiseReference.setEnabled (reference < TunerNote::highestReference);
    muteButton.setButtonText (tuner.getMutesOutput() ? "MUTE ON" : "MUTE OFF");
}

void TunerDisplay::resized()
{
    // The button row is 14% of the height, never below 8, inside a 6% margin. A 300×200 display
    // gets a 28-pixel row 12 pixels up. Mute takes 57 pixels at the right; from the left come a
    // 28-pixel minus, 51 pixels for the reference text and a 28-pixel plus.
    const auto height = juce::jmax (8, juce::roundToInt ((float) getHeight() * 0.14f));
    const auto margin = juce::roundToInt ((float) getHeight() * 0.06f);
    auto row = getLocalBounds().reduced (margin).removeFromBottom (height);

    muteButton.setBounds (row.removeFromRight (juce::roundToInt ((float) getWidth() * 0.19f)));
    lowerReference.setBounds (row.removeFromLeft (height));
    referenceArea = row.removeFromLeft (juce::roundToInt ((float) getWidth() * 0.17f));
    raiseReference.setBounds (row.removeFromLeft (height));
}

void TunerDisplay::mouseUp (const juce::MouseEvent& event)
{
    // Only a press and release without a drag that ends inside the display counts; clicks on the
    // buttons go to the buttons.
    if (onDismiss != nullptr && event.mouseWasClicked() && getLocalBounds().contains (event.getPosition()))
        onDismiss();
}

void TunerDisplay::setNote (const TunerNote& noteToShow)
{
    note = noteToShow;
    repaint();
}

juce::Point<float> TunerDisplay::getPivot() const noexcept
{
    // The pivot sits at the horizontal centre, 92% of the way down, so the needle swings up from
    // near the bottom.
    return { (float) getWidth() * 0.5f, (float) getHeight() * 0.92f };
}

float TunerDisplay::getNeedleLength() const noexcept
{
    // Limited by both sides: at 300×200 the length is the lesser of 160 and 180, so 160.
    return juce::jmin ((float) getHeight() * 0.8f, (float) getWidth() * 0.6f);
}

void TunerDisplay::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const auto pivot = getPivot();
    const auto length = getNeedleLength();

    g.setColour (juce::Colour (0xFF101010));
    g.fillRoundedRectangle (bounds, 6.0f);

    // The scale: a tick every 10 cents, longer at 0 and at either end.
    g.setColour (scale);
    // Angles run from -π/4 at -50 cents to π/4 at +50, measured clockwise from straight up, so
    // sharp is to the right. Ticks at ±50 and 0 start at 0.86 of the length, the others at 0.92;
    // the centre tick is 2 px wide.
    for (int cents = -50; cents <= 50; cents += 10)
    {
        const auto angle = fullSwingRadians * (float) cents / 50.0f;
        const auto inner = cents % 50 == 0 ? 0.86f : 0.92f;
        g.drawLine (juce::Line<float> (pivot.getPointOnCircumference (length * inner, angle), pivot.getPointOnCircumference (length, angle)), cents == 0 ? 2.0f : 1.0f);
    }

    const auto hasReading = note.isValid();
    // The needle is clamped to the scale, so a reading 80 cents sharp pins it at the right end
    // while the text still shows 80. Without a reading, the needle points straight up.
    const auto cents = hasReading ? juce::jlimit (-50.0f, 50.0f, note.cents) : 0.0f;
    const auto colour = ! hasReading ? resting : (std::abs (cents) <= inTuneCents ? inTune : outOfTune);

    // The reference is drawn before the early return, still in the scale colour, so it shows even
    // without a reading.
    g.setFont (juce::Font ("Arial", (float) referenceArea.getHeight() * 0.6f, juce::Font::plain));
    g.drawText ("A4 = " + juce::String (juce::roundToInt (tuner.getReference())) + " Hz", referenceArea, juce::Justification::centred, false);

    g.setColour (colour);
    g.drawLine (juce::Line<float> (pivot, pivot.getPointOnCircumference (length * 0.95f, fullSwingRadians * cents / 50.0f)), 2.5f);
    // The hub covers the needle's foot, 8 pixels across.
    g.fillEllipse (juce::Rectangle<float> (8.0f, 8.0f).withCentre (pivot));

    if (! hasReading)
        return;

    // The note large, left of the needle's top; its octave beside it; the frequency at the right.
    const auto textHeight = bounds.getHeight() * 0.3f;
    // The note's box starts 8% down, is 30% of the height tall and 30% of the width wide, and sits
    // 4% in from the left. The detail box mirrors it at the right.
    const auto noteArea = bounds.withTrimmedTop (bounds.getHeight() * 0.08f).withHeight (textHeight).withWidth (bounds.getWidth() * 0.3f).translated (bounds.getWidth() * 0.04f, 0.0f);
    g.setFont (juce::Font ("Arial", textHeight, juce::Font::bold));
    g.drawText (juce::String (note.name) + juce::String (note.octave), noteArea, juce::Justification::centredLeft, false);

    g.setFont (juce::Font ("Arial", textHeight * 0.45f, juce::Font::plain));
    g.setColour (scale);
    const auto detailArea = noteArea.withX (bounds.getRight() - noteArea.getWidth() - bounds.getWidth() * 0.04f);
    // The plus sign is added by hand for zero and above, and one decimal is kept: 12.3 shows as
    // "+12.3 cents".
    const auto centsText = (note.cents >= 0.0f ? "+" : "") + juce::String (note.cents, 1) + " cents";
    g.drawText (centsText, detailArea.withHeight (textHeight * 0.5f), juce::Justification::centredRight, false);
    g.drawText (juce::String (note.frequency, 2) + " Hz", detailArea.withTrimmedTop (textHeight * 0.5f), juce::Justification::centredRight, false);
}

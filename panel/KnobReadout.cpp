/*
 * Keeps a single value plate for whichever knob the panel reports under the mouse or being
 * dragged, and times it out on the panel's timer. Mouse events find their knob by matching the
 * event's component against the sliders. show sets the index, reloads the hold count and formats
 * the current value. tick follows that value, repainting only when the text changes, and hides the
 * plate once it is neither hovered nor being edited and the count runs out. A double-click on the
 * plate opens a field over it, whose Return writes a clamped value to the parameter.
 */
#include "KnobReadout.h"

namespace
{
    // Ticks of the panel's 30 Hz timer the plate stays after the mouse has left its knob.
    constexpr int holdAfterLeaving = 45;

    // Return and Escape act at once, not on a later message as the framework's field has them.
    struct ValueField : public juce::TextEditor
    {
        bool keyPressed (const juce::KeyPress& key) override
        {
            // A key is taken here only when its handler is set; any other key goes to the ordinary
            // editor.
            if (key == juce::KeyPress::returnKey && onReturnKey != nullptr)
                onReturnKey();
            else if (key == juce::KeyPress::escapeKey && onEscapeKey != nullptr)
                onEscapeKey();
            else
                return TextEditor::keyPressed (key);

            return true;
        }
    };
}

KnobReadout::KnobReadout (juce::Component& panelToDrawOn, std::vector<Knob> knobsToShow, std::function<juce::Rectangle<int> (size_t)> plateAt)
    : panel (panelToDrawOn), knobs (std::move (knobsToShow)), plateFor (std::move (plateAt))
{
}

KnobReadout::~KnobReadout() = default;

juce::String KnobReadout::format (const juce::RangedAudioParameter& parameter, float value)
{
    // A range that starts below zero is shown as decibels with an explicit plus for positive
    // values: 6 gives "+6.0 dB", -4.5 gives "-4.5 dB", 0 gives "0.0 dB".
    if (parameter.getNormalisableRange().start < 0.0f)
        return (value > 0.0f ? "+" : "") + juce::String (value, 1) + " dB";

    return juce::String (value, 1);
}

int KnobReadout::indexOf (const juce::Component* component) const noexcept
{
    for (size_t i = 0; i < knobs.size(); ++i)
        if (knobs[i].slider == component)
            return (int) i;

    return -1;
}

juce::Rectangle<int> KnobReadout::getPlate() const
{
    return shown >= 0 ? plateFor ((size_t) shown) : juce::Rectangle<int>();
}

void KnobReadout::show (int knob)
{
    // Switching knobs closes any open field and repaints the old plate's area before shown
    // changes, since getPlate follows shown.
    if (knob != shown)
    {
        closeEntry();
        panel.repaint (getPlate());
        shown = knob;
    }

    holdTicks = holdAfterLeaving;
    // The plate shows the value in the parameter's own range, mapped back from its 0 to 1 value.
    shownText = format (*knobs[(size_t) shown].parameter, knobs[(size_t) shown].parameter->convertFrom0to1 (knobs[(size_t) shown].parameter->getValue()));
    panel.repaint (getPlate());
}

void KnobReadout::hide()
{
    closeEntry();
    // The repaint must come before shown is cleared, or getPlate would give an empty rectangle and
    // the old plate would stay on screen.
    panel.repaint (getPlate());
    shown = -1;
}

void KnobReadout::mouseEnter (const juce::MouseEvent& event)
{
    if (const auto knob = indexOf (event.eventComponent); knob >= 0)
    {
        hovering = true;
        show (knob);
    }
}

void KnobReadout::mouseExit (const juce::MouseEvent& event)
{
    if (indexOf (event.eventComponent) >= 0)
    {
        hovering = false;
        // Leaving reloads the full hold rather than hiding; tick counts it down.
        holdTicks = holdAfterLeaving;
    }
}

void KnobReadout::mouseDrag (const juce::MouseEvent& event)
{
    if (const auto knob = indexOf (event.eventComponent); knob >= 0)
        show (knob);
}

void KnobReadout::mouseMove (const juce::MouseEvent& event)
{
    // Over the plate itself it stays, to be double-clicked.
    if (shown >= 0 && getPlate().contains (event.getEventRelativeTo (&panel).getPosition()))
        holdTicks = holdAfterLeaving;
}

void KnobReadout::mouseDoubleClick (const juce::MouseEvent& event)
{
    // The position is taken in panel coordinates because the plate's rectangle is in the panel's,
    // while the event may come from a knob.
    if (shown >= 0 && getPlate().contains (event.getEventRelativeTo (&panel).getPosition()))
        openEntry();
}

void KnobReadout::tick()
{
    // A field closed from inside its own callback is freed here, a tick later, after that callback
    // has returned.
    closedEntry.reset();

    if (shown < 0)
        return;

    // The count falls only while the mouse is away and no field is open; 45 ticks at 30 Hz keep
    // the plate about 1.5 seconds.
    if (! hovering && entry == nullptr && --holdTicks <= 0)
    {
        hide();
        return;
    }

    const auto& parameter = *knobs[(size_t) shown].parameter;
    // Picks up changes made elsewhere, such as automation, while the plate shows.
    if (const auto text = format (parameter, parameter.convertFrom0to1 (parameter.getValue())); text != shownText)
    {
        shownText = text;
        panel.repaint (getPlate());
    }
}

void KnobReadout::paint (juce::Graphics& g) const
{
    // An open field covers the plate, so nothing is drawn under it.
    if (shown < 0 || entry != nullptr)
        return;

    const auto plate = getPlate().toFloat();
    g.setColour (juce::Colour (0xF0141414));
    g.fillRoundedRectangle (plate, 3.0f);
    g.setColour (juce::Colour (0xFF5A5A5A));
    g.drawRoundedRectangle (plate.reduced (0.5f), 3.0f, 1.0f);
    g.setColour (juce::Colour (0xFFFFB020));
    g.setFont (juce::Font ("Arial", plate.getHeight() * 0.7f, juce::Font::bold));
    g.drawText (shownText, plate, juce::Justification::centred, false);
}

void KnobReadout::openEntry()
{
    const auto& parameter = *knobs[(size_t) shown].parameter;
    entry = std::make_unique<ValueField>();
    entry->setFont (juce::Font ("Arial", (float) getPlate().getHeight() * 0.7f, juce::Font::bold));
    entry->setJustification (juce::Justification::centred);
    entry->setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xFF141414));
    entry->setColour (juce::TextEditor::textColourId, juce::Colour (0xFFFFB020));
    entry->setColour (juce::TextEditor::outlineColourId, juce::Colour (0xFFFFB020));
    entry->setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (0xFFFFB020));
    entry->setIndents (2, 0);
    // At most 8 characters; a comma is allowed as the decimal mark and becomes a point in
    // applyEntry.
    entry->setInputRestrictions (8, "0123456789.,-+");
    // The field starts with the bare number to one decimal, without sign prefix or unit.
    entry->setText (juce::String (parameter.convertFrom0to1 (parameter.getValue()), 1), false);
    entry->onReturnKey = [this] {
        // When the text has no digit, Return leaves the field open.
        if (applyEntry())
            closeEntry();
    };
    entry->onEscapeKey = [this] { closeEntry(); };
    entry->onFocusLost = [this] { closeEntry(); };
    entry->setBounds (getPlate());
    panel.addAndMakeVisible (*entry);
    entry->selectAll();

    if (entry->isShowing())
        entry->grabKeyboardFocus();
}

bool KnobReadout::applyEntry()
{
    auto& parameter = *knobs[(size_t) shown].parameter;
    // " -3,5 " becomes "-3.5" here.
    const auto text = entry->getText().replaceCharacter (',', '.').trim();

    // Only a number is a value; anything else stays in the field to be put right.
    if (! text.containsAnyOf ("0123456789"))
        return false;

    const auto range = parameter.getNormalisableRange();
    // Out-of-range input is clamped: typing 99 on a knob whose range ends at 10 sets 10.
    const auto value = juce::jlimit (range.start, range.end, (float) text.getDoubleValue());
    // One begin and end around the single set, so the host sees one gesture.
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (value));
    parameter.endChangeGesture();
    return true;
}

void KnobReadout::closeEntry()
{
    if (entry == nullptr)
        return;

    // The field may be closing from its own callback: it goes on the next tick.
    entry->setVisible (false);
    // Moved, not deleted, so the field outlives a callback it may be running in; tick frees it.
    closedEntry = std::move (entry);
    // The plate stays its full hold after the field closes.
    holdTicks = holdAfterLeaving;
    panel.repaint (getPlate());
}

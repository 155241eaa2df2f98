/*
 * Gives one panel control a popup menu for its MIDI mapping. It listens to the watched component's
 * mouse events; a popup-menu click builds the menu from MidiControl's current state for the row,
 * and choose maps the picked id back to a MidiControl call. Channel ids run from omniItem for
 * every channel up to omniItem + 16.
 */
#include "MidiLearnMenu.h"

#include "../engine/MidiControl.h"

MidiLearnMenu::MidiLearnMenu (MidiControl& controlToUse, juce::Component& controlToWatch, int parameterRow)
    : control (controlToUse), watched (controlToWatch), row (parameterRow)
{
    // false: only presses on the watched component itself are heard, not on its children; the
    // destructor removes the listener.
    watched.addMouseListener (this, false);
}

MidiLearnMenu::~MidiLearnMenu() { watched.removeMouseListener (this); }

juce::PopupMenu MidiLearnMenu::menu() const
{
    const auto controller = control.controllerFor (row);
    juce::PopupMenu items;
    items.addItem (learnItem, "MIDI learn", true, control.learning() == row);
    // Forget is greyed out while the row has no controller, and otherwise names it.
    items.addItem (forgetItem, controller == MidiControl::nobody ? juce::String ("Forget") : "Forget (controller " + juce::String (controller) + ")", controller != MidiControl::nobody);

    // Only switch rows offer a press mode.
    if (MidiControl::isSwitch (row))
    {
        const auto toggles = control.modeFor (row) == MidiControl::SwitchMode::toggle;
        items.addSeparator();
        items.addItem (toggleItem, "Toggle on press", true, toggles);
        items.addItem (followItem, "Follow the pedal", true, control.modeFor (row) == MidiControl::SwitchMode::follow);
    }

    juce::PopupMenu channels;
    channels.addItem (omniItem, "Omni (every channel)", true, control.getChannel() == MidiControl::omni);

    // Channel n gets id omniItem + n, so choose recovers n by subtraction.
    for (int channel = 1; channel <= 16; ++channel)
        channels.addItem (omniItem + channel, "Channel " + juce::String (channel), true, control.getChannel() == channel);

    items.addSeparator();
    items.addSubMenu ("MIDI channel", channels);
    return items;
}

void MidiLearnMenu::choose (int item) noexcept
{
    if (item == learnItem)
    {
        // Picking MIDI learn on a row that is already learning cancels it.
        if (control.learning() == row)
            control.cancelLearning();
        else
            control.learn (row);
    }
    else if (item == forgetItem)
    {
        control.forget (row);
    }
    else if (item == toggleItem || item == followItem)
    {
        control.setMode (row, item == toggleItem ? MidiControl::SwitchMode::toggle : MidiControl::SwitchMode::follow);
    }
    else if (item >= omniItem && item <= omniItem + 16)
    {
        // The omni item passes 0 here, channels 1 to 16 their own number.
        control.setChannel (item - omniItem);
    }
}

void MidiLearnMenu::mouseDown (const juce::MouseEvent& event)
{
    // Other presses are left to the control itself.
    if (! event.mods.isPopupMenu())
        return;

    // The menu answers later, so the choice is dropped if the watched component has been deleted
    // by then.
    juce::Component::SafePointer<juce::Component> target (&watched);
    menu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&watched), [this, target] (int item) {
        if (target != nullptr)
            choose (item);
    });
}

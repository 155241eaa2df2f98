#include "MidiLearnMenu.h"

#include "../engine/MidiControl.h"

MidiLearnMenu::MidiLearnMenu (MidiControl& controlToUse, juce::Component& controlToWatch, int parameterRow)
    : control (controlToUse), watched (controlToWatch), row (parameterRow)
{
    watched.addMouseListener (this, false);
}

MidiLearnMenu::~MidiLearnMenu() { watched.removeMouseListener (this); }

juce::PopupMenu MidiLearnMenu::menu() const
{
    const auto controller = control.controllerFor (row);
    juce::PopupMenu items;
    items.addItem (learnItem, "MIDI learn", true, control.learning() == row);
    items.addItem (forgetItem, controller == MidiControl::nobody ? juce::String ("Forget") : "Forget (controller " + juce::String (controller) + ")", controller != MidiControl::nobody);
    return items;
}

void MidiLearnMenu::choose (int item) noexcept
{
    if (item == learnItem)
    {
        if (control.learning() == row)
            control.cancelLearning();
        else
            control.learn (row);
    }
    else if (item == forgetItem)
    {
        control.forget (row);
    }
}

void MidiLearnMenu::mouseDown (const juce::MouseEvent& event)
{
    if (! event.mods.isPopupMenu())
        return;

    juce::Component::SafePointer<juce::Component> target (&watched);
    menu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&watched), [this, target] (int item) {
        if (target != nullptr)
            choose (item);
    });
}

/*
 * Shows and applies the oversampling menu. mouseDown reacts only to a popup click. create builds
 * one item per row of OversamplingChoice::rows and ticks the processor's current mode. apply maps
 * the returned ID back onto a row and sets the processor's mode.
 */
#include "OversamplingMenu.h"

#include "plugin/VirtualAmplifierProcessor.h"

OversamplingMenu::OversamplingMenu (VirtualAmplifierProcessor& processorToSet)
    : processor (processorToSet)
{
}

void OversamplingMenu::mouseDown (const juce::MouseEvent& event)
{
    if (! event.mods.isPopupMenu())
        return;

    // The panel may close while the menu is open; the processor outlives its panel.
    juce::Component::SafePointer<juce::Component> panel (event.eventComponent);
    // The callback captures the processor rather than this listener, so the only check it needs is
    // whether the panel still exists.
    auto& target = processor;

    create (processor).showMenuAsync (juce::PopupMenu::Options().withTargetComponent (event.eventComponent).withMousePosition(),
                                      [panel, &target] (int result) {
                                          if (panel != nullptr)
                                              apply (target, result);
                                      });
}

juce::PopupMenu OversamplingMenu::create (const VirtualAmplifierProcessor& processor)
{
    juce::PopupMenu menu;
    menu.addSectionHeader ("Oversampling");

    // Item IDs count the choices from 1, as 0 means the menu was dismissed.
    for (size_t i = 0; i < OversamplingChoice::rows.size(); ++i)
    {
        const auto& row = OversamplingChoice::rows[i];
        menu.addItem ((int) i + 1, row.name, true, processor.getOversamplingMode() == row.mode);
    }

    return menu;
}

void OversamplingMenu::apply (VirtualAmplifierProcessor& processor, int result)
{
    // IDs outside 1 to the row count, including 0 for a dismissed menu, change nothing; ID 2, for
    // example, selects rows[1].
    if (result >= 1 && result <= (int) OversamplingChoice::rows.size())
        processor.setOversamplingMode (OversamplingChoice::rows[(size_t) result - 1].mode);
}

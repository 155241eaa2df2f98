#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class VirtualAmplifierProcessor;

/** The panel's context menu: a right click on the amplifier's face offers the two oversampling
    choices, the one in use ticked, in the app and in the plug-ins alike.
*/
class OversamplingMenu : public juce::MouseListener
{
public:
    explicit OversamplingMenu (VirtualAmplifierProcessor& processorToSet);

    void mouseDown (const juce::MouseEvent& event) override;

    /** The menu as it stands for the processor's current choice. */
    static juce::PopupMenu create (const VirtualAmplifierProcessor& processor);

    /** Carries out what the menu returned (0: dismissed). */
    static void apply (VirtualAmplifierProcessor& processor, int result);

private:
    VirtualAmplifierProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OversamplingMenu)
};

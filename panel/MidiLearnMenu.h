#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class MidiControl;

/** The menu a right click on a knob or switch opens: "MIDI learn" binds the next MIDI controller
    that arrives to the control's parameter, "Forget" frees the controller bound to it. A switch
    (power, clean, TUNE) offers "Toggle on press" and "Follow the pedal"; every control offers
    the channel MIDI is heard on.
*/
class MidiLearnMenu final : private juce::MouseListener
{
public:
    enum Item
    {
        learnItem = 1,
        forgetItem,
        toggleItem,
        followItem,
        omniItem = 100, // then channel n is omniItem + n
    };

    MidiLearnMenu (MidiControl& controlToUse, juce::Component& controlToWatch, int parameterRow);
    ~MidiLearnMenu() override;

    /** The menu as it stands: "MIDI learn" ticked while the parameter waits for a controller,
        "Forget" naming the bound controller, greyed out when there is none, a switch's mode
        ticked, and the "MIDI channel" submenu with the channel ticked.
    */
    juce::PopupMenu menu() const;

    /** Does what an item of the menu stands for; a second "MIDI learn" while waiting cancels. */
    void choose (int item) noexcept;

private:
    void mouseDown (const juce::MouseEvent& event) override;

    MidiControl& control;
    juce::Component& watched;
    const int row;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiLearnMenu)
};

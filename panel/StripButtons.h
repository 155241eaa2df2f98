#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <initializer_list>
#include <vector>

/** The buttons of one of the panel's strips, set up alike: drawn in the panel's button look,
    shown in the strip, and kept from the keyboard focus, which the panel keeps for its arrow
    keys. Declared after the buttons, it hands their look back before they go.
*/
class StripButtons
{
public:
    // The previous and next arrows' width, and the space between neighbouring buttons.
    static constexpr int arrowWidth = 24, gap = 4;

    StripButtons (juce::Component& strip, std::initializer_list<juce::Button*> buttonsToSetUp, juce::LookAndFeel& look);
    ~StripButtons();

private:
    const std::vector<juce::Button*> buttons;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StripButtons)
};

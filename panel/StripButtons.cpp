/*
 * Sets up each listed button alike: same look, no keyboard focus, added visible to the strip. The
 * destructor clears each button's look again.
 */
#include "StripButtons.h"

StripButtons::StripButtons (juce::Component& strip, std::initializer_list<juce::Button*> buttonsToSetUp, juce::LookAndFeel& look)
    : buttons (buttonsToSetUp)
{
    for (auto* button : buttons)
    {
        button->setLookAndFeel (&look);
        button->setWantsKeyboardFocus (false);
        strip.addAndMakeVisible (*button);
    }
}

StripButtons::~StripButtons()
{
    for (auto* button : buttons)
        button->setLookAndFeel (nullptr);
}

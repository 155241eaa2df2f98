#pragma once

#include "StripButtons.h"
#include "session/ImpulseResponseChoice.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The cabinet's row above LOAD IR: previous and next arrows through the audio files of the
    response's folder, and its name, marked when the file is missing or unreadable; a click on
    the name offers the built-in cabinet and the folder's files, or first reads a missing file
    again.
*/
class ImpulseResponseRow : public juce::Component
{
public:
    static constexpr const char* builtInName = "Built-in cabinet";

    /** choose takes a file, or the empty file for the built-in cabinet, as one step to undo. */
    ImpulseResponseRow (const ImpulseResponseChoice& choiceToShow, std::function<void (const juce::File&)> chooseFile, juce::LookAndFeel& buttonLook);

    void resized() override;

    /** Chooses the audio file delta places on in the folder, wrapping around. */
    void step (int delta);

    /** Shows the cabinet as it is now. */
    void refresh();

    juce::String getShownName() const { return nameButton.getButtonText(); }

private:
    void nameClicked();
    void showMenu();

    const ImpulseResponseChoice& choice;
    const std::function<void (const juce::File&)> choose;
    juce::TextButton previousButton { "<" }, nextButton { ">" }, nameButton;
    const StripButtons buttons;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImpulseResponseRow)
};

/*
 * Shows the chosen impulse response in a row of three buttons. The arrows step through the audio
 * files in its folder; the name button opens a menu of them, or first tries a missing file again.
 * Every choice goes through the owner's choose callback, and the row then reads choice back.
 * refresh renames the name button only when the text changes.
 */
#include "ImpulseResponseRow.h"

namespace
{
    juce::String describe (const ImpulseResponseChoice& choice)
    {
        using Status = ImpulseResponseChoice::Status;
        const auto name = choice.getFile().getFileName();

        switch (choice.getStatus())
        {
            case Status::builtIn:
                // The built-in cabinet shows a fixed name, not its file's.
                return ImpulseResponseRow::builtInName;
            case Status::missing:
                return name + " (missing)";
            case Status::unreadable:
                return name + " (unreadable)";
            // Reading and loaded both show the plain file name.
            case Status::reading:
            case Status::loaded:
                break;
        }

        return name;
    }
}

ImpulseResponseRow::ImpulseResponseRow (const ImpulseResponseChoice& choiceToShow, std::function<void (const juce::File&)> chooseFile, juce::LookAndFeel& buttonLook)
    : choice (choiceToShow), choose (std::move (chooseFile)), buttons (*this, { &previousButton, &nextButton, &nameButton }, buttonLook)
{
    previousButton.setTooltip ("Previous impulse response in the folder");
    nextButton.setTooltip ("Next impulse response in the folder");
    previousButton.onClick = [this] { step (-1); };
    nextButton.onClick = [this] { step (1); };
    nameButton.onClick = [this] { nameClicked(); };
    refresh();
}

void ImpulseResponseRow::resized()
{
    auto area = getLocalBounds();
    previousButton.setBounds (area.removeFromLeft (StripButtons::arrowWidth));
    nextButton.setBounds (area.removeFromRight (StripButtons::arrowWidth));
    nameButton.setBounds (area.reduced (StripButtons::gap, 0));
}

void ImpulseResponseRow::refresh()
{
    const auto text = describe (choice);

    if (nameButton.getButtonText() != text)
    {
        nameButton.setButtonText (text);
        // The tooltip follows the text, so it is only set on a change.
        nameButton.setTooltip (choice.getFile().getFullPathName());
    }
}

void ImpulseResponseRow::step (int delta)
{
    // With the built-in cabinet playing, the arrows start in the folder the chooser used last.
    const auto from = choice.getFile() != juce::File() ? choice.getFile() : choice.getChooserFolder();

    // With neither a file nor a chooser folder there is nothing to step from, so the arrows do
    // nothing.
    if (from == juce::File())
        return;

    // An empty result means there is no file to move to, so nothing is chosen; refresh still runs.
    if (const auto next = ImpulseResponseChoice::step (from, delta); next != juce::File())
        choose (next);

    refresh();
}

void ImpulseResponseRow::nameClicked()
{
    // A missing file may be back (a drive mounted again): the click chooses it again, which
    // makes no step to undo as the cabinet stays the same; while it is still out of reach, the
    // menu offers the others.
    if (choice.getStatus() == ImpulseResponseChoice::Status::missing)
    {
        choose (choice.getFile());
        refresh();

        // Still missing after the retry: fall through to the menu.
        if (choice.getStatus() != ImpulseResponseChoice::Status::missing)
            return;
    }

    showMenu();
}

void ImpulseResponseRow::showMenu()
{
    const auto current = choice.getFile();
    const auto folder = current != juce::File() ? current.getParentDirectory() : choice.getChooserFolder();
    const auto files = folder != juce::File() ? ImpulseResponseChoice::findAudioFiles (folder) : std::vector<juce::File>();

    juce::PopupMenu menu;
    // Id 1 is the built-in cabinet, ticked when no file is chosen. Files take ids from 2, since 0
    // means the menu was dismissed; the third file gets 4, and 4 maps back to files[2].
    menu.addItem (1, builtInName, true, current == juce::File());

    if (! files.empty())
        menu.addSeparator();

    for (size_t i = 0; i < files.size(); ++i)
        menu.addItem ((int) i + 2, files[i].getFileName(), true, files[i] == current);

    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&nameButton),
                        [safeThis = SafePointer<ImpulseResponseRow> (this), files] (int chosen) {
                            if (safeThis == nullptr || chosen == 0)
                                return;

                            // An empty File chooses the built-in cabinet.
                            safeThis->choose (chosen == 1 ? juce::File() : files[(size_t) chosen - 2]);
                            safeThis->refresh();
                        });
}

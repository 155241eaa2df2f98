#pragma once

#include "StripButtons.h"
#include "session/SettingsSlots.h"
#include "session/presets/PresetPrograms.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The band at the bottom of the panel for presets: previous and next arrows, the preset's name
    with a mark while the settings differ from it (a click opens the presets by bank), Save, undo
    and redo, and the A/B switch with "copy A to B". A preset loaded over unsaved changes says
    for a few seconds, after its name, that they are kept in undo; "copy A to B" says that it
    copied. Its messages come without the stock icons.
*/
class PresetStrip : public juce::Component
{
public:
    PresetStrip (juce::AudioProcessor& processorToSave, PresetPrograms& programsToUse, SettingsHistory& historyToUse, SettingsSlots& slotsToUse, const ImpulseResponseChoice& cabinetToName, juce::LookAndFeel& buttonLook);

    ~PresetStrip() override;

    void resized() override;

    /** Loads the preset delta places on in the list, wrapping around at either end. */
    void step (int delta);

    void undo();
    void redo();

    /** Switches between the settings A and B; copyAToB makes B a copy of A. */
    void switchSlots();
    void copyAToB();

    /** Shows the loaded preset's name, with " *" while a parameter has moved since, and whether
        there is a step to undo or redo.
    */
    void refresh();

    /** The factory presets, then the user's by bank, as the menu and the arrows go through them. */
    std::vector<PresetLibrary::Preset> findPresets() const { return library.list(); }

    /** Asks for a name and saves the settings under it, asking before replacing a preset. */
    void askToSave();

    /** Saves the settings, naming the cabinet, as a preset in the loaded user preset's bank, or in
        "User". The loaded preset's own file is replaced without asking, any other only on request.
    */
    juce::Result save (const juce::String& name, bool replaceExisting);

    /** Gives the loaded user preset a new name, or moves its file to the desktop's trash. */
    juce::Result renameLoaded (const juce::String& newName, bool replaceExisting);
    juce::Result deleteLoaded();

    juce::String getShownName() const { return nameButton.getButtonText(); }

    /** The buttons a footswitch can stand in for, for MIDI learn. */
    juce::Component& getPreviousButton() noexcept { return previousButton; }
    juce::Component& getNextButton() noexcept { return nextButton; }
    juce::Component& getSlotButton() noexcept { return slotButton; }

private:
    void showMenu();
    void load (const PresetLibrary::Preset& preset);
    bool userPresetIsLoaded() const;
    void confirmDelete();
    // Shows the text after the name for a few seconds.
    void showNote (const juce::String& text);

    // Asks for a name in a dialog, then asks before replacing an existing preset of that name.
    // The name field has the keyboard focus and takes no more characters than a name may have;
    // when acting on the name fails, the dialog opens again with the name and the problem.
    void askForName (const juce::String& title, const juce::String& suggestion, std::function<juce::Result (const juce::String&, bool)> act, const juce::String& problem = {});
    void actOnName (const juce::String& name, const std::function<juce::Result (const juce::String&, bool)>& act, const std::function<void (const juce::String&)>& onError);
    juce::String bankForSaving() const;

    juce::AudioProcessor& processor;
    PresetPrograms& programs;
    SettingsHistory& history;
    SettingsSlots& slots;
    const ImpulseResponseChoice& cabinet;
    const PresetLibrary library;

    juce::TextButton previousButton { "<" }, nextButton { ">" }, nameButton, saveButton { "SAVE" }, undoButton { "UNDO" }, redoButton { "REDO" }, slotButton { "A" }, copyButton { "A>B" };
    const StripButtons buttons;
    std::unique_ptr<juce::AlertWindow> nameDialog;
    juce::String note;
    juce::uint32 noteUntil = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetStrip)
};

/*
 * Drives the preset band. Each button calls into programs for presets, history for undo and redo,
 * or slots for A and B, and each action ends in refresh. refresh rebuilds the name text, the slot
 * letter and the undo and redo states from those objects. The arrows and the bank menu both index
 * into the list findPresets returns, which refreshes programs before listing. Saving and renaming
 * go through askForName, which owns a single AlertWindow in nameDialog, then actOnName, which asks
 * before replacing another preset's file and reopens the dialog with the error when the action
 * fails.
 */
#include "PresetStrip.h"

#include "session/WrapAround.h"

namespace
{
    // Widths are in pixels; together with the arrows' 24 and gaps of 4, they decide in resized
    // whether UNDO and REDO are hidden.
    constexpr int saveWidth = 48, historyWidth = 44, slotWidth = 24, copyWidth = 36, shortestName = 100;
    constexpr auto arrowWidth = StripButtons::arrowWidth, gap = StripButtons::gap;
    constexpr const char* noPreset = "No preset";
    constexpr const char* defaultSettings = "Default settings";
    // How long a note after the name may stay, counted from the call to showNote.
    constexpr juce::uint32 noteMilliseconds = 4000;

    // Every control where a new amplifier has it: a player's first sound, named as such.
    bool atDefaults (const juce::AudioProcessor& processor)
    {
        // Normalised values are compared exactly, so a knob a hair off its default already counts
        // as moved and the name falls back to "No preset".
        const auto& parameters = processor.getParameters();
        return std::all_of (parameters.begin(), parameters.end(), [] (const auto* parameter) { return parameter->getValue() == parameter->getDefaultValue(); });
    }

    // Name and bank are not compared; two entries are the same preset only when both the factory
    // index and the file agree.
    bool samePreset (const PresetLibrary::Preset& a, const PresetLibrary::Preset& b)
    {
        return a.factoryIndex == b.factoryIndex && a.file == b.file;
    }
}

// The eight buttons get their look through buttons, which also adds them to the strip. The closing
// refresh makes the name and the button states right from the start.
PresetStrip::PresetStrip (juce::AudioProcessor& processorToSave, HostPresetView& programsToUse, SettingsHistory& historyToUse, ABSettingsPair& slotsToUse, const ImpulseResponseChoice& cabinetToName, juce::LookAndFeel& buttonLook)
    : processor (processorToSave), programs (programsToUse), history (historyToUse), slots (slotsToUse), cabinet (cabinetToName), buttons (*this, { &previousButton, &nextButton, &nameButton, &saveButton, &undoButton, &redoButton, &slotButton, &copyButton }, buttonLook)
{
    // The strip's dialogs take their look from it: the panel's, not the framework's.
    setLookAndFeel (&buttonLook);
    previousButton.setTooltip ("Previous preset");
    nextButton.setTooltip ("Next preset");
    previousButton.onClick = [this] { step (-1); };
    nextButton.onClick = [this] { step (1); };
    nameButton.onClick = [this] { showMenu(); };
    saveButton.onClick = [this] { askToSave(); };
    undoButton.onClick = [this] { undo(); };
    redoButton.onClick = [this] { redo(); };
    slotButton.setTooltip ("Switch between the settings A and B");
    copyButton.setTooltip ("Copy A to B");
    slotButton.onClick = [this] { switchSlots(); };
    copyButton.onClick = [this] { copyAToB(); };
    refresh();
}

PresetStrip::~PresetStrip()
{
    // The dialog goes before the strip drops its look, because askForName gave the dialog the
    // strip's look.
    nameDialog = nullptr;
    setLookAndFeel (nullptr);
}

void PresetStrip::resized()
{
    auto area = getLocalBounds();

    // The arrows sit at the left, each followed by a gap: 56 pixels in all.
    for (auto [button, width] : { std::pair { &previousButton, arrowWidth }, { &nextButton, arrowWidth } })
    {
        button->setBounds (area.removeFromLeft (width));
        area.removeFromLeft (gap);
    }

    // Where the name would be left too little room to be read, UNDO and REDO give it theirs;
    // Ctrl+Z and Ctrl+Shift+Z still undo and redo.
    const auto showHistory = area.getWidth() - (copyWidth + slotWidth + 2 * historyWidth + saveWidth + 5 * gap) >= shortestName;
    // The right-hand buttons take 216 pixels: 36+24+88+48 plus five gaps of 4. A 400-pixel strip
    // leaves 344 after the arrows and 128 for the name, so UNDO and REDO show. At 360 the name
    // would get only 88, so they hide and give it 96 more.
    undoButton.setVisible (showHistory);
    redoButton.setVisible (showHistory);

    // From the right edge inwards; the name takes what is left between.
    for (auto [button, width] : { std::pair { &copyButton, copyWidth }, { &slotButton, slotWidth }, { &redoButton, historyWidth }, { &undoButton, historyWidth }, { &saveButton, saveWidth } })
    {
        // A hidden button takes neither its width nor its gap.
        if (! button->isVisible())
            continue;

        button->setBounds (area.removeFromRight (width));
        area.removeFromRight (gap);
    }

    nameButton.setBounds (area);
}

void PresetStrip::refresh()
{
    const auto& loaded = programs.getLoaded();
    const auto modified = programs.isModified();
    // The text is the loaded name with " *" while modified. With nothing loaded, it is "Default
    // settings" when every parameter sits at its default, otherwise "No preset".
    auto text = loaded.has_value() ? loaded->name + (modified ? " *" : "") : juce::String (atDefaults (processor) ? defaultSettings : noPreset);

    // For a few seconds after the name, until a control moves: where unsaved changes went when
    // a preset was loaded over them, or that A was copied to B.
    if (! modified && juce::Time::getMillisecondCounter() < noteUntil)
        text << " " << note;
    else
        noteUntil = 0;

    // Once the settings are modified or the time is up, noteUntil is zeroed, so undoing back to
    // the saved state does not bring the note back. The button text is set only when it differs.
    if (nameButton.getButtonText() != text)
        nameButton.setButtonText (text);

    // The letter shows which slot is in use.
    slotButton.setButtonText (slots.isBActive() ? "B" : "A");

    // The button look draws no disabled state of its own.
    for (auto [button, enabled] : { std::pair { &undoButton, history.canUndo() }, std::pair { &redoButton, history.canRedo() } })
    {
        button->setEnabled (enabled);
        button->setAlpha (enabled ? 1.0f : 0.4f);
    }
}

void PresetStrip::switchSlots()
{
    slots.switchSlots();
    refresh();
}

void PresetStrip::showNote (const juce::String& text)
{
    note = text;
    // The note appears only at the caller's next refresh. There is no timer of its own, so it
    // leaves the name at the first refresh after the 4000 ms have passed.
    noteUntil = juce::Time::getMillisecondCounter() + noteMilliseconds;
}

void PresetStrip::copyAToB()
{
    slots.copyAToB();
    showNote ("(A copied to B)");
    refresh();
}

void PresetStrip::undo()
{
    // The refresh after each step enables or dims UNDO and REDO and shows the restored name and
    // its mark.
    history.undo();
    refresh();
}

void PresetStrip::redo()
{
    history.redo();
    refresh();
}

std::vector<PresetLibrary::Preset> PresetStrip::findPresets()
{
    // programs is refreshed before every listing, so each arrow press and each opening of the menu
    // lists the presets anew.
    programs.refresh();
    return programs.getManager().list();
}

void PresetStrip::step (int delta)
{
    const auto presets = findPresets();
    const auto count = (int) presets.size();
    const auto& loaded = programs.getLoaded();
    // Stays -1 when nothing is loaded or the loaded preset is not in the list; wrapAround then
    // chooses where to land from that.
    auto index = -1;

    // There is no break, so if more than one entry matches, the last one is taken.
    for (int i = 0; i < count && loaded.has_value(); ++i)
        if (samePreset (presets[(size_t) i], *loaded))
            index = i;

    load (presets[(size_t) wrapAround (index, delta, count)]);
}

void PresetStrip::load (const PresetLibrary::Preset& preset)
{
    // Read before the load, which can change whether the settings count as modified.
    const auto hadChanges = programs.isModified();

    // A failed load is reported in a message box; a successful load over unsaved changes sets the
    // note. refresh runs either way.
    if (const auto result = programs.load (preset); result.failed())
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::NoIcon, "Cannot load the preset", result.getErrorMessage());
    else if (hadChanges)
        showNote ("(changes kept in undo)");

    refresh();
}

void PresetStrip::showMenu()
{
    const auto presets = findPresets();
    const auto& loaded = programs.getLoaded();
    juce::PopupMenu menu;
    juce::PopupMenu bankMenu;
    juce::String bank;

    // Presets are added in list order, and a bank's submenu is closed whenever the bank name
    // changes, so a bank forms a single submenu only when its presets are listed together. Item
    // IDs are the list index plus 1.
    for (size_t i = 0; i < presets.size(); ++i)
    {
        const auto& preset = presets[i];

        if (preset.bank != bank && bank.isNotEmpty())
        {
            menu.addSubMenu (bank, bankMenu);
            bankMenu = {};
        }

        bank = preset.bank;
        const auto isLoaded = loaded.has_value() && samePreset (preset, *loaded);
        bankMenu.addItem ((int) i + 1, preset.name, true, isLoaded);
    }

    if (bank.isNotEmpty())
        menu.addSubMenu (bank, bankMenu);

    // Commands are numbered after the presets.
    const auto saveAs = (int) presets.size() + 1, rename = saveAs + 1, remove = saveAs + 2;
    menu.addSeparator();
    menu.addItem (saveAs, "Save as...");
    // Rename and Delete are greyed out unless a user preset is loaded; the callback relies on this
    // when it reads the loaded name.
    menu.addItem (rename, "Rename...", programs.userPresetIsLoaded());
    menu.addItem (remove, "Delete", programs.userPresetIsLoaded());

    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (nameButton),
                        [safeThis = SafePointer<PresetStrip> (this), presets, saveAs, rename, remove] (int chosen) {
                            if (safeThis == nullptr || chosen <= 0)
                                return;

                            if (chosen < saveAs)
                                safeThis->load (presets[(size_t) chosen - 1]);
                            else if (chosen == saveAs)
                                safeThis->askForName ("Save preset as", {}, [safeThis] (const juce::String& name, bool replace) { return safeThis->save (name, replace); });
                            else if (chosen == rename)
                                safeThis->askForName ("Rename preset", safeThis->programs.getLoaded()->name, [safeThis] (const juce::String& name, bool replace) { return safeThis->renameLoaded (name, replace); });
                            else if (chosen == remove)
                                safeThis->confirmDelete();
                        });
}

juce::String PresetStrip::bankForSaving() const
{
    const auto& loaded = programs.getLoaded();
    // With a user preset of bank "Live" loaded, saving goes to "Live"; with a factory preset or
    // nothing loaded, it goes to the user bank.
    return loaded.has_value() && ! loaded->isFactory() ? loaded->bank : juce::String (PresetLibrary::userBank);
}

juce::Result PresetStrip::save (const juce::String& name, bool replaceExisting)
{
    // Saving over the loaded preset is what SAVE is for; only another preset's file needs asking.
    const auto bank = bankForSaving();
    // True when the name, in the bank a save goes to, maps onto the loaded user preset's own file.
    const auto overLoaded = programs.userPresetIsLoaded() && programs.getManager().getLibrary().fileFor (name, bank) == programs.getLoaded()->file;

    // A failure is returned to the caller, which reports it; only success refreshes here.
    if (const auto result = programs.save (name, bank, replaceExisting || overLoaded, cabinet.getFile()); result.failed())
        return result;

    refresh();
    return juce::Result::ok();
}

juce::Result PresetStrip::renameLoaded (const juce::String& newName, bool replaceExisting)
{
    // refresh runs whether or not the rename worked, and the result is handed back for actOnName
    // to report.
    const auto result = programs.renameLoaded (newName, replaceExisting);
    refresh();
    return result;
}

juce::Result PresetStrip::deleteLoaded()
{
    const auto result = programs.deleteLoaded();
    refresh();
    return result;
}

void PresetStrip::askToSave()
{
    // The loaded user preset's name is suggested, so SAVE followed by OK saves over it; otherwise
    // the field starts empty.
    askForName ("Save preset", programs.userPresetIsLoaded() ? programs.getLoaded()->name : juce::String(), [this] (const juce::String& name, bool replace) { return save (name, replace); });
}

void PresetStrip::askForName (const juce::String& title, const juce::String& suggestion, std::function<juce::Result (const juce::String&, bool)> act, const juce::String& problem)
{
    const auto prompt = "Name of the preset, up to " + juce::String (PresetLibrary::longestName) + " characters:";
    // An earlier error, if any, stands above the prompt.
    nameDialog = std::make_unique<juce::AlertWindow> (title, problem.isEmpty() ? prompt : problem + "\n" + prompt, juce::MessageBoxIconType::NoIcon, this);
    nameDialog->setLookAndFeel (&getLookAndFeel());
    nameDialog->addTextEditor ("name", suggestion);
    auto* field = nameDialog->getTextEditor ("name");
    field->setInputRestrictions (PresetLibrary::longestName);
    nameDialog->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
    nameDialog->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    // Passing false as the last argument leaves the dialog's deletion to nameDialog. The callback
    // reads the typed name before releasing the dialog and acts only on OK (1); Cancel (0) just
    // closes it.
    nameDialog->enterModalState (true, juce::ModalCallbackFunction::create ([safeThis = SafePointer<PresetStrip> (this), title, act] (int result) {
                                     if (safeThis == nullptr || safeThis->nameDialog == nullptr)
                                         return;

                                     const auto name = safeThis->nameDialog->getTextEditorContents ("name");
                                     safeThis->nameDialog.reset();

                                     if (result == 1)
                                         safeThis->actOnName (name, act, [safeThis, title, name, act] (const juce::String& error) {
                                             if (safeThis != nullptr)
                                                 safeThis->askForName (title, name, act, error);
                                         });
                                 }),
                                 false);

    // Typing goes to the name at once, with the whole suggestion selected to be typed over.
    field->grabKeyboardFocus();
    field->selectAll();
}

void PresetStrip::actOnName (const juce::String& name, const std::function<juce::Result (const juce::String&, bool)>& act, const std::function<void (const juce::String&)>& onError)
{
    // Turns a failure into a sentence: "name is too long" becomes "Name is too long."; a success
    // reports nothing.
    const auto report = [onError] (const juce::Result& result) {
        if (const auto error = result.getErrorMessage(); result.failed())
            onError (error.substring (0, 1).toUpperCase() + error.substring (1) + ".");
    };

    // Uses the same bank choice as save, so the check looks at the file the save would write.
    const auto target = programs.getManager().getLibrary().fileFor (name, bankForSaving());

    // When no file is there, or it is the loaded preset's own file, the action runs at once with
    // replace false.
    if (! target.exists() || (programs.userPresetIsLoaded() && target == programs.getLoaded()->file))
    {
        report (act (name, false));
        return;
    }

    // Otherwise the player confirms. Replace (1) runs the action with replace true; Cancel ends
    // without reopening the name dialog.
    juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::NoIcon,
                                        "Replace preset?",
                                        "A preset named '" + name.trim() + "' exists already. Replace it?",
                                        "Replace",
                                        "Cancel",
                                        this,
                                        juce::ModalCallbackFunction::create ([safeThis = SafePointer<PresetStrip> (this), name, act, report] (int result) {
                                            if (safeThis != nullptr && result == 1)
                                                report (act (name, true));
                                        }));
}

void PresetStrip::confirmDelete()
{
    juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::NoIcon,
                                        "Delete preset?",
                                        "Move the preset '" + programs.getLoaded()->name + "' to the trash?",
                                        "Delete",
                                        "Cancel",
                                        this,
                                        juce::ModalCallbackFunction::create ([safeThis = SafePointer<PresetStrip> (this)] (int result) {
                                            if (safeThis == nullptr || result != 1)
                                                return;

                                            // deleteLoaded already refreshes, so only a failure
                                            // needs a message.
                                            if (const auto deleted = safeThis->deleteLoaded(); deleted.failed())
                                                juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::NoIcon, "Kestrun", deleted.getErrorMessage());
                                        }));
}

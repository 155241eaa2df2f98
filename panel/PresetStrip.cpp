#include "PresetStrip.h"

namespace
{
    constexpr int saveWidth = 48, historyWidth = 44, slotWidth = 24, copyWidth = 36;
    constexpr auto arrowWidth = StripButtons::arrowWidth, gap = StripButtons::gap;
    constexpr const char* noPreset = "No preset";

    bool samePreset (const PresetLibrary::Preset& a, const PresetLibrary::Preset& b)
    {
        return a.factoryIndex == b.factoryIndex && a.file == b.file;
    }
}

PresetStrip::PresetStrip (juce::AudioProcessor& processorToSave, PresetPrograms& programsToUse, SettingsHistory& historyToUse, SettingsSlots& slotsToUse, const ImpulseResponseChoice& cabinetToName, juce::LookAndFeel& buttonLook)
    : processor (processorToSave), programs (programsToUse), history (historyToUse), slots (slotsToUse), cabinet (cabinetToName), buttons (*this, { &previousButton, &nextButton, &nameButton, &saveButton, &undoButton, &redoButton, &slotButton, &copyButton }, buttonLook)
{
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

void PresetStrip::resized()
{
    auto area = getLocalBounds();

    for (auto [button, width] : { std::pair { &previousButton, arrowWidth }, { &nextButton, arrowWidth } })
    {
        button->setBounds (area.removeFromLeft (width));
        area.removeFromLeft (gap);
    }

    // From the right edge inwards; the name takes what is left between.
    for (auto [button, width] : { std::pair { &copyButton, copyWidth }, { &slotButton, slotWidth }, { &redoButton, historyWidth }, { &undoButton, historyWidth }, { &saveButton, saveWidth } })
    {
        button->setBounds (area.removeFromRight (width));
        area.removeFromRight (gap);
    }

    nameButton.setBounds (area);
}

void PresetStrip::refresh()
{
    const auto& loaded = programs.getLoaded();
    const auto text = loaded.has_value() ? loaded->name + (programs.isModified() ? " *" : "") : juce::String (noPreset);

    if (nameButton.getButtonText() != text)
        nameButton.setButtonText (text);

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

void PresetStrip::copyAToB()
{
    slots.copyAToB();
    refresh();
}

void PresetStrip::undo()
{
    history.undo();
    refresh();
}

void PresetStrip::redo()
{
    history.redo();
    refresh();
}

void PresetStrip::step (int delta)
{
    const auto presets = findPresets();
    const auto count = (int) presets.size();
    const auto& loaded = programs.getLoaded();
    auto index = -1;

    for (int i = 0; i < count && loaded.has_value(); ++i)
        if (samePreset (presets[(size_t) i], *loaded))
            index = i;

    // With none loaded yet, forward starts at the first and back at the last.
    const auto next = index < 0 ? (delta > 0 ? 0 : count - 1) : ((index + delta) % count + count) % count;
    load (presets[(size_t) next]);
}

void PresetStrip::load (const PresetLibrary::Preset& preset)
{
    if (const auto result = programs.load (preset); result.failed())
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Cannot load the preset", result.getErrorMessage());

    refresh();
}

void PresetStrip::showMenu()
{
    const auto presets = findPresets();
    const auto& loaded = programs.getLoaded();
    juce::PopupMenu menu;
    juce::PopupMenu bankMenu;
    juce::String bank;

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
    menu.addItem (rename, "Rename...", userPresetIsLoaded());
    menu.addItem (remove, "Delete", userPresetIsLoaded());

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
    return loaded.has_value() && ! loaded->isFactory() ? loaded->bank : juce::String (PresetLibrary::userBank);
}

juce::Result PresetStrip::save (const juce::String& name, bool replaceExisting)
{
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    PresetLibrary::Preset saved;

    // Saving over the loaded preset is what SAVE is for; only another preset's file needs asking.
    const auto bank = bankForSaving();
    const auto overLoaded = userPresetIsLoaded() && library.fileFor (name, bank) == programs.getLoaded()->file;

    if (const auto result = library.save (name, bank, state, replaceExisting || overLoaded, saved, cabinet.getFile()); result.failed())
        return result;

    programs.saved (saved);
    refresh();
    return juce::Result::ok();
}

bool PresetStrip::userPresetIsLoaded() const
{
    return programs.getLoaded().has_value() && ! programs.getLoaded()->isFactory();
}

juce::Result PresetStrip::renameLoaded (const juce::String& newName, bool replaceExisting)
{
    if (! userPresetIsLoaded())
        return juce::Result::fail ("no user preset is loaded");

    PresetLibrary::Preset renamed;

    if (const auto result = library.rename (*programs.getLoaded(), newName, replaceExisting, renamed); result.failed())
        return result;

    programs.loadedPresetMoved (renamed);
    refresh();
    return juce::Result::ok();
}

juce::Result PresetStrip::deleteLoaded()
{
    if (! userPresetIsLoaded())
        return juce::Result::fail ("no user preset is loaded");

    if (const auto result = PresetLibrary::remove (*programs.getLoaded()); result.failed())
        return result;

    programs.loadedPresetMoved (std::nullopt);
    refresh();
    return juce::Result::ok();
}

void PresetStrip::askToSave()
{
    askForName ("Save preset", userPresetIsLoaded() ? programs.getLoaded()->name : juce::String(), [this] (const juce::String& name, bool replace) { return save (name, replace); });
}

void PresetStrip::askForName (const juce::String& title, const juce::String& suggestion, std::function<juce::Result (const juce::String&, bool)> act)
{
    nameDialog = std::make_unique<juce::AlertWindow> (title, "Name of the preset, up to " + juce::String (PresetLibrary::longestName) + " characters:", juce::MessageBoxIconType::NoIcon, this);
    nameDialog->addTextEditor ("name", suggestion);
    nameDialog->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
    nameDialog->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    nameDialog->enterModalState (true, juce::ModalCallbackFunction::create ([safeThis = SafePointer<PresetStrip> (this), act] (int result) {
                                     if (safeThis == nullptr || safeThis->nameDialog == nullptr)
                                         return;

                                     const auto name = safeThis->nameDialog->getTextEditorContents ("name");
                                     safeThis->nameDialog.reset();

                                     if (result == 1)
                                         safeThis->actOnName (name, act);
                                 }),
                                 false);
}

void PresetStrip::actOnName (const juce::String& name, const std::function<juce::Result (const juce::String&, bool)>& act)
{
    const auto report = [] (const juce::Result& result) {
        if (result.failed())
            juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Kestrun", result.getErrorMessage());
    };

    const auto target = library.fileFor (name, bankForSaving());

    if (! target.exists() || (userPresetIsLoaded() && target == programs.getLoaded()->file))
    {
        report (act (name, false));
        return;
    }

    juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::QuestionIcon,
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
    juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::QuestionIcon,
                                        "Delete preset?",
                                        "Move the preset '" + programs.getLoaded()->name + "' to the trash?",
                                        "Delete",
                                        "Cancel",
                                        this,
                                        juce::ModalCallbackFunction::create ([safeThis = SafePointer<PresetStrip> (this)] (int result) {
                                            if (safeThis == nullptr || result != 1)
                                                return;

                                            if (const auto deleted = safeThis->deleteLoaded(); deleted.failed())
                                                juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Kestrun", deleted.getErrorMessage());
                                        }));
}

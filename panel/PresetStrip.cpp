#include "PresetStrip.h"

namespace
{
    constexpr int arrowWidth = 24, saveWidth = 48, historyWidth = 44, gap = 4;
    constexpr const char* noPreset = "No preset";

    bool samePreset (const PresetLibrary::Preset& a, const PresetLibrary::Preset& b)
    {
        return a.factoryIndex == b.factoryIndex && a.file == b.file;
    }
}

PresetStrip::PresetStrip (juce::AudioProcessor& processorToSave, PresetPrograms& programsToUse, SettingsHistory& historyToUse, juce::LookAndFeel& buttonLook)
    : processor (processorToSave), programs (programsToUse), history (historyToUse)
{
    for (auto* button : { &previousButton, &nextButton, &nameButton, &saveButton, &undoButton, &redoButton })
    {
        button->setLookAndFeel (&buttonLook);
        // The panel keeps the keyboard focus, for the arrow keys.
        button->setWantsKeyboardFocus (false);
        addAndMakeVisible (*button);
    }

    previousButton.setTooltip ("Previous preset");
    nextButton.setTooltip ("Next preset");
    previousButton.onClick = [this] { step (-1); };
    nextButton.onClick = [this] { step (1); };
    nameButton.onClick = [this] { showMenu(); };
    saveButton.onClick = [this] { askToSave(); };
    undoButton.onClick = [this] { undo(); };
    redoButton.onClick = [this] { redo(); };
    refresh();
}

PresetStrip::~PresetStrip()
{
    for (auto* button : { &previousButton, &nextButton, &nameButton, &saveButton, &undoButton, &redoButton })
        button->setLookAndFeel (nullptr);
}

void PresetStrip::resized()
{
    auto area = getLocalBounds();
    previousButton.setBounds (area.removeFromLeft (arrowWidth));
    area.removeFromLeft (gap);
    nextButton.setBounds (area.removeFromLeft (arrowWidth));
    area.removeFromLeft (gap);
    redoButton.setBounds (area.removeFromRight (historyWidth));
    area.removeFromRight (gap);
    undoButton.setBounds (area.removeFromRight (historyWidth));
    area.removeFromRight (gap);
    saveButton.setBounds (area.removeFromRight (saveWidth));
    area.removeFromRight (gap);
    nameButton.setBounds (area);
}

void PresetStrip::refresh()
{
    const auto& loaded = programs.getLoaded();
    const auto text = loaded.has_value() ? loaded->name + (programs.isModified() ? " *" : "") : juce::String (noPreset);

    if (nameButton.getButtonText() != text)
        nameButton.setButtonText (text);

    // The button look draws no disabled state of its own.
    for (auto [button, enabled] : { std::pair { &undoButton, history.canUndo() }, std::pair { &redoButton, history.canRedo() } })
    {
        button->setEnabled (enabled);
        button->setAlpha (enabled ? 1.0f : 0.4f);
    }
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

    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (nameButton),
                        [safeThis = SafePointer<PresetStrip> (this), presets] (int chosen) {
                            if (safeThis != nullptr && juce::isPositiveAndNotGreaterThan (chosen, (int) presets.size()) && chosen > 0)
                                safeThis->load (presets[(size_t) chosen - 1]);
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

    if (const auto result = library.save (name, bankForSaving(), state, replaceExisting, saved); result.failed())
        return result;

    programs.saved (saved);
    refresh();
    return juce::Result::ok();
}

void PresetStrip::askToSave()
{
    const auto& loaded = programs.getLoaded();
    nameDialog = std::make_unique<juce::AlertWindow> ("Save preset", "Name of the preset, up to " + juce::String (PresetLibrary::longestName) + " characters:", juce::MessageBoxIconType::NoIcon, this);
    nameDialog->addTextEditor ("name", loaded.has_value() && ! loaded->isFactory() ? loaded->name : juce::String());
    nameDialog->addButton ("Save", 1, juce::KeyPress (juce::KeyPress::returnKey));
    nameDialog->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    nameDialog->enterModalState (true, juce::ModalCallbackFunction::create ([safeThis = SafePointer<PresetStrip> (this)] (int result) {
                                     if (safeThis == nullptr || safeThis->nameDialog == nullptr)
                                         return;

                                     const auto name = safeThis->nameDialog->getTextEditorContents ("name");
                                     safeThis->nameDialog.reset();

                                     if (result == 1)
                                         safeThis->confirmAndSave (name);
                                 }),
                                 false);
}

void PresetStrip::confirmAndSave (const juce::String& name)
{
    const auto report = [] (const juce::Result& result) {
        if (result.failed())
            juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Cannot save the preset", result.getErrorMessage());
    };

    if (! library.fileFor (name, bankForSaving()).exists())
    {
        report (save (name, false));
        return;
    }

    juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::QuestionIcon,
                                        "Replace preset?",
                                        "A preset named '" + name.trim() + "' exists already. Replace it?",
                                        "Replace",
                                        "Cancel",
                                        this,
                                        juce::ModalCallbackFunction::create ([safeThis = SafePointer<PresetStrip> (this), name, report] (int result) {
                                            if (safeThis != nullptr && result == 1)
                                                report (safeThis->save (name, true));
                                        }));
}

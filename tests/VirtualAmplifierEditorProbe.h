#pragma once

#include "panel/VirtualAmplifierEditor.h"

/** Reaches into a panel for tests: ticks its meter timer and plays the file chooser's answer,
    so neither a running timer nor a native dialog is needed.
*/
class VirtualAmplifierEditorProbe
{
public:
    // The panel's own timer is stopped, so only the test's ticks move the meter.
    explicit VirtualAmplifierEditorProbe (VirtualAmplifierEditor& editorToProbe)
        : editor (editorToProbe)
    {
        editor.stopTimer();
    }

    void tick() { editor.timerCallback(); }
    void chooserReturned (const juce::File& file) { editor.loadChosenFile (file); }
    const VUMeterComponent& meter() const noexcept { return editor.vuMeter; }
    size_t numMidiLearnMenus() const noexcept { return editor.midiLearnMenus.size(); }
    MidiLearnMenu& midiLearnMenu (size_t index) { return *editor.midiLearnMenus.at (index); }
    ImpulseResponseRow& impulseResponseRow() noexcept { return editor.impulseResponseRow; }
    const juce::Label& learnHint() const noexcept { return editor.learnHint; }

private:
    VirtualAmplifierEditor& editor;
};

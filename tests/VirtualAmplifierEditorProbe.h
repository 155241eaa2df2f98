#pragma once

#include "panel/VirtualAmplifierEditor.h"

/** Reaches into a panel for tests: ticks its meter timer and plays the file chooser's answer,
    so neither a running timer nor a native dialog is needed.
*/
class VirtualAmplifierEditorProbe
{
public:
    explicit VirtualAmplifierEditorProbe (VirtualAmplifierEditor& editorToProbe) noexcept
        : editor (editorToProbe) {}

    void tick() { editor.timerCallback(); }
    void chooserReturned (const juce::File& file) { editor.loadChosenFile (file); }
    const VUMeterComponent& meter() const noexcept { return editor.vuMeter; }

private:
    VirtualAmplifierEditor& editor;
};

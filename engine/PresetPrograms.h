#pragma once

#include "PresetLibrary.h"

#include <optional>

/** The presets as a host's programs: the factory presets, then the user presets found when the
    host first asks. Choosing one restores its settings through the processor's own restore, so
    every changed parameter reaches the host through the framework's notifications.
*/
class PresetPrograms
{
public:
    /** The LV2 bundle lists the programs when it is built, so an LV2 plug-in offers the factory
        presets alone, the same on every machine.
    */
    PresetPrograms (juce::AudioProcessor& processorToServe, bool offerUserPresets);

    int getNumPrograms();
    int getCurrentProgram() const noexcept { return current; }
    void setCurrentProgram (int index);
    juce::String getProgramName (int index);

private:
    const std::vector<PresetLibrary::Preset>& getPresets();

    juce::AudioProcessor& processor;
    const bool includeUserPresets;
    std::optional<std::vector<PresetLibrary::Preset>> presets;
    int current = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetPrograms)
};

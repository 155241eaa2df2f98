#include "PresetPrograms.h"

PresetPrograms::PresetPrograms (juce::AudioProcessor& processorToServe, bool offerUserPresets)
    : processor (processorToServe), includeUserPresets (offerUserPresets)
{
}

const std::vector<PresetLibrary::Preset>& PresetPrograms::getPresets()
{
    // Hosts count the programs once; the list must not change under them later.
    if (! presets.has_value())
        presets = includeUserPresets ? PresetLibrary().list() : PresetLibrary::getFactoryPresets();

    return *presets;
}

int PresetPrograms::getNumPrograms() { return (int) getPresets().size(); }

void PresetPrograms::setCurrentProgram (int index)
{
    const auto& all = getPresets();

    if (! juce::isPositiveAndBelow (index, (int) all.size()))
        return;

    // A user preset whose file has gone since the list was made leaves the settings alone.
    juce::MemoryBlock state;

    if (PresetLibrary::readState (all[(size_t) index], state).failed())
        return;

    current = index;
    processor.setStateInformation (state.getData(), (int) state.getSize());
    processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withProgramChanged (true));
}

juce::String PresetPrograms::getProgramName (int index)
{
    const auto& all = getPresets();
    return juce::isPositiveAndBelow (index, (int) all.size()) ? all[(size_t) index].name : juce::String();
}

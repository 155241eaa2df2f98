#include "PresetPrograms.h"

#include "ParameterSnapshot.h"

PresetPrograms::PresetPrograms (juce::AudioProcessor& processorToServe, SettingsHistory& historyToRecordIn, bool offerUserPresets)
    : processor (processorToServe), history (historyToRecordIn), includeUserPresets (offerUserPresets)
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

    // A user preset whose file has gone since the list was made leaves the settings alone.
    if (! juce::isPositiveAndBelow (index, (int) all.size()) || load (all[(size_t) index]).failed())
        return;

    current = index;
    processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withProgramChanged (true));
}

juce::String PresetPrograms::getProgramName (int index)
{
    const auto& all = getPresets();
    return juce::isPositiveAndBelow (index, (int) all.size()) ? all[(size_t) index].name : juce::String();
}

juce::Result PresetPrograms::load (const PresetLibrary::Preset& preset)
{
    juce::MemoryBlock state;

    if (const auto result = PresetLibrary::readState (preset, state); result.failed())
        return result;

    history.record ([&] { processor.setStateInformation (state.getData(), (int) state.getSize()); });
    saved (preset);
    return juce::Result::ok();
}

void PresetPrograms::saved (const PresetLibrary::Preset& preset)
{
    loaded = preset;
    loadedValues = ParameterSnapshot::take (processor);
}

bool PresetPrograms::isModified() const
{
    return loaded.has_value() && ParameterSnapshot::take (processor) != loadedValues;
}

/*
 * Serves the preset list as a host's programs and loads presets into the processor. The list is
 * built once and cached, so program indices stay fixed. getSettings reads each preset's parameter
 * values without loading it. load restores a preset's state through the processor's own restore
 * and chooses its cabinet, inside a history record, and keeps the running oversampling choice.
 * After a load or a save, a snapshot of the parameter values is kept, and isModified compares the
 * current values against it; loadDefaults drops the snapshot.
 */
#include "PresetPrograms.h"

#include "OversamplingChoice.h"
#include "ParameterSnapshot.h"

#include <cmath>
#include <limits>

PresetPrograms::PresetPrograms (juce::AudioProcessor& processorToServe, SettingsHistory& historyToRecordIn, bool offerUserPresets, ImpulseResponseChoice* cabinetToChoose)
    : processor (processorToServe), history (historyToRecordIn), includeUserPresets (offerUserPresets), cabinet (cabinetToChoose)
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

std::vector<ParameterMapping::Values> PresetPrograms::getSettings()
{
    std::vector<ParameterMapping::Values> settings;

    for (const auto& preset : getPresets())
    {
        ParameterMapping::Values values;
        // Rows the preset lacks, non-finite values and presets that cannot be read stay NaN rather
        // than a number.
        values.fill (std::numeric_limits<float>::quiet_NaN());
        juce::MemoryBlock state;

        if (PresetLibrary::readState (preset, state).wasOk())
            if (const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize()))
                for (size_t row = 0; row < values.size(); ++row)
                    if (const auto* child = xml->getChildByAttribute ("id", ParameterTable::rows[row].id))
                        if (const auto value = child->getDoubleAttribute ("value", std::nan ("")); std::isfinite (value))
                            values[row] = (float) juce::jlimit ((double) ParameterTable::rows[row].minimum, (double) ParameterTable::rows[row].maximum, value);

        settings.push_back (values);
    }

    return settings;
}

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
    std::optional<juce::File> impulseResponse;

    if (const auto result = PresetLibrary::readState (preset, state, impulseResponse); result.failed())
        return result;

    // The oversampling choice belongs to the set-up, not to the sound: the preset takes the
    // processor's own. (A preset holds no MIDI bindings, which leaves them as they are.)
    juce::MemoryBlock now;
    processor.getStateInformation (now);
    const auto running = juce::AudioProcessor::getXmlFromBinary (now.getData(), (int) now.getSize());
    auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());

    // The attribute is copied only when the running state carries it; otherwise the preset's own
    // value, or none, stays.
    if (running != nullptr && xml != nullptr && running->hasAttribute (OversamplingChoice::stateProperty.toString()))
    {
        xml->setAttribute (OversamplingChoice::stateProperty, running->getStringAttribute (OversamplingChoice::stateProperty));
        // The block is re-encoded so that setStateInformation reads the replaced attribute.
        juce::AudioProcessor::copyXmlToBinary (*xml, state);
    }

    history.record ([&] {
        processor.setStateInformation (state.getData(), (int) state.getSize());

        if (impulseResponse.has_value() && cabinet != nullptr)
            cabinet->choose (*impulseResponse);
    });
    // The snapshot is taken after the restore, so isModified compares against the values the
    // preset just set.
    saved (preset);
    return juce::Result::ok();
}

void PresetPrograms::loadDefaults()
{
    history.record ([this] {
        for (auto* parameter : processor.getParameters())
            parameter->setValueNotifyingHost (parameter->getDefaultValue());

        if (cabinet != nullptr)
            cabinet->choose ({});
    });
    // Defaults belong to no preset, so isModified stays false until a preset is loaded or saved.
    loaded.reset();
}

void PresetPrograms::remember (const PresetLibrary::Preset& preset, const std::vector<float>& values)
{
    // A snapshot whose length differs from the parameter count is not kept; the preset is
    // forgotten instead, and isModified reads false.
    if (values.size() != (size_t) processor.getParameters().size())
    {
        loaded.reset();
        return;
    }

    loaded = preset;
    loadedValues = values;
}

void PresetPrograms::saved (const PresetLibrary::Preset& preset)
{
    loaded = preset;
    loadedValues = ParameterSnapshot::take (processor);
}

bool PresetPrograms::isModified() const
{
    // False when no preset is loaded; otherwise any parameter that differs from the snapshot
    // counts.
    return loaded.has_value() && ParameterSnapshot::take (processor) != loadedValues;
}

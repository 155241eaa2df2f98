#pragma once

#include "engine/AmplifierParameters.h"
#include "engine/MidiControl.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

/** The processor's parameter tree as the amplifier reads it: the tree's own atomic values, MIDI's
    moves made as a player's (a gesture the host hears of), and every other write told to MIDI.
*/
class ProcessorParameters final : public AmplifierParameters,
                                  private juce::AudioProcessorParameter::Listener
{
public:
    explicit ProcessorParameters (juce::AudioProcessorValueTreeState& treeToServe);
    ~ProcessorParameters() override;

    /** Every row as a framework parameter, in table order, each ID with version hint 1. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

    /** From then on, writes other than MIDI's own are told to it. */
    void reportWritesTo (MidiControl& midi) noexcept { midiControl = &midi; }

    const std::atomic<float>& value (size_t row) const noexcept override { return *rawValues[row]; }
    void setFromMidi (size_t row, float value) override;

private:
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    std::array<juce::RangedAudioParameter*, ParameterTable::rows.size()> parameters {};
    std::array<const std::atomic<float>*, ParameterTable::rows.size()> rawValues {};
    // The table's row of each parameter index, or -1.
    std::array<int, ParameterTable::rows.size()> rowOfParameterIndex {};
    MidiControl* midiControl = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProcessorParameters)
};

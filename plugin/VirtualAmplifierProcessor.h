#pragma once

#include "HostBehaviour.h"
#include "ProcessorParameters.h"
#include "engine/Amplifier.h"
#include "session/ImpulseResponseChoice.h"
#include "session/SettingsSlots.h"
#include "session/presets/PresetPrograms.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

/** The amplifier as a plug-in and as the app's engine: the framework's processor around an
    Amplifier, with the parameters, the presets, undo, A/B, the cabinet chosen and the saved
    state. It knows nothing of devices or windows.
*/
class VirtualAmplifierProcessor : public juce::AudioProcessor
{
public:
    VirtualAmplifierProcessor();
    ~VirtualAmplifierProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlockBypassed;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** Has an audio file read for the convolution, on a thread of its own unless the processor
        runs offline (then before this returns); the cabinet stage uses the convolution from the
        next block on. Anything that is not an existing file is ignored.
    */
    void loadImpulseResponse (const juce::File& file);

    /** Chooses the cabinet as one step to undo: the file's response, or the built-in cabinet for
        the empty file or a file that cannot be opened now (gone, or not open to us). Such a file
        stays chosen, shown as missing and named in every state saved, until another is chosen.
    */
    void chooseImpulseResponse (const juce::File& file);

    /** The same without an undo step, as at start-up. */
    void setImpulseResponse (const juce::File& file);

    ImpulseResponseChoice& getImpulseResponseChoice() noexcept { return cabinet; }

    /** Switches the drive section's oversampling from the next block on, without allocating on
        the audio thread; a plug-in reports the new latency to its host at once. The choice is
        part of the saved state.
    */
    void setOversamplingMode (OversamplingChoice::Mode mode);
    OversamplingChoice::Mode getOversamplingMode() const noexcept { return amplifier.getOversamplingMode(); }

    /** The presets as programs, and the one the settings came from. */
    PresetPrograms& getPresetPrograms() noexcept { return programs; }

    /** Undo and redo of the settings. */
    SettingsHistory& getSettingsHistory() noexcept { return history; }

    /** The settings A and B. */
    SettingsSlots& getSettingsSlots() noexcept { return slots; }

    juce::AudioProcessorValueTreeState parameters;

    /** The parameters as the amplifier reads them. */
    const AmplifierParameters& getAmplifierParameters() const noexcept { return parameterValues; }

private:
    ProcessorParameters parameterValues { parameters };
    Amplifier amplifier { parameterValues };

public:
    /** Peak magnitude of output channels 0 and 1 over the last processed block, linear. */
    std::atomic<float>& outputLevelLeft { amplifier.outputLevelLeft };
    std::atomic<float>& outputLevelRight { amplifier.outputLevelRight };

    /** Knobs and switches bound to MIDI controllers; the bindings travel with the saved state. */
    MidiControl& midiControl { amplifier.midiControl };

    /** Hears the input before the amplifier; while on, and muting, the output is silent. */
    Tuner& tuner { amplifier.tuner };

    /** The input's peak and clip flag, before the amplifier and its "input" trim. */
    InputLevel& inputLevel { amplifier.inputLevel };

private:
    std::unique_ptr<HostBehaviour> makeHostBehaviour();

    // Tells MIDI the other of A and B, for the A/B footswitch.
    void publishOtherSlot();

    void switchOversampling (OversamplingChoice::Mode mode, bool chosenByUser);
    void useBuiltInCabinet (const juce::File& missingFile);

    ImpulseResponseChoice cabinet { amplifier.getImpulseResponseLoader(), [this] (const juce::File& file) { setImpulseResponse (file); } };

    // Chosen once, for the format the processor is made for.
    const std::unique_ptr<HostBehaviour> hostBehaviour;

    SettingsHistory history { *this, &cabinet };
    PresetPrograms programs { *this, history, wrapperType != wrapperType_LV2, &cabinet, &midiControl };
    SettingsSlots slots { *this };

    // Lets tests measure, and the benchmark time, the steps above one by one.
    friend class ProcessorStageProbe;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VirtualAmplifierProcessor)
};

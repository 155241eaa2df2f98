#pragma once

#include "HostBehaviour.h"
#include "ImpulseResponseChoice.h"
#include "ImpulseResponseLoader.h"
#include "InputLevel.h"
#include "MidiControl.h"
#include "OversamplingChoice.h"
#include "ParameterMapping.h"
#include "PresetPrograms.h"
#include "SettingsSlots.h"
#include "Tuner.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "dsp/CabinetVoicing.h"
#include "dsp/DriveChain.h"
#include "dsp/HalfBandOversampler.h"
#include "dsp/LowLatencyOversampler.h"
#include "dsp/NoiseGate.h"
#include "dsp/Sag.h"
#include "dsp/ToneStack.h"

#include <atomic>
#include <memory>

/** The amplifier engine: parameters, the signal path, the cabinet impulse response and the
    saved state. It knows nothing of devices or windows.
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
    OversamplingChoice::Mode getOversamplingMode() const noexcept { return oversamplingMode.load(); }

    /** The presets as programs, and the one the settings came from. */
    PresetPrograms& getPresetPrograms() noexcept { return programs; }

    /** Undo and redo of the settings. */
    SettingsHistory& getSettingsHistory() noexcept { return history; }

    /** The settings A and B. */
    SettingsSlots& getSettingsSlots() noexcept { return slots; }

    /** Peak magnitude of output channels 0 and 1 over the last processed block, linear. */
    std::atomic<float> outputLevelLeft { 0.0f };
    std::atomic<float> outputLevelRight { 0.0f };

    juce::AudioProcessorValueTreeState parameters;

    /** Knobs and switches bound to MIDI controllers; the bindings travel with the saved state. */
    MidiControl midiControl { parameters };

    /** Hears the input before the amplifier; while on, and muting, the output is silent. */
    Tuner tuner;

    /** The input's peak and clip flag, before the amplifier and its "input" trim. */
    InputLevel inputLevel;

private:
    std::unique_ptr<HostBehaviour> makeHostBehaviour();

    // Tells MIDI the other of A and B, for the A/B footswitch.
    void publishOtherSlot();

    // Reads the knobs, sets the drive and master gains and the tone stack from them, and
    // answers the settings of the other stages.
    ParameterMapping::Settings updateParameters() noexcept;

    // Runs first, before the power switch, so that no host can push a non-finite sample through.
    static void sanitiseInput (juce::AudioBuffer<float>& buffer, int numInputChannels) noexcept;

    // The signal path after the power switch, and the steps it takes in turn.
    void amplify (juce::AudioBuffer<float>& buffer, const ParameterMapping::Settings& settings) noexcept;
    void processDriveSection (juce::dsp::AudioBlock<float>& block) noexcept;
    template <typename Oversampler>
    void processDriveSectionWith (Oversampler& oversampler, juce::dsp::AudioBlock<float>& block) noexcept;
    float getOversamplerLatency (OversamplingChoice::Mode mode) const noexcept;
    void switchOversampling (OversamplingChoice::Mode mode, bool chosenByUser);
    void processCabinet (juce::dsp::AudioBlock<float>& block) noexcept;
    void runCabinet (bool convolve, juce::dsp::AudioBlock<float>& block) noexcept;
    void useBuiltInCabinet (const juce::File& missingFile);
    static void applyOutputTrim (juce::AudioBuffer<float>& buffer, float trim) noexcept;
    void publishOutputLevels (const juce::AudioBuffer<float>& buffer, int numOutputChannels) noexcept;

    const ParameterMapping::Reader knobs { parameters };

    // Both are prepared, so that a switch while audio runs allocates nothing; the audio thread
    // reads the mode once per block and keeps the one it used last.
    std::unique_ptr<HalfBandOversampler> oversampling;
    std::unique_ptr<LowLatencyOversampler> lowLatencyOversampling;
    std::atomic<OversamplingChoice::Mode> oversamplingMode { OversamplingChoice::Mode::linearPhase };
    OversamplingChoice::Mode oversamplingInUse = OversamplingChoice::Mode::linearPhase;
    NoiseGate noiseGate;
    Sag sag;
    DriveChain ampChain;
    PartitionedConvolution convolution;
    // Declared after the convolution it feeds, so that it stops before the convolution goes.
    ImpulseResponseLoader impulseResponseLoader { convolution };
    std::atomic<bool> irLoaded { false };
    ImpulseResponseChoice cabinet { impulseResponseLoader, [this] (const juce::File& file) { setImpulseResponse (file); } };
    CabinetVoicing cabChain;

    // Audio thread: the cabinet that plays, and the crossfade to it when irLoaded switches; the
    // first block after prepare takes the cabinet chosen without a fade.
    bool convolutionPlays = false, cabinetStarted = false;
    juce::LinearSmoothedValue<float> cabinetFade;
    juce::AudioBuffer<float> cabinetScratch;
    ToneStack toneStack;
    juce::dsp::Gain<float> masterGain;

    // Chosen once, for the format the processor is made for.
    const std::unique_ptr<HostBehaviour> hostBehaviour;

    SettingsHistory history { *this, &cabinet };
    PresetPrograms programs { *this, history, wrapperType != wrapperType_LV2, &cabinet, &midiControl };
    SettingsSlots slots { *this };

    // Lets tests measure, and the benchmark time, the steps above one by one.
    friend class ProcessorStageProbe;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VirtualAmplifierProcessor)
};

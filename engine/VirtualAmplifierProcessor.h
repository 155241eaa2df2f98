#pragma once

#include "BypassDelay.h"
#include "ImpulseResponseLoader.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "dsp/CabinetVoicing.h"
#include "dsp/DriveChain.h"
#include "dsp/HalfBandOversampler.h"
#include "dsp/ToneFilter.h"

#include <array>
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

    /** Peak magnitude of output channels 0 and 1 over the last processed block, linear. */
    std::atomic<float> outputLevelLeft { 0.0f };
    std::atomic<float> outputLevelRight { 0.0f };

    juce::AudioProcessorValueTreeState parameters;

private:
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    void updateParameters();
    float readParameter (juce::StringRef id) const noexcept;

    // The parameters' values as the audio thread reads them, each looked up once by its ID.
    struct ParameterValues
    {
        explicit ParameterValues (const juce::AudioProcessorValueTreeState& state);

        const std::atomic<float>&input, &drive, &bass, &mid, &treble, &presence, &master, &gate, &power, &clean;
    };

    // Runs first, before the power switch, so that no host can push a non-finite sample through.
    static void sanitiseInput (juce::AudioBuffer<float>& buffer, int numInputChannels) noexcept;

    // The steps of processBlock after the power switch, in the order they run.
    void applyNoiseGate (juce::AudioBuffer<float>& buffer, int numInputChannels) noexcept;
    void applySag (juce::AudioBuffer<float>& buffer) noexcept;
    void processDriveSection (juce::dsp::AudioBlock<float>& block) noexcept;
    void processCabinet (juce::dsp::AudioBlock<float>& block) noexcept;
    void processToneStack (juce::AudioBuffer<float>& buffer, int numInputChannels) noexcept;
    void applyOutputTrim (juce::AudioBuffer<float>& buffer) noexcept;
    void publishOutputLevels (const juce::AudioBuffer<float>& buffer, int numOutputChannels) noexcept;

    // What a plug-in host gets beyond the standalone application's answers.
    bool isPluginFormat() const noexcept;
    void prepareForHost (double sampleRate, int samplesPerBlock);
    bool holdBackInput (juce::AudioBuffer<float>& buffer, int numInputChannels) noexcept;
    void passHeldBackInput (juce::AudioBuffer<float>& buffer) noexcept;
    void finishHostBlock (juce::AudioBuffer<float>& buffer, int numInputChannels, int numOutputChannels) noexcept;
    void noteImpulseResponse (const juce::File& file);
    void recordImpulseResponse (juce::ValueTree& state) const;
    void restoreImpulseResponse (juce::ValueTree& state);

    const ParameterValues values { parameters };

    // The rate and knob settings the tone stack's filters were last designed for; designing
    // them again for the same ones would give the same coefficients.
    double toneDesignRate = 0.0;
    std::array<float, 4> toneDesignKnobs {};

    std::unique_ptr<HalfBandOversampler> oversampling;
    DriveChain ampChain;
    PartitionedConvolution convolution;
    // Declared after the convolution it feeds, so that it stops before the convolution goes.
    ImpulseResponseLoader impulseResponseLoader { convolution };
    juce::dsp::Gain<float> masterGain;
    float sagEnvelope = 0.0f;
    ToneFilter bassFilterLeft, bassFilterRight;
    ToneFilter midFilterLeft, midFilterRight;
    ToneFilter trebleFilterLeft, trebleFilterRight;
    ToneFilter presenceFilterLeft, presenceFilterRight;
    CabinetVoicing cabChain;
    std::atomic<bool> irLoaded { false };
    float gateGain = 0.0f;
    float gateEnvelope = 0.0f;

    // Plug-in formats only: the bypassed signal, lined up with the reported latency, and the
    // impulse response that the host's saved session names.
    BypassDelay bypassDelay;
    juce::LinearSmoothedValue<float> bypassShare;
    bool bypassRequested = false;
    juce::dsp::ProcessSpec convolutionSpec { 0.0, 0, 0 };
    juce::String impulseResponsePath;
    // Set by the first block after prepareToPlay: from then on a restored session's cabinet is
    // read in the background, so the audio thread never waits for a file.
    std::atomic<bool> audioRunning { false };
    enum class Restoring
    {
        nothing,
        beforeAudio,
        whileAudioRuns
    };
    Restoring restoring = Restoring::nothing;

    // Lets tests measure, and the benchmark time, the steps above one by one.
    friend class ProcessorStageProbe;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VirtualAmplifierProcessor)
};

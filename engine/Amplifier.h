#pragma once

#include "AmplifierParameters.h"
#include "ImpulseResponseLoader.h"
#include "InputLevel.h"
#include "MidiControl.h"
#include "OversamplingChoice.h"
#include "ParameterMapping.h"
#include "Tuner.h"
#include "dsp/CabinetVoicing.h"
#include "dsp/DriveChain.h"
#include "dsp/HalfBandOversampler.h"
#include "dsp/LowLatencyOversampler.h"
#include "dsp/NoiseGate.h"
#include "dsp/PartitionedConvolution.h"
#include "dsp/Sag.h"
#include "dsp/ToneStack.h"

#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <memory>

/** The whole amplifier as the audio thread runs it, without a window, a host or a file of its
    own: input repair, MIDI, the tuner's feed and the input level, then gate, sag, the
    oversampled drive section, the cabinet (a response read from a file or the built-in voicing,
    crossfaded when it switches), tone stack, output trim and master volume, and the output
    peaks.

    How a front end drives it:
    - Keep the ten values of the parameter table in an AmplifierParameters and hand it over when
      making the amplifier; every write to a value other than through setFromMidi must be told
      to midiControl.valueWritten (the last writer wins over MIDI).
    - prepare() on the message thread with audio stopped, for the rate, the largest block and the
      channels (1 or 2); getLatencyInSamples() then says how late the output is.
    - process() on the audio thread for every block, in place, with the block's MIDI. It never
      allocates, locks or waits. With the power switch off the input passes unchanged. The
      overload taking an `around` lets a front end wrap the amplifier for one block (a bypass
      fade, for example): around (powerOn, amplify) calls amplify() when the amplifier is to run
      and answers whether it ran.
    - On the message thread: setOversamplingMode(), loadImpulseResponse() and
      useBuiltInCabinet(); midiControl's handOver runs thirty times a second where a message
      loop runs (call it yourself elsewhere) and reports program changes and actions through
      its callbacks.
    - Any thread reads outputLevelLeft/Right, inputLevel and the tuner's note.
*/
class Amplifier
{
public:
    explicit Amplifier (AmplifierParameters& parametersToPlay);
    ~Amplifier();

    /** Message thread, audio stopped: sizes every stage; from here on nothing allocates. */
    void prepare (double sampleRate, int maximumBlockSize, int numChannels);
    bool isPrepared() const noexcept { return oversampling != nullptr; }
    double getSampleRate() const noexcept { return sampleRate; }

    /** Audio thread: one block of at most the prepared size, in place. Output channels without
        an input start silent; input channels beyond the prepared ones are gated and toned but
        not carried through the drive section, cabinet and master volume.
    */
    void process (juce::AudioBuffer<float>& buffer, int numInputChannels, int numOutputChannels, const juce::MidiBuffer& midi) noexcept
    {
        process (buffer, numInputChannels, numOutputChannels, midi, [] (bool powerOn, auto&& amplify) {
            if (! powerOn)
                return false;

            amplify();
            return true;
        });
    }

    template <typename Around>
    void process (juce::AudioBuffer<float>& buffer, int numInputChannels, int numOutputChannels, const juce::MidiBuffer& midi, Around&& around) noexcept
    {
        juce::ScopedNoDenormals noDenormals;
        midiControl.handle (midi, buffer.getNumSamples(), sampleRate, tuner.isOn());

        if (const auto on = midiControl.tunerSwitchedInBlock())
            tuner.switchFromAudioThread (*on);

        for (auto channel = numInputChannels; channel < numOutputChannels; ++channel)
            buffer.clear (channel, 0, buffer.getNumSamples());

        const auto numPresent = juce::jmin (numInputChannels, buffer.getNumChannels());
        sanitiseInput (buffer, numPresent);
        inputLevel.measure (buffer, numPresent);
        tuner.capture (buffer, numPresent);
        const auto settings = updateParameters();

        if (around (settings.powerOn, [&] { amplify (buffer, numInputChannels, numOutputChannels, settings); }))
            publishOutputLevels (buffer, numOutputChannels);

        // The amplifier runs on while the player tunes in silence, so it picks up where it was.
        if (tuner.silencesOutput())
        {
            buffer.clear();
            publishOutputLevels (buffer, numOutputChannels);
        }
    }

    /** Any thread: from the next block on. Answers whether the latency may have changed, which
        is when the mode is another and the amplifier is prepared.
    */
    bool setOversamplingMode (OversamplingChoice::Mode mode) noexcept;
    OversamplingChoice::Mode getOversamplingMode() const noexcept { return oversamplingMode.load(); }

    /** How late the drive section's oversampling makes the output, in samples at the device's
        rate: for a mode, the mode chosen now, or the longest any mode has; 0 before prepare.
    */
    float getLatencyInSamples (OversamplingChoice::Mode mode) const noexcept;
    float getLatencyInSamples() const noexcept { return getLatencyInSamples (getOversamplingMode()); }
    float getLongestLatencyInSamples() const noexcept;

    /** Message thread: the cabinet plays the file's response from the next block on that has it,
        read now or on the loader's thread; sampleRate is the rate for the unit response of a file
        that cannot be read.
    */
    void loadImpulseResponse (const juce::File& file, double rateForUnitResponse, bool readNow);
    /** Message thread: the built-in cabinet plays; a read under way is dropped. */
    void useBuiltInCabinet();
    bool isImpulseResponseLoaded() const noexcept { return irLoaded.load(); }
    const ImpulseResponseLoader& getImpulseResponseLoader() const noexcept { return impulseResponseLoader; }
    /** Message thread, audio stopped and prepared: a response read since the last block is
        installed now, so that the first block plays it without a fade.
    */
    void installReadImpulseResponse();

    /** Peak magnitude of output channels 0 and 1 over the last processed block, linear. */
    std::atomic<float> outputLevelLeft { 0.0f }, outputLevelRight { 0.0f };

    /** Knobs and switches bound to MIDI controllers, program changes and footswitch actions. */
    MidiControl midiControl;

    /** Hears the input before the amplifier; while on, and muting, the output is silent. */
    Tuner tuner;

    /** The input's peak and clip flag, before the amplifier and its "input" trim. */
    InputLevel inputLevel;

private:
    // Reads the knobs, sets the drive and master gains and the tone stack from them, and
    // answers the settings of the other stages.
    ParameterMapping::Settings updateParameters() noexcept;

    // Runs first, before the power switch, so that no host can push a non-finite sample through.
    static void sanitiseInput (juce::AudioBuffer<float>& buffer, int numInputChannels) noexcept;

    // The signal path after the power switch, and the steps it takes in turn.
    void amplify (juce::AudioBuffer<float>& buffer, int numInputChannels, int numOutputChannels, const ParameterMapping::Settings& settings) noexcept;
    void processDriveSection (juce::dsp::AudioBlock<float>& block) noexcept;
    template <typename Oversampler>
    void processDriveSectionWith (Oversampler& oversampler, juce::dsp::AudioBlock<float>& block) noexcept;
    void processCabinet (juce::dsp::AudioBlock<float>& block) noexcept;
    void runCabinet (bool convolve, juce::dsp::AudioBlock<float>& block) noexcept;
    static void applyOutputTrim (juce::AudioBuffer<float>& buffer, float trim) noexcept;
    void publishOutputLevels (const juce::AudioBuffer<float>& buffer, int numOutputChannels) noexcept;

    const ParameterMapping::Reader knobs;
    double sampleRate = 0.0;
    juce::dsp::ProcessSpec hostSpec { 0.0, 0, 0 };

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
    CabinetVoicing cabChain;

    // Audio thread: the cabinet that plays, and the crossfade to it when irLoaded switches; the
    // first block after prepare takes the cabinet chosen without a fade.
    bool convolutionPlays = false, cabinetStarted = false;
    juce::LinearSmoothedValue<float> cabinetFade;
    juce::AudioBuffer<float> cabinetScratch;
    ToneStack toneStack;
    juce::dsp::Gain<float> masterGain;

    // Lets tests measure, and the benchmark time, the steps above one by one.
    friend class ProcessorStageProbe;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Amplifier)
};

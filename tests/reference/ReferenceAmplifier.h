#pragma once

#include "engine/ParameterMapping.h"

#include <juce_dsp/juce_dsp.h>

/** The amplifier's signal path as it was built from the framework's own DSP objects before the
    engine got its faster stand-ins: the oracle the engine must match bit for bit. It reads the
    knobs from an engine's parameter tree and maps them as the engine does, so both run with the
    very same settings; the gate and the sag, which never had framework stand-ins, are the engine's.
*/
class ReferenceAmplifier
{
public:
    explicit ReferenceAmplifier (const AmplifierParameters& parametersToRead);

    /** Like prepareToPlay; an impulse response loaded before is in use from the first sample. */
    void prepare (double sampleRate, int samplesPerBlock, int numChannels);
    void loadImpulseResponse (const juce::File& file);

    /** Like processBlock with as many input as output channels. */
    void process (juce::AudioBuffer<float>& buffer);

    // The steps of process, one by one, in the order it runs them, for the benchmark to time.
    void updateParameters();
    void applyNoiseGate (juce::AudioBuffer<float>& buffer) noexcept;
    void applySag (juce::AudioBuffer<float>& buffer) noexcept;
    juce::dsp::AudioBlock<float> upsample (juce::dsp::AudioBlock<float>& block) noexcept;
    void runAmpChain (juce::dsp::AudioBlock<float>& upBlock) noexcept;
    void downsample (juce::dsp::AudioBlock<float>& block) noexcept;
    void processCabinet (juce::dsp::AudioBlock<float>& block) noexcept;
    void processToneStack (juce::AudioBuffer<float>& buffer) noexcept;
    void applyOutputTrim (juce::AudioBuffer<float>& buffer) noexcept;
    void applyMasterGain (juce::dsp::AudioBlock<float>& block) noexcept;

private:
    using SvFilter = juce::dsp::StateVariableTPTFilter<float>;
    using PeakFilter = juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>, juce::dsp::IIR::Coefficients<float>>;
    using Shaper = juce::dsp::WaveShaper<float, float (*) (float)>;

    const ParameterMapping::Reader knobs;
    ParameterMapping::Settings settings {};
    double sampleRate = 0.0;

    std::unique_ptr<juce::dsp::Oversampling<float>> oversampling;
    juce::dsp::ProcessorChain<juce::dsp::Gain<float>, SvFilter, Shaper, SvFilter, Shaper, SvFilter, Shaper> ampChain;
    juce::dsp::Convolution convolution;
    juce::dsp::Gain<float> masterGain;
    NoiseGate noiseGate;
    Sag sag;
    juce::IIRFilter bassFilterLeft, bassFilterRight;
    juce::IIRFilter midFilterLeft, midFilterRight;
    juce::IIRFilter trebleFilterLeft, trebleFilterRight;
    juce::IIRFilter presenceFilterLeft, presenceFilterRight;
    juce::dsp::ProcessorChain<SvFilter, PeakFilter, PeakFilter, PeakFilter, PeakFilter, SvFilter, SvFilter> cabChain;
    bool irLoaded = false;
};

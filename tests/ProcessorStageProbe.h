/*
 * Gives tests direct access to the stages inside a processor's amplifier: gains, tone-filter
 * coefficients, envelopes, the loaded impulse response and the oversamplers. It can also run each
 * stage of the signal chain on its own. The probe holds references to both the processor and its
 * amplifier, so it must not outlive the processor. Each step reads the current knob settings
 * afresh through settings(), so knobs changed between calls take effect on the next step.
 */
#pragma once

#include "plugin/VirtualAmplifierProcessor.h"

/** Reaches into a processor's signal path, for tests that measure one stage at a time and for
    the benchmark that times the stages separately.
*/
class ProcessorStageProbe
{
public:
    enum class Band
    {
        bass,
        mid,
        treble,
        presence
    };

    explicit ProcessorStageProbe (VirtualAmplifierProcessor& processorToProbe) noexcept
        : processor (processorToProbe), amplifier (processorToProbe.amplifier) {}

    float driveGainDecibels() const noexcept { return amplifier.ampChain.driveGain().getGainDecibels(); }
    float masterGainDecibels() const noexcept { return amplifier.masterGain.getGainDecibels(); }

    juce::IIRCoefficients toneCoefficients (Band band, bool rightChannel) const noexcept
    {
        // The first index is the channel. Band's enumerator order is the index into each channel's
        // filters, so reordering Band changes which filter is read.
        return amplifier.toneStack.filters[rightChannel ? 1 : 0][(size_t) band].getCoefficients();
    }

    float gateGain() const noexcept { return amplifier.noiseGate.gain; }
    float gateEnvelope() const noexcept { return amplifier.noiseGate.envelope; }
    float sagEnvelope() const noexcept { return amplifier.sag.envelope; }
    void setGateEnvelope (float value) noexcept { amplifier.noiseGate.envelope = value; }
    bool irLoaded() const noexcept { return amplifier.irLoaded.load(); }
    int impulseResponseLength() const noexcept { return amplifier.convolution.getCurrentIRSize(); }
    const HalfBandOversampler* oversampler() const noexcept { return amplifier.oversampling.get(); }

    /** Up and down through the oversampler of the processor's current choice, nothing between. */
    void throughChosenOversampler (juce::dsp::AudioBlock<float>& block) noexcept
    {
        // Any mode other than lowLatency goes through the main oversampler.
        if (amplifier.getOversamplingMode() == OversamplingChoice::Mode::lowLatency)
            upAndDown (*amplifier.lowLatencyOversampling, block);
        else
            upAndDown (*amplifier.oversampling, block);
    }

    // The steps of processBlock, one by one, in the order it runs them, named as the reference
    // chain's; each takes the settings of the knobs as they are.
    void updateParameters() { amplifier.updateParameters(); }
    void amplify (juce::AudioBuffer<float>& buffer) noexcept { amplifier.amplify (buffer, processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels(), settings()); }
    void applyNoiseGate (juce::AudioBuffer<float>& buffer) noexcept { amplifier.noiseGate.process (buffer, processor.getTotalNumInputChannels(), settings().gate); }
    // Sag is driven by the noise gate's envelope, so its result depends on applyNoiseGate having
    // run on the block first.
    void applySag (juce::AudioBuffer<float>& buffer) noexcept { amplifier.sag.process (buffer, amplifier.noiseGate.getEnvelope(), settings().sag); }
    // upsample and downsample always use the main oversampler, whatever mode is chosen, unlike
    // throughChosenOversampler.
    juce::dsp::AudioBlock<float> upsample (juce::dsp::AudioBlock<float>& block) noexcept { return amplifier.oversampling->processSamplesUp (block); }
    void runAmpChain (juce::dsp::AudioBlock<float>& upBlock) noexcept { amplifier.ampChain.process (upBlock); }
    void downsample (juce::dsp::AudioBlock<float>& block) noexcept { amplifier.oversampling->processSamplesDown (block); }
    void processCabinet (juce::dsp::AudioBlock<float>& block) noexcept { amplifier.processCabinet (block); }
    void processToneStack (juce::AudioBuffer<float>& buffer) noexcept { amplifier.toneStack.process (buffer, processor.getTotalNumInputChannels()); }
    void applyOutputTrim (juce::AudioBuffer<float>& buffer) noexcept { amplifier.applyOutputTrim (buffer, settings().outputTrim); }
    void applyMasterGain (juce::dsp::AudioBlock<float>& block) noexcept { amplifier.masterGain.process (juce::dsp::ProcessContextReplacing<float> (block)); }

private:
    template <typename Oversampler>
    static void upAndDown (Oversampler& oversampler, juce::dsp::AudioBlock<float>& block) noexcept
    {
        oversampler.processSamplesUp (block);
        oversampler.processSamplesDown (block);
    }

    // Maps the knob values read at that moment with the amplifier's sample rate, so each call
    // reflects both the current knobs and the current sample rate.
    ParameterMapping::Settings settings() const noexcept { return ParameterMapping::map (amplifier.knobs.read(), amplifier.getSampleRate()); }

    // Both are references taken at construction, and the amplifier reference is the processor's
    // own member.
    VirtualAmplifierProcessor& processor;
    Amplifier& amplifier;
};

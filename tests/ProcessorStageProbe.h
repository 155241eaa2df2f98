#pragma once

#include "engine/VirtualAmplifierProcessor.h"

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
        : processor (processorToProbe) {}

    float driveGainDecibels() const noexcept { return processor.ampChain.driveGain().getGainDecibels(); }
    float masterGainDecibels() const noexcept { return processor.masterGain.getGainDecibels(); }

    juce::IIRCoefficients toneCoefficients (Band band, bool rightChannel) const noexcept
    {
        return processor.toneStack.filters[rightChannel ? 1 : 0][(size_t) band].getCoefficients();
    }

    float gateGain() const noexcept { return processor.noiseGate.gain; }
    float gateEnvelope() const noexcept { return processor.noiseGate.envelope; }
    float sagEnvelope() const noexcept { return processor.sag.envelope; }
    void setGateEnvelope (float value) noexcept { processor.noiseGate.envelope = value; }
    bool irLoaded() const noexcept { return processor.irLoaded.load(); }
    int impulseResponseLength() const noexcept { return processor.convolution.getCurrentIRSize(); }
    const HalfBandOversampler* oversampler() const noexcept { return processor.oversampling.get(); }

    /** Up and down through the oversampler of the processor's current choice, nothing between. */
    void throughChosenOversampler (juce::dsp::AudioBlock<float>& block) noexcept
    {
        if (processor.getOversamplingMode() == OversamplingChoice::Mode::lowLatency)
            upAndDown (*processor.lowLatencyOversampling, block);
        else
            upAndDown (*processor.oversampling, block);
    }

    // The steps of processBlock, one by one, in the order it runs them, named as the reference
    // chain's; each takes the settings of the knobs as they are.
    void updateParameters() { processor.updateParameters(); }
    void amplify (juce::AudioBuffer<float>& buffer) noexcept { processor.amplify (buffer, settings()); }
    void applyNoiseGate (juce::AudioBuffer<float>& buffer) noexcept { processor.noiseGate.process (buffer, processor.getTotalNumInputChannels(), settings().gate); }
    void applySag (juce::AudioBuffer<float>& buffer) noexcept { processor.sag.process (buffer, processor.noiseGate.getEnvelope(), settings().sag); }
    juce::dsp::AudioBlock<float> upsample (juce::dsp::AudioBlock<float>& block) noexcept { return processor.oversampling->processSamplesUp (block); }
    void runAmpChain (juce::dsp::AudioBlock<float>& upBlock) noexcept { processor.ampChain.process (upBlock); }
    void downsample (juce::dsp::AudioBlock<float>& block) noexcept { processor.oversampling->processSamplesDown (block); }
    void processCabinet (juce::dsp::AudioBlock<float>& block) noexcept { processor.processCabinet (block); }
    void processToneStack (juce::AudioBuffer<float>& buffer) noexcept { processor.toneStack.process (buffer, processor.getTotalNumInputChannels()); }
    void applyOutputTrim (juce::AudioBuffer<float>& buffer) noexcept { processor.applyOutputTrim (buffer, settings().outputTrim); }
    void applyMasterGain (juce::dsp::AudioBlock<float>& block) noexcept { processor.masterGain.process (juce::dsp::ProcessContextReplacing<float> (block)); }

private:
    template <typename Oversampler>
    static void upAndDown (Oversampler& oversampler, juce::dsp::AudioBlock<float>& block) noexcept
    {
        oversampler.processSamplesUp (block);
        oversampler.processSamplesDown (block);
    }

    ParameterMapping::Settings settings() const noexcept { return ParameterMapping::map (processor.knobs.read(), processor.getSampleRate()); }

    VirtualAmplifierProcessor& processor;
};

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
        return toneFilter (band, rightChannel).getCoefficients();
    }

    float gateGain() const noexcept { return processor.gateGain; }
    float gateEnvelope() const noexcept { return processor.gateEnvelope; }
    float sagEnvelope() const noexcept { return processor.sagEnvelope; }
    void setGateEnvelope (float value) noexcept { processor.gateEnvelope = value; }
    bool irLoaded() const noexcept { return processor.irLoaded.load(); }
    int impulseResponseLength() const noexcept { return processor.convolution.getCurrentIRSize(); }
    const HalfBandOversampler* oversampler() const noexcept { return processor.oversampling.get(); }

    // The steps of processBlock, one by one, in the order it runs them.
    void update() { processor.updateParameters(); }
    void gate (juce::AudioBuffer<float>& buffer) noexcept { processor.applyNoiseGate (buffer, processor.getTotalNumInputChannels()); }
    void sag (juce::AudioBuffer<float>& buffer) noexcept { processor.applySag (buffer); }
    void drive (juce::dsp::AudioBlock<float>& block) noexcept { processor.processDriveSection (block); }
    juce::dsp::AudioBlock<float> upsample (juce::dsp::AudioBlock<float>& block) noexcept { return processor.oversampling->processSamplesUp (block); }
    void ampChain (juce::dsp::AudioBlock<float>& upBlock) noexcept { processor.ampChain.process (upBlock); }
    void downsample (juce::dsp::AudioBlock<float>& block) noexcept { processor.oversampling->processSamplesDown (block); }
    void cabinet (juce::dsp::AudioBlock<float>& block) noexcept { processor.processCabinet (block); }
    void toneStack (juce::AudioBuffer<float>& buffer) noexcept { processor.processToneStack (buffer, processor.getTotalNumInputChannels()); }
    void trim (juce::AudioBuffer<float>& buffer) noexcept { processor.applyOutputTrim (buffer); }
    void master (juce::dsp::AudioBlock<float>& block) noexcept { processor.masterGain.process (juce::dsp::ProcessContextReplacing<float> (block)); }
    void publish (const juce::AudioBuffer<float>& buffer) noexcept { processor.publishOutputLevels (buffer, processor.getTotalNumOutputChannels()); }

private:
    const juce::IIRFilter& toneFilter (Band band, bool right) const noexcept
    {
        switch (band)
        {
            case Band::bass:
                return right ? processor.bassFilterRight : processor.bassFilterLeft;
            case Band::mid:
                return right ? processor.midFilterRight : processor.midFilterLeft;
            case Band::treble:
                return right ? processor.trebleFilterRight : processor.trebleFilterLeft;
            case Band::presence:
                break;
        }

        return right ? processor.presenceFilterRight : processor.presenceFilterLeft;
    }

    VirtualAmplifierProcessor& processor;
};

#include "ReferenceAmplifier.h"

#include "ReferenceShapers.h"

#include <cmath>

namespace
{
    double belowNyquist (double frequency, double sampleRate) noexcept
    {
        return juce::jmin (frequency, sampleRate * 0.45);
    }
}

ReferenceAmplifier::ReferenceAmplifier (const juce::AudioProcessorValueTreeState& parametersToRead)
    : parameters (parametersToRead)
{
    ampChain.get<2>().functionToUse = ReferenceShapers::biasedTanh;
    ampChain.get<4>().functionToUse = ReferenceShapers::exponentialSoftClip;
    ampChain.get<6>().functionToUse = ReferenceShapers::asymmetricTanh;
}

float ReferenceAmplifier::read (juce::StringRef id) const noexcept
{
    return parameters.getRawParameterValue (id)->load();
}

void ReferenceAmplifier::prepare (double rate, int samplesPerBlock, int numChannels)
{
    sampleRate = rate;
    oversampling = std::make_unique<juce::dsp::Oversampling<float>> ((size_t) numChannels, 2, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, false);
    oversampling->initProcessing ((size_t) samplesPerBlock);

    const auto factor = oversampling->getOversamplingFactor();
    const juce::dsp::ProcessSpec oversampledSpec { rate * (double) factor, (juce::uint32) samplesPerBlock * (juce::uint32) factor, (juce::uint32) numChannels };
    const juce::dsp::ProcessSpec hostSpec { rate, (juce::uint32) samplesPerBlock, (juce::uint32) numChannels };

    ampChain.prepare (oversampledSpec);
    convolution.prepare (hostSpec);
    masterGain.prepare (hostSpec);

    const auto oversampledRate = oversampledSpec.sampleRate;
    ampChain.get<1>().setType (juce::dsp::StateVariableTPTFilterType::highpass);
    ampChain.get<1>().setCutoffFrequency ((float) belowNyquist (720.0, oversampledRate));
    ampChain.get<1>().setResonance (0.707f);
    ampChain.get<3>().setType (juce::dsp::StateVariableTPTFilterType::lowpass);
    ampChain.get<3>().setCutoffFrequency ((float) belowNyquist (6500.0, oversampledRate));
    ampChain.get<5>().setType (juce::dsp::StateVariableTPTFilterType::lowpass);
    ampChain.get<5>().setCutoffFrequency ((float) belowNyquist (12000.0, oversampledRate));

    cabChain.prepare (hostSpec);
    cabChain.get<0>().setType (juce::dsp::StateVariableTPTFilterType::highpass);
    cabChain.get<0>().setCutoffFrequency ((float) belowNyquist (55.0, rate));

    const auto makePeak = [rate] (double frequency, float gainDb) {
        return juce::dsp::IIR::Coefficients<float>::makePeakFilter (rate, (float) belowNyquist (frequency, rate), 0.707f, juce::Decibels::decibelsToGain (gainDb));
    };
    *cabChain.get<1>().state = *makePeak (90.0, 10.0f);
    *cabChain.get<2>().state = *makePeak (150.0, 6.5f);
    *cabChain.get<3>().state = *makePeak (350.0, 8.0f);
    *cabChain.get<4>().state = *makePeak (2500.0, 4.0f);

    for (auto* topCut : { &cabChain.get<5>(), &cabChain.get<6>() })
    {
        topCut->setType (juce::dsp::StateVariableTPTFilterType::lowpass);
        topCut->setCutoffFrequency ((float) belowNyquist (5000.0, rate));
    }

    updateParameters();
}

void ReferenceAmplifier::loadImpulseResponse (const juce::File& file)
{
    convolution.loadImpulseResponse (file, juce::dsp::Convolution::Stereo::yes, juce::dsp::Convolution::Trim::yes, 0, juce::dsp::Convolution::Normalise::yes);
    irLoaded = true;
}

void ReferenceAmplifier::updateParameters()
{
    const auto fs = sampleRate;
    const auto drive = read ("drive");
    const auto clean = read ("clean") > 0.5f;
    const auto input = read ("input");
    const auto master = read ("master");
    const auto bass = read ("bass");
    const auto mid = read ("mid");
    const auto treble = read ("treble");
    const auto presence = read ("presence");

    float driveDb = drive * 6.175699f;
    if (clean)
        driveDb = driveDb - 35.0f;
    driveDb = driveDb + input * 0.75f;
    ampChain.get<0>().setGainDecibels (driveDb);

    const float masterDb = ((master + 48.0f) * 0.55f - 48.0f) + 0.82785f;
    masterGain.setGainDecibels (masterDb);

    const float bassScaled = (bass - 5.0f) * 0.55f + 5.0f;
    const float bassGain = std::pow (10.0f, (bassScaled - 5.0f) * 0.08f * 3.0f);
    const auto bassCoefficients = juce::IIRCoefficients::makeLowShelf (fs, belowNyquist (bass * 4.0f + 120.0f, fs), 0.707, bassGain);

    const float midScaled = (mid - 5.0f) * 0.55f + 5.0f;
    const float midGain = std::pow (10.0f, (midScaled - 5.0f) * 0.1f * 1.5f) * (1.0f - bassScaled * 0.02f);
    const auto midCoefficients = juce::IIRCoefficients::makePeakFilter (fs, belowNyquist (650.0f - bass * 10.0f, fs), 0.5, midGain);

    const float trebleGain = std::pow (10.0f, (treble - 5.0f) * 0.08f * 2.0f);
    const auto trebleCoefficients = juce::IIRCoefficients::makeHighShelf (fs, belowNyquist (treble * 15.0f + 2200.0f, fs), 0.6, trebleGain);

    bassFilterLeft.setCoefficients (bassCoefficients);
    bassFilterRight.setCoefficients (bassCoefficients);
    midFilterLeft.setCoefficients (midCoefficients);
    midFilterRight.setCoefficients (midCoefficients);
    trebleFilterLeft.setCoefficients (trebleCoefficients);
    trebleFilterRight.setCoefficients (trebleCoefficients);

    const float presenceGain = std::pow (10.0f, (presence - 5.0f) * 0.08f * 2.5f);
    const auto presenceCoefficients = juce::IIRCoefficients::makeHighShelf (fs, belowNyquist (5000.0, fs), 0.6, presenceGain);
    presenceFilterLeft.setCoefficients (presenceCoefficients);
    presenceFilterRight.setCoefficients (presenceCoefficients);
}

void ReferenceAmplifier::process (juce::AudioBuffer<float>& buffer)
{
    juce::ScopedNoDenormals noDenormals;
    updateParameters();

    if (! (read ("power") > 0.5f))
        return;

    applyNoiseGate (buffer);
    applySag (buffer);

    juce::dsp::AudioBlock<float> block (buffer);

    if (buffer.getNumSamples() > 0)
    {
        auto upBlock = upsample (block);
        runAmpChain (upBlock);
        downsample (block);
        processCabinet (block);
    }

    processToneStack (buffer);
    applyOutputTrim (buffer);

    if (buffer.getNumSamples() > 0)
        applyMasterGain (block);
}

juce::dsp::AudioBlock<float> ReferenceAmplifier::upsample (juce::dsp::AudioBlock<float>& block) noexcept
{
    return oversampling->processSamplesUp (block);
}

void ReferenceAmplifier::runAmpChain (juce::dsp::AudioBlock<float>& upBlock) noexcept
{
    ampChain.process (juce::dsp::ProcessContextReplacing<float> (upBlock));
}

void ReferenceAmplifier::downsample (juce::dsp::AudioBlock<float>& block) noexcept
{
    oversampling->processSamplesDown (block);
}

void ReferenceAmplifier::processCabinet (juce::dsp::AudioBlock<float>& block) noexcept
{
    const juce::dsp::ProcessContextReplacing<float> context (block);

    if (irLoaded)
        convolution.process (context);
    else
        cabChain.process (context);
}

void ReferenceAmplifier::applyMasterGain (juce::dsp::AudioBlock<float>& block) noexcept
{
    masterGain.process (juce::dsp::ProcessContextReplacing<float> (block));
}

void ReferenceAmplifier::applyNoiseGate (juce::AudioBuffer<float>& buffer) noexcept
{
    const auto fs = (float) sampleRate;
    const float gateDb = (read ("gate") + 100.0f) * 0.4f - 100.0f;
    const float threshold = juce::Decibels::decibelsToGain (gateDb);
    const float attack = 1.0f - std::exp (-1.0f / (fs * 0.005f));
    const float release = 1.0f - std::exp (-1.0f / (fs * 0.15f));
    auto* const* channels = buffer.getArrayOfWritePointers();

    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        float peak = 0.0f;
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            peak = juce::jmax (peak, std::abs (channels[c][i]));

        gateEnvelope += (peak - gateEnvelope) * (peak > gateEnvelope ? attack : release);
        const float target = gateEnvelope > threshold ? 1.0f : 0.0f;
        gateGain += (target - gateGain) * (target > gateGain ? attack : release);

        for (int c = 0; c < buffer.getNumChannels(); ++c)
            channels[c][i] *= gateGain;
    }
}

void ReferenceAmplifier::applySag (juce::AudioBuffer<float>& buffer) noexcept
{
    const auto fs = (float) sampleRate;

    if (gateEnvelope > 0.01f)
        sagEnvelope += (1.0f - std::exp (-1.0f / (fs * 0.01f))) * (gateEnvelope - sagEnvelope);
    else
        sagEnvelope += (1.0f - std::exp (-1.0f / (fs * 0.05f))) * (0.0f - sagEnvelope);

    const float sagGain = 1.0f - juce::jmin (0.3f, sagEnvelope * 0.5f);

    for (int c = 0; c < buffer.getNumChannels(); ++c)
        buffer.applyGain (c, 0, buffer.getNumSamples(), sagGain);
}

void ReferenceAmplifier::processToneStack (juce::AudioBuffer<float>& buffer) noexcept
{
    juce::IIRFilter* const bands[2][4] = {
        { &bassFilterLeft, &midFilterLeft, &trebleFilterLeft, &presenceFilterLeft },
        { &bassFilterRight, &midFilterRight, &trebleFilterRight, &presenceFilterRight },
    };

    for (int channel = 0; channel < juce::jmin (buffer.getNumChannels(), 2); ++channel)
        for (auto* filter : bands[channel])
            filter->processSamples (buffer.getWritePointer (channel), buffer.getNumSamples());
}

void ReferenceAmplifier::applyOutputTrim (juce::AudioBuffer<float>& buffer) noexcept
{
    const auto drive = read ("drive");
    const auto clean = read ("clean") > 0.5f;

    float trimDb = drive * -1.53f;
    if (clean)
        trimDb = trimDb + 20.0f;
    trimDb = trimDb - 2.0f;

    float trim = juce::Decibels::decibelsToGain (trimDb);
    if (clean)
        trim *= 0.9f;

    for (int c = 0; c < buffer.getNumChannels(); ++c)
        buffer.applyGain (c, 0, buffer.getNumSamples(), trim);
}

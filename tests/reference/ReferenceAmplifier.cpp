/*
 * Runs the amplifier's signal path on the framework's own DSP objects and reads the knob values
 * through the parameter mapping on every block. prepare must run before process, because it
 * creates the oversampler and sets the filter cutoffs and peaks. process then runs these steps in
 * order: the gate and the sag at the host rate, then upsampling and the drive chain at the
 * oversampled rate, then downsampling. After that come the cabinet, the tone stack, the output
 * trim and the master gain. The cabinet is either the loaded impulse response or the filter
 * voicing chain, never both.
 */
#include "ReferenceAmplifier.h"

#include "FrameworkFlush.h"
#include "ReferenceShapers.h"
#include "engine/dsp/BelowNyquist.h"
#include "engine/dsp/CabinetVoicing.h"
#include "engine/dsp/DriveChain.h"

ReferenceAmplifier::ReferenceAmplifier (const AmplifierParameters& parametersToRead)
    : knobs (parametersToRead)
{
    // The shapers fill chain slots 2, 4 and 6, between the input gain and the state-variable
    // filters, and prepare never sets them again.
    ampChain.get<2>().functionToUse = ReferenceShapers::biasedTanh;
    ampChain.get<4>().functionToUse = ReferenceShapers::exponentialSoftClip;
    ampChain.get<6>().functionToUse = ReferenceShapers::asymmetricTanh;
}

void ReferenceAmplifier::prepare (double rate, int samplesPerBlock, int numChannels)
{
    sampleRate = rate;
    // The second argument counts 2x stages, so the factor is 2^2 = 4. A 48 kHz host with
    // 512-sample blocks thus gives the drive chain 192 kHz and 2048 samples.
    oversampling = std::make_unique<juce::dsp::Oversampling<float>> ((size_t) numChannels, 2, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, false);
    oversampling->initProcessing ((size_t) samplesPerBlock);

    const auto factor = oversampling->getOversamplingFactor();
    // Only the drive chain runs inside the oversampled block, so only its spec scales the rate and
    // block size by the factor.
    const juce::dsp::ProcessSpec oversampledSpec { rate * (double) factor, (juce::uint32) samplesPerBlock * (juce::uint32) factor, (juce::uint32) numChannels };
    const juce::dsp::ProcessSpec hostSpec { rate, (juce::uint32) samplesPerBlock, (juce::uint32) numChannels };

    ampChain.prepare (oversampledSpec);
    convolution.prepare (hostSpec);
    masterGain.prepare (hostSpec);

    const auto oversampledRate = oversampledSpec.sampleRate;
    ampChain.get<1>().setType (juce::dsp::StateVariableTPTFilterType::highpass);
    // The drive chain's cutoffs are clamped against the oversampled rate, because the chain runs
    // at that rate.
    ampChain.get<1>().setCutoffFrequency ((float) belowNyquist (DriveChain::inputHighPassHz, oversampledRate));
    ampChain.get<1>().setResonance (DriveChain::inputHighPassResonance);
    ampChain.get<3>().setType (juce::dsp::StateVariableTPTFilterType::lowpass);
    ampChain.get<3>().setCutoffFrequency ((float) belowNyquist (DriveChain::firstLowPassHz, oversampledRate));
    ampChain.get<5>().setType (juce::dsp::StateVariableTPTFilterType::lowpass);
    ampChain.get<5>().setCutoffFrequency ((float) belowNyquist (DriveChain::secondLowPassHz, oversampledRate));

    cabChain.prepare (hostSpec);
    cabChain.get<0>().setType (juce::dsp::StateVariableTPTFilterType::highpass);
    cabChain.get<0>().setCutoffFrequency ((float) belowNyquist (CabinetVoicing::lowCutHz, rate));

    // The cabinet runs after downsampling, so its peaks are designed and clamped at the host rate.
    const auto makePeak = [rate] (size_t index) {
        const auto& peak = CabinetVoicing::peaks[index];
        return juce::dsp::IIR::Coefficients<float>::makePeakFilter (rate, (float) belowNyquist (peak.frequency, rate), CabinetVoicing::peakQ, juce::Decibels::decibelsToGain (peak.gainDb));
    };
    *cabChain.get<1>().state = *makePeak (0);
    *cabChain.get<2>().state = *makePeak (1);
    *cabChain.get<3>().state = *makePeak (2);
    *cabChain.get<4>().state = *makePeak (3);

    // The two lowpass stages share one cutoff and run in series, which steepens the top cut.
    for (auto* topCut : { &cabChain.get<5>(), &cabChain.get<6>() })
    {
        topCut->setType (juce::dsp::StateVariableTPTFilterType::lowpass);
        topCut->setCutoffFrequency ((float) belowNyquist (CabinetVoicing::topCutHz, rate));
    }

    // Sets the drive gain, the master gain and the tone-stack coefficients before the first block.
    updateParameters();
}

void ReferenceAmplifier::loadImpulseResponse (const juce::File& file)
{
    convolution.loadImpulseResponse (file, juce::dsp::Convolution::Stereo::yes, juce::dsp::Convolution::Trim::yes, 0, juce::dsp::Convolution::Normalise::yes);
    // From here on processCabinet uses the convolution instead of the voicing chain. Nothing in
    // this class sets the flag back.
    irLoaded = true;
}

void ReferenceAmplifier::updateParameters()
{
    // Re-derives every setting from the current knobs. The tone coefficients use sampleRate, which
    // stays 0 until prepare has run.
    settings = ParameterMapping::map (knobs.read(), sampleRate);
    ampChain.get<0>().setGainDecibels (settings.driveGainDb);
    masterGain.setGainDecibels (settings.masterGainDb);

    const auto& tone = settings.toneStack;
    const auto bassCoefficients = juce::IIRCoefficients::makeLowShelf (sampleRate, tone.bass.frequency, tone.bass.q, tone.bass.gain);
    const auto midCoefficients = juce::IIRCoefficients::makePeakFilter (sampleRate, tone.mid.frequency, tone.mid.q, tone.mid.gain);
    const auto trebleCoefficients = juce::IIRCoefficients::makeHighShelf (sampleRate, tone.treble.frequency, tone.treble.q, tone.treble.gain);
    const auto presenceCoefficients = juce::IIRCoefficients::makeHighShelf (sampleRate, tone.presence.frequency, tone.presence.q, tone.presence.gain);

    // Each channel has its own filter with its own state, so left and right share coefficients but
    // never history.
    bassFilterLeft.setCoefficients (bassCoefficients);
    bassFilterRight.setCoefficients (bassCoefficients);
    midFilterLeft.setCoefficients (midCoefficients);
    midFilterRight.setCoefficients (midCoefficients);
    trebleFilterLeft.setCoefficients (trebleCoefficients);
    trebleFilterRight.setCoefficients (trebleCoefficients);
    presenceFilterLeft.setCoefficients (presenceCoefficients);
    presenceFilterRight.setCoefficients (presenceCoefficients);
}

void ReferenceAmplifier::process (juce::AudioBuffer<float>& buffer)
{
    juce::ScopedNoDenormals noDenormals;
    updateParameters();

    // With the power off, the buffer leaves exactly as it came in.
    if (! settings.powerOn)
        return;

    applyNoiseGate (buffer);
    applySag (buffer);

    juce::dsp::AudioBlock<float> block (buffer);

    // An empty buffer skips the oversampler, the drive chain and the cabinet. The tone-stack and
    // trim loops simply do nothing on zero samples.
    if (buffer.getNumSamples() > 0)
    {
        auto upBlock = upsample (block);
        runAmpChain (upBlock);
        // Writes the downsampled result back into block, which wraps buffer, so the later
        // buffer-based steps see it.
        downsample (block);
        processCabinet (block);
    }

    processToneStack (buffer);
    applyOutputTrim (buffer);

    // The master gain is the last step, applied after the trim.
    if (buffer.getNumSamples() > 0)
        applyMasterGain (block);
}

juce::dsp::AudioBlock<float> ReferenceAmplifier::upsample (juce::dsp::AudioBlock<float>& block) noexcept
{
    // The returned block points into the oversampler's own buffer, and downsample reads from that
    // buffer.
    return oversampling->processSamplesUp (block);
}

void ReferenceAmplifier::runAmpChain (juce::dsp::AudioBlock<float>& upBlock) noexcept
{
    ampChain.process (juce::dsp::ProcessContextReplacing<float> (upBlock));
    FrameworkFlush::afterBlock (ampChain);
}

void ReferenceAmplifier::downsample (juce::dsp::AudioBlock<float>& block) noexcept
{
    oversampling->processSamplesDown (block);
}

void ReferenceAmplifier::processCabinet (juce::dsp::AudioBlock<float>& block) noexcept
{
    const juce::dsp::ProcessContextReplacing<float> context (block);

    // When a response is loaded, the voicing chain does not run at all and its state is left as it
    // was.
    if (irLoaded)
        convolution.process (context);
    else
    {
        cabChain.process (context);
        FrameworkFlush::afterBlock (cabChain);
    }
}

void ReferenceAmplifier::applyMasterGain (juce::dsp::AudioBlock<float>& block) noexcept
{
    masterGain.process (juce::dsp::ProcessContextReplacing<float> (block));
}

void ReferenceAmplifier::applyNoiseGate (juce::AudioBuffer<float>& buffer) noexcept
{
    noiseGate.process (buffer, buffer.getNumChannels(), settings.gate);
}

void ReferenceAmplifier::applySag (juce::AudioBuffer<float>& buffer) noexcept
{
    // The sag follows the gate's envelope, so applyNoiseGate must run first within the same block.
    sag.process (buffer, noiseGate.getEnvelope(), settings.sag);
}

void ReferenceAmplifier::processToneStack (juce::AudioBuffer<float>& buffer) noexcept
{
    juce::IIRFilter* const bands[2][4] = {
        { &bassFilterLeft, &midFilterLeft, &trebleFilterLeft, &presenceFilterLeft },
        { &bassFilterRight, &midFilterRight, &trebleFilterRight, &presenceFilterRight },
    };

    // Filters exist only for left and right. A mono buffer uses the left set alone, and any
    // channel beyond the second gets no tone stack.
    for (int channel = 0; channel < juce::jmin (buffer.getNumChannels(), 2); ++channel)
        for (auto* filter : bands[channel])
        {
            filter->processSamples (buffer.getWritePointer (channel), buffer.getNumSamples());
            FrameworkFlush::afterBlock (*filter);
        }
}

void ReferenceAmplifier::applyOutputTrim (juce::AudioBuffer<float>& buffer) noexcept
{
    // The trim is a linear factor from the settings and is applied to every channel, including any
    // beyond the second.
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        buffer.applyGain (c, 0, buffer.getNumSamples(), settings.outputTrim);
}

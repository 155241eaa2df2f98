/*
 * Runs the amplifier's signal path for the header's process(): prepare() sizes both oversamplers
 * and the drive chain at the oversampled rate, and sizes the cabinet, tone and gain stages at the
 * host rate; amplify() then runs gate, sag, oversampled drive, cabinet, tone stack, trim and
 * master gain in that order. The oversampling mode and the cabinet choice are atomics written from
 * other threads and read once per block on the audio thread. The audio thread keeps its own
 * copies, oversamplingInUse and convolutionPlays, to notice a switch. A cabinet switch crossfades
 * the two cabinets through cabinetScratch, while an oversampler switch resets the newly chosen
 * oversampler.
 */
#include "Amplifier.h"

#include <cmath>
#include <utility>

namespace
{
    // No interface delivers magnitudes above this (+24 dBFS): such samples, like NaN and infinities,
    // are damage and become silence, so every follower and filter history stays finite and the
    // amp sounds as after a dropout.
    constexpr float largestInputMagnitude = 16.0f;

    // As long as the convolution's own fade from one response to the next.
    constexpr double cabinetFadeSeconds = 0.05;
}

Amplifier::Amplifier (AmplifierParameters& parametersToPlay)
    : midiControl (parametersToPlay), knobs (parametersToPlay)
{
}

Amplifier::~Amplifier() { midiControl.stop(); }

void Amplifier::prepare (double newSampleRate, int samplesPerBlock, int numChannelsToProcess)
{
    const auto numChannels = (juce::uint32) numChannelsToProcess;
    sampleRate = newSampleRate;

    // Both oversamplers are made here, so a mode switch while audio runs allocates nothing.
    oversampling = std::make_unique<HalfBandOversampler> (numChannels, 2);
    oversampling->initProcessing ((size_t) samplesPerBlock);
    lowLatencyOversampling = std::make_unique<LowLatencyOversampler> (numChannels);
    lowLatencyOversampling->initProcessing ((size_t) samplesPerBlock);
    // ampChain is prepared once, for one oversampled rate, so both oversamplers must share the
    // factor.
    jassert (lowLatencyOversampling->getOversamplingFactor() == oversampling->getOversamplingFactor());
    // Matches the audio thread's copy to the mode, so the first block sees no switch and resets
    // nothing.
    oversamplingInUse = oversamplingMode.load();

    const auto factor = oversampling->getOversamplingFactor();
    // With a factor of 2, for example, 48 kHz and 128-sample blocks give the drive chain 96 kHz
    // and 256 samples.
    const juce::dsp::ProcessSpec oversampledSpec { sampleRate * (double) factor,
                                                   (juce::uint32) samplesPerBlock * (juce::uint32) factor,
                                                   numChannels };
    hostSpec = { sampleRate, (juce::uint32) samplesPerBlock, numChannels };

    ampChain.prepare (oversampledSpec);
    convolution.prepare (hostSpec);
    cabChain.prepare (hostSpec);
    cabinetScratch.setSize ((int) numChannels, samplesPerBlock);
    // At 48 kHz the 0.05 s fade lasts 2400 samples. Setting current and target to 1 leaves no fade
    // running.
    cabinetFade.reset (sampleRate, cabinetFadeSeconds);
    cabinetFade.setCurrentAndTargetValue (1.0f);
    // The next processCabinet() takes the chosen cabinet at once, with no fade from the previous
    // one.
    cabinetStarted = false;
    masterGain.prepare (hostSpec);
    tuner.prepare (sampleRate, samplesPerBlock);
    inputLevel.prepare (sampleRate);

    // sampleRate is now above 0, so the gains and the tone stack are set from the knobs.
    updateParameters();
}

float Amplifier::getLatencyInSamples (OversamplingChoice::Mode mode) const noexcept
{
    // Before prepare() neither oversampler exists, so the latency is 0.
    if (oversampling == nullptr)
        return 0.0f;

    return mode == OversamplingChoice::Mode::lowLatency ? lowLatencyOversampling->getLatencyInSamples() : oversampling->getLatencyInSamples();
}

float Amplifier::getLongestLatencyInSamples() const noexcept
{
    return juce::jmax (getLatencyInSamples (OversamplingChoice::Mode::linearPhase), getLatencyInSamples (OversamplingChoice::Mode::lowLatency));
}

bool Amplifier::setOversamplingMode (OversamplingChoice::Mode mode) noexcept
{
    // The mode is stored even when the call answers false. Setting lowLatency twice answers true
    // the first time and false the second.
    return oversamplingMode.exchange (mode) != mode && oversampling != nullptr;
}

ParameterMapping::Settings Amplifier::updateParameters() noexcept
{
    const auto fs = sampleRate;
    auto values = knobs.values();
    midiControl.playOver (values);
    const auto settings = ParameterMapping::map (ParameterMapping::knobs (values), fs);

    // Until the engine knows its rate, the gains stay at 0 and the tone stack passes the signal.
    if (fs > 0.0)
    {
        ampChain.driveGain().setGainDecibels (settings.driveGainDb);
        masterGain.setGainDecibels (settings.masterGainDb);
        toneStack.setSettings (settings.toneStack, fs);
    }

    return settings;
}

void Amplifier::amplify (juce::AudioBuffer<float>& buffer, int numInputChannels, int numOutputChannels, const ParameterMapping::Settings& settings) noexcept
{
    const auto n = buffer.getNumSamples();

    // The gate runs first because sag follows the gate's envelope.
    noiseGate.process (buffer, numInputChannels, settings.gate);
    sag.process (buffer, noiseGate.getEnvelope(), settings.sag);

    // The oversampler, chains, convolution and master gain were prepared for the output
    // channels; extra input channels of a wider input layout are not carried through them.
    const auto numProcessed = (size_t) juce::jmin (buffer.getNumChannels(), numOutputChannels);
    // With a stereo buffer and one output channel, only channel 0 goes through the drive, the
    // cabinet and the master gain.
    juce::dsp::AudioBlock<float> block = juce::dsp::AudioBlock<float> (buffer).getSubsetChannelBlock (0, numProcessed);

    // On an empty block the oversampler, chains, convolution and master gain are not run at all.
    if (n > 0)
    {
        processDriveSection (block);
        processCabinet (block);
    }

    toneStack.process (buffer, numInputChannels);
    applyOutputTrim (buffer, settings.outputTrim);

    if (n > 0)
        masterGain.process (juce::dsp::ProcessContextReplacing<float> (block));
}

void Amplifier::sanitiseInput (juce::AudioBuffer<float>& buffer, int numInputChannels) noexcept
{
    const auto n = buffer.getNumSamples();

    for (int c = 0; c < numInputChannels; ++c)
    {
        const auto* input = buffer.getReadPointer (c);

        // A branch-free scan that vectorises; the repair loop runs only for a damaged block.
        int damaged = 0;
        // A NaN fails the <= test, as does an infinity, so both count as damage. A sample of 17.0
        // becomes 0, while -16.0 stays.
        for (int i = 0; i < n; ++i)
            damaged |= ! (std::abs (input[i]) <= largestInputMagnitude);

        // An undamaged channel costs one pass only and is never written.
        if (damaged == 0)
            continue;

        auto* samples = buffer.getWritePointer (c);
        for (int i = 0; i < n; ++i)
            if (! (std::abs (samples[i]) <= largestInputMagnitude))
                samples[i] = 0.0f;
    }
}

template <typename Oversampler>
void Amplifier::processDriveSectionWith (Oversampler& oversampler, juce::dsp::AudioBlock<float>& block) noexcept
{
    auto upBlock = oversampler.processSamplesUp (block);
    ampChain.process (upBlock);
    oversampler.processSamplesDown (block);
}

void Amplifier::processDriveSection (juce::dsp::AudioBlock<float>& block) noexcept
{
    const auto mode = oversamplingMode.load (std::memory_order_relaxed);

    // The oversampler switched to still holds the sound of when it last ran; it starts afresh.
    if (mode != std::exchange (oversamplingInUse, mode))
    {
        if (mode == OversamplingChoice::Mode::lowLatency)
            lowLatencyOversampling->reset();
        else
            oversampling->reset();
    }

    if (mode == OversamplingChoice::Mode::lowLatency)
        processDriveSectionWith (*lowLatencyOversampling, block);
    else
        processDriveSectionWith (*oversampling, block);
}

void Amplifier::processCabinet (juce::dsp::AudioBlock<float>& block) noexcept
{
    const auto wanted = irLoaded.load();

    // This branch is taken only on the first block after prepare(), which plays the wanted cabinet
    // with no fade.
    if (! std::exchange (cabinetStarted, true))
    {
        convolutionPlays = wanted;
    }
    else if (wanted != convolutionPlays)
    {
        // A switch back during a fade turns it round where it stands.
        convolutionPlays = wanted;
        // The fade's value is the share of the cabinet that plays. If a fade from A to B stands at
        // 0.3 and B is switched back to A, A still holds 0.7 of the sound, so the new fade starts
        // at 0.7.
        cabinetFade.setCurrentAndTargetValue (cabinetFade.isSmoothing() ? 1.0f - cabinetFade.getCurrentValue() : 0.0f);
        cabinetFade.setTargetValue (1.0f);
    }

    if (! cabinetFade.isSmoothing())
    {
        runCabinet (convolutionPlays, block);
        return;
    }

    const auto numSamples = block.getNumSamples();
    // cabinetScratch was sized for the largest block, so it is cut to this block's channels and
    // length. Both cabinets get the same input.
    auto leaving = juce::dsp::AudioBlock<float> (cabinetScratch).getSubsetChannelBlock (0, block.getNumChannels()).getSubBlock (0, numSamples);
    leaving.copyFrom (block);
    runCabinet (! convolutionPlays, leaving);
    runCabinet (convolutionPlays, block);

    for (size_t i = 0; i < numSamples; ++i)
    {
        const auto share = cabinetFade.getNextValue();

        for (size_t channel = 0; channel < block.getNumChannels(); ++channel)
        {
            auto* samples = block.getChannelPointer (channel);
            const auto* old = leaving.getChannelPointer (channel);
            // The mix is linear: a share of 0 gives the leaving cabinet alone, and a share of 1
            // gives the playing one alone.
            samples[i] = old[i] + share * (samples[i] - old[i]);
        }
    }
}

void Amplifier::runCabinet (bool convolve, juce::dsp::AudioBlock<float>& block) noexcept
{
    if (convolve)
        convolution.process (juce::dsp::ProcessContextReplacing<float> (block));
    else
        cabChain.process (block);
}

void Amplifier::applyOutputTrim (juce::AudioBuffer<float>& buffer, float trim) noexcept
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        buffer.applyGain (c, 0, buffer.getNumSamples(), trim);
}

void Amplifier::publishOutputLevels (const juce::AudioBuffer<float>& buffer, int numOutputChannels) noexcept
{
    const auto n = buffer.getNumSamples();
    // With one output channel the right level repeats the left. With none, both levels are 0.
    const float levelLeft = numOutputChannels >= 1 ? buffer.getMagnitude (0, 0, n) : 0.0f;
    const float levelRight = numOutputChannels >= 2 ? buffer.getMagnitude (1, 0, n) : levelLeft;

    outputLevelLeft.store (levelLeft);
    outputLevelRight.store (levelRight);
}

void Amplifier::loadImpulseResponse (const juce::File& file, double rateForUnitResponse, bool readNow)
{
    if (readNow)
        impulseResponseLoader.loadNow (file, rateForUnitResponse);
    else
        impulseResponseLoader.loadInBackground (file, rateForUnitResponse);

    // The flag is set before a background read finishes. What the convolution holds until then is
    // up to the loader.
    irLoaded.store (true);
}

void Amplifier::useBuiltInCabinet()
{
    // A read still under way must not switch the convolution back on.
    impulseResponseLoader.cancel();
    irLoaded.store (false);
}

void Amplifier::installReadImpulseResponse()
{
    // hostSpec holds zeros until prepare(), so the convolution is prepared again only after
    // prepare() has run.
    if (isPrepared())
        convolution.prepare (hostSpec);
}

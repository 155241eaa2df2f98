#include "VirtualAmplifierProcessor.h"

#include "../panel/VirtualAmplifierEditor.h"
#include "SavedStateReader.h"

#include <cmath>
#include <limits>
#include <utility>

namespace
{
    // The saved session's name for the loaded impulse response's absolute path.
    const juce::Identifier impulseResponseProperty { "impulseResponse" };
    // Made once: making an identifier looks its text up in the framework's string pool, under a
    // lock, which a restore inside a host's lock should not do a hundred times.
    const juce::Identifier parameterType { "PARAM" }, idProperty { "id" }, valueProperty { "value" };

    // Long enough not to click, short enough to feel immediate.
    constexpr double bypassFadeSeconds = 0.01;

    // Filters are designed below Nyquist: at the rates the amplifier is built for this never
    // changes a frequency, while at very low rates it keeps every filter stable and finite.
    double belowNyquist (double frequency, double sampleRate) noexcept
    {
        return juce::jmin (frequency, sampleRate * 0.45);
    }

    // No interface delivers magnitudes above this (+24 dBFS): such samples, like NaN and infinities,
    // are damage and become silence, so every follower and filter history stays finite and the
    // amp sounds as after a dropout.
    constexpr float largestInputMagnitude = 16.0f;

    std::unique_ptr<juce::AudioParameterFloat> makeFloatParameter (const char* id, const char* name, float minimum, float maximum, float defaultValue)
    {
        return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 },
                                                            name,
                                                            juce::NormalisableRange<float> (minimum, maximum, 0.01f),
                                                            defaultValue);
    }
}

VirtualAmplifierProcessor::VirtualAmplifierProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "Parameters", createParameterLayout())
{
}

VirtualAmplifierProcessor::~VirtualAmplifierProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout VirtualAmplifierProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (makeFloatParameter ("input", "Input", -24.0f, 24.0f, 0.0f),
                makeFloatParameter ("drive", "Overdrive", 0.0f, 10.0f, 10.0f),
                makeFloatParameter ("bass", "Bass", 0.0f, 10.0f, 5.0f),
                makeFloatParameter ("mid", "Mid", 0.0f, 10.0f, 7.5f),
                makeFloatParameter ("treble", "Treble", 0.0f, 10.0f, 7.5f),
                makeFloatParameter ("presence", "Presence", 0.0f, 10.0f, 7.5f),
                makeFloatParameter ("master", "Master Volume", -48.0f, 0.0f, -4.8f),
                makeFloatParameter ("gate", "Gate", -100.0f, 0.0f, -50.0f),
                std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "power", 1 }, "Power", true),
                std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "clean", 1 }, "Clean", false));
    return layout;
}

const juce::String VirtualAmplifierProcessor::getName() const { return "Ferrant"; }

void VirtualAmplifierProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const auto numChannels = (juce::uint32) getTotalNumOutputChannels();

    oversampling = std::make_unique<HalfBandOversampler> (numChannels, 2);
    oversampling->initProcessing ((size_t) samplesPerBlock);

    const auto factor = oversampling->getOversamplingFactor();
    const juce::dsp::ProcessSpec oversampledSpec { sampleRate * (double) factor,
                                                   (juce::uint32) samplesPerBlock * (juce::uint32) factor,
                                                   numChannels };
    const juce::dsp::ProcessSpec hostSpec { sampleRate, (juce::uint32) samplesPerBlock, numChannels };

    ampChain.prepare (oversampledSpec);
    convolution.prepare (hostSpec);
    masterGain.prepare (hostSpec);

    const auto oversampledRate = oversampledSpec.sampleRate;
    auto& inputHighPass = ampChain.inputHighPass();
    inputHighPass.setCutoffFrequency ((float) belowNyquist (720.0, oversampledRate));
    inputHighPass.setResonance (0.707f);
    auto& firstLowPass = ampChain.firstLowPass();
    firstLowPass.setCutoffFrequency ((float) belowNyquist (6500.0, oversampledRate));
    auto& secondLowPass = ampChain.secondLowPass();
    secondLowPass.setCutoffFrequency ((float) belowNyquist (12000.0, oversampledRate));

    cabChain.prepare (hostSpec);

    auto& lowCut = cabChain.lowCut();
    lowCut.setCutoffFrequency ((float) belowNyquist (55.0, sampleRate));

    const auto makePeak = [sampleRate] (double frequency, float gainDb) {
        return juce::dsp::IIR::Coefficients<float>::makePeakFilter (sampleRate,
                                                                    (float) belowNyquist (frequency, sampleRate),
                                                                    0.707f,
                                                                    juce::Decibels::decibelsToGain (gainDb));
    };
    cabChain.setPeak (0, *makePeak (90.0, 10.0f));
    cabChain.setPeak (1, *makePeak (150.0, 6.5f));
    cabChain.setPeak (2, *makePeak (350.0, 8.0f));
    cabChain.setPeak (3, *makePeak (2500.0, 4.0f));

    for (auto* topCut : { &cabChain.firstTopCut(), &cabChain.secondTopCut() })
    {
        topCut->setCutoffFrequency ((float) belowNyquist (5000.0, sampleRate));
    }

    updateParameters();
    prepareForHost (sampleRate, samplesPerBlock);
    audioRunning.store (false);
}

void VirtualAmplifierProcessor::releaseResources() { audioRunning.store (false); }

float VirtualAmplifierProcessor::readParameter (juce::StringRef id) const noexcept
{
    return parameters.getRawParameterValue (id)->load();
}

VirtualAmplifierProcessor::ParameterValues::ParameterValues (const juce::AudioProcessorValueTreeState& state)
    : input (*state.getRawParameterValue ("input")),
      drive (*state.getRawParameterValue ("drive")),
      bass (*state.getRawParameterValue ("bass")),
      mid (*state.getRawParameterValue ("mid")),
      treble (*state.getRawParameterValue ("treble")),
      presence (*state.getRawParameterValue ("presence")),
      master (*state.getRawParameterValue ("master")),
      gate (*state.getRawParameterValue ("gate")),
      power (*state.getRawParameterValue ("power")),
      clean (*state.getRawParameterValue ("clean"))
{
}

void VirtualAmplifierProcessor::updateParameters()
{
    const auto fs = getSampleRate();

    if (! (fs > 0.0))
        return;

    const auto drive = values.drive.load();
    const auto clean = values.clean.load() > 0.5f;
    const auto input = values.input.load();
    const auto master = values.master.load();
    const auto bass = values.bass.load();
    const auto mid = values.mid.load();
    const auto treble = values.treble.load();
    const auto presence = values.presence.load();

    float driveDb = drive * 6.175699f;
    if (clean)
        driveDb = driveDb - 35.0f;
    driveDb = driveDb + input * 0.75f;
    ampChain.driveGain().setGainDecibels (driveDb);

    const float masterDb = ((master + 48.0f) * 0.55f - 48.0f) + 0.82785f;
    masterGain.setGainDecibels (masterDb);

    const std::array<float, 4> knobs { bass, mid, treble, presence };
    if (fs == toneDesignRate && knobs == toneDesignKnobs)
        return;

    toneDesignRate = fs;
    toneDesignKnobs = knobs;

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

void VirtualAmplifierProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto numIn = getTotalNumInputChannels();
    const auto numOut = getTotalNumOutputChannels();
    const auto n = buffer.getNumSamples();

    for (auto channel = numIn; channel < numOut; ++channel)
        buffer.clear (channel, 0, n);

    if (! audioRunning.load (std::memory_order_relaxed))
        audioRunning.store (true);

    sanitiseInput (buffer, juce::jmin (numIn, buffer.getNumChannels()));

    if (! holdBackInput (buffer, numIn))
        return;

    updateParameters();

    if (! (values.power.load() > 0.5f))
    {
        passHeldBackInput (buffer);
        return;
    }

    applyNoiseGate (buffer, numIn);
    applySag (buffer);

    // The oversampler, chains, convolution and master gain were prepared for the output
    // channels; extra input channels of a wider input layout are not carried through them.
    const auto numProcessed = (size_t) juce::jmin (buffer.getNumChannels(), numOut);
    juce::dsp::AudioBlock<float> block = juce::dsp::AudioBlock<float> (buffer).getSubsetChannelBlock (0, numProcessed);

    if (n > 0)
    {
        processDriveSection (block);
        processCabinet (block);
    }

    processToneStack (buffer, numIn);
    applyOutputTrim (buffer);

    if (n > 0)
        masterGain.process (juce::dsp::ProcessContextReplacing<float> (block));

    finishHostBlock (buffer, numIn, numOut);
    publishOutputLevels (buffer, numOut);
}

void VirtualAmplifierProcessor::sanitiseInput (juce::AudioBuffer<float>& buffer, int numInputChannels) noexcept
{
    const auto n = buffer.getNumSamples();

    for (int c = 0; c < numInputChannels; ++c)
    {
        const auto* input = buffer.getReadPointer (c);

        // A branch-free scan that vectorises; the repair loop runs only for a damaged block.
        int damaged = 0;
        for (int i = 0; i < n; ++i)
            damaged |= ! (std::abs (input[i]) <= largestInputMagnitude);

        if (damaged == 0)
            continue;

        auto* samples = buffer.getWritePointer (c);
        for (int i = 0; i < n; ++i)
            if (! (std::abs (samples[i]) <= largestInputMagnitude))
                samples[i] = 0.0f;
    }
}

void VirtualAmplifierProcessor::applyNoiseGate (juce::AudioBuffer<float>& buffer, int numInputChannels) noexcept
{
    const auto fs = (float) getSampleRate();
    const float gateDb = (values.gate.load() + 100.0f) * 0.4f - 100.0f;
    const float threshold = juce::Decibels::decibelsToGain (gateDb);
    const float attack = 1.0f - std::exp (-1.0f / (fs * 0.005f));
    const float release = 1.0f - std::exp (-1.0f / (fs * 0.15f));

    auto* const* channels = buffer.getArrayOfWritePointers();

    // The followers run in locals, which the sample stores cannot alias, so they stay in registers.
    auto envelope = gateEnvelope;
    auto gain = gateGain;

    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        float peak = 0.0f;
        for (int c = 0; c < numInputChannels; ++c)
            peak = juce::jmax (peak, std::abs (channels[c][i]));

        envelope += (peak - envelope) * (peak > envelope ? attack : release);
        const float target = envelope > threshold ? 1.0f : 0.0f;
        gain += (target - gain) * (target > gain ? attack : release);

        for (int c = 0; c < numInputChannels; ++c)
            channels[c][i] *= gain;
    }

    gateEnvelope = envelope;
    gateGain = gain;
}

void VirtualAmplifierProcessor::applySag (juce::AudioBuffer<float>& buffer) noexcept
{
    const auto fs = (float) getSampleRate();

    // One step per block on purpose: the follower's time constants scale with the block size.
    if (gateEnvelope > 0.01f)
        sagEnvelope += (1.0f - std::exp (-1.0f / (fs * 0.01f))) * (gateEnvelope - sagEnvelope);
    else
        sagEnvelope += (1.0f - std::exp (-1.0f / (fs * 0.05f))) * (0.0f - sagEnvelope);

    const float sagGain = 1.0f - juce::jmin (0.3f, sagEnvelope * 0.5f);

    for (int c = 0; c < buffer.getNumChannels(); ++c)
        buffer.applyGain (c, 0, buffer.getNumSamples(), sagGain);
}

void VirtualAmplifierProcessor::processDriveSection (juce::dsp::AudioBlock<float>& block) noexcept
{
    auto upBlock = oversampling->processSamplesUp (block);
    ampChain.process (upBlock);
    oversampling->processSamplesDown (block);
}

void VirtualAmplifierProcessor::processCabinet (juce::dsp::AudioBlock<float>& block) noexcept
{
    if (irLoaded.load())
        convolution.process (juce::dsp::ProcessContextReplacing<float> (block));
    else
        cabChain.process (block);
}

void VirtualAmplifierProcessor::processToneStack (juce::AudioBuffer<float>& buffer, int numInputChannels) noexcept
{
    const std::array<ToneFilter*, 4> bands[2] = {
        { &bassFilterLeft, &midFilterLeft, &trebleFilterLeft, &presenceFilterLeft },
        { &bassFilterRight, &midFilterRight, &trebleFilterRight, &presenceFilterRight },
    };

    // Channels from 2 on pass unchanged.
    for (int channel = 0; channel < juce::jmin (numInputChannels, 2); ++channel)
        ToneFilter::processCascade (bands[channel], buffer.getWritePointer (channel), buffer.getNumSamples());
}

void VirtualAmplifierProcessor::applyOutputTrim (juce::AudioBuffer<float>& buffer) noexcept
{
    const auto drive = values.drive.load();
    const auto clean = values.clean.load() > 0.5f;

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

void VirtualAmplifierProcessor::publishOutputLevels (const juce::AudioBuffer<float>& buffer, int numOutputChannels) noexcept
{
    const auto n = buffer.getNumSamples();
    const float levelLeft = numOutputChannels >= 1 ? buffer.getMagnitude (0, 0, n) : 0.0f;
    const float levelRight = numOutputChannels >= 2 ? buffer.getMagnitude (1, 0, n) : levelLeft;

    outputLevelLeft.store (levelLeft);
    outputLevelRight.store (levelRight);
}

double VirtualAmplifierProcessor::getTailLengthSeconds() const
{
    // The response as read, before trimming, which only shortens it: the host never cuts the ring-out.
    return isPluginFormat() ? impulseResponseLoader.getInstalledSeconds() : 0.0;
}

bool VirtualAmplifierProcessor::acceptsMidi() const { return false; }

bool VirtualAmplifierProcessor::producesMidi() const { return false; }

bool VirtualAmplifierProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* VirtualAmplifierProcessor::createEditor() { return new VirtualAmplifierEditor (*this); }

bool VirtualAmplifierProcessor::hasEditor() const { return true; }

int VirtualAmplifierProcessor::getNumPrograms() { return 1; }

int VirtualAmplifierProcessor::getCurrentProgram() { return 0; }

void VirtualAmplifierProcessor::setCurrentProgram (int) {}

const juce::String VirtualAmplifierProcessor::getProgramName (int) { return {}; }

void VirtualAmplifierProcessor::changeProgramName (int, const juce::String&) {}

void VirtualAmplifierProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();
    recordImpulseResponse (state);

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void VirtualAmplifierProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = SavedStateReader::read (data, sizeInBytes, parameters.state.getType().toString());

    if (xml == nullptr)
        return;

    auto restored = juce::ValueTree::fromXml (*xml);
    restoreImpulseResponse (restored);

    for (auto* parameter : getParameters())
    {
        const auto& ranged = dynamic_cast<juce::RangedAudioParameter&> (*parameter);
        const auto& id = ranged.paramID;

        // A parameter the block does not mention keeps its current value; left alone, the tree
        // state would put it back to its default.
        if (! restored.getChildWithProperty (idProperty, id).isValid())
            restored.appendChild (juce::ValueTree (parameterType, { { idProperty, id }, { valueProperty, readParameter (id) } }), nullptr);

        // A value that is no finite number counts as missing: the parameter takes its default.
        // Every child naming the parameter is looked at, as a block may name one twice.
        for (auto child : restored)
            if (child[idProperty].toString() == id && child.hasProperty (valueProperty) && ! (std::abs ((double) child[valueProperty]) <= std::numeric_limits<float>::max()))
                child.setProperty (valueProperty, ranged.convertFrom0to1 (ranged.getDefaultValue()), nullptr);
    }

    parameters.replaceState (restored);
}

bool VirtualAmplifierProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    return output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo();
}

void VirtualAmplifierProcessor::loadImpulseResponse (const juce::File& file)
{
    if (! file.existsAsFile())
        return;

    // A session restored before audio runs reads its cabinet at once, so it is in place for the
    // first block; while audio runs, every new cabinet is read in the background and fades in.
    if (isNonRealtime() || restoring == Restoring::beforeAudio)
        impulseResponseLoader.loadNow (file, getSampleRate());
    else
        impulseResponseLoader.loadInBackground (file, getSampleRate());

    irLoaded.store (true);
    noteImpulseResponse (file);
}

bool VirtualAmplifierProcessor::isPluginFormat() const noexcept
{
    return wrapperType != wrapperType_Undefined && wrapperType != wrapperType_Standalone;
}

void VirtualAmplifierProcessor::prepareForHost (double sampleRate, int samplesPerBlock)
{
    if (! isPluginFormat())
        return;

    // A host's delay compensation works in whole samples.
    const auto latency = juce::roundToInt (oversampling->getLatencyInSamples());
    bypassDelay.prepare (getTotalNumOutputChannels(), latency, samplesPerBlock);
    bypassShare.reset (sampleRate, bypassFadeSeconds);
    convolutionSpec = { sampleRate, (juce::uint32) samplesPerBlock, (juce::uint32) getTotalNumOutputChannels() };
    setLatencySamples (latency);
}

void VirtualAmplifierProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    if (! isPluginFormat())
    {
        juce::AudioProcessor::processBlockBypassed (buffer, midi);
        return;
    }

    bypassRequested = true;
    processBlock (buffer, midi);
}

bool VirtualAmplifierProcessor::holdBackInput (juce::AudioBuffer<float>& buffer, int numInputChannels) noexcept
{
    if (! isPluginFormat())
        return true;

    // The delay line always runs, so that a switch to bypass continues the input seamlessly.
    bypassDelay.push (buffer, numInputChannels);
    bypassShare.setTargetValue (std::exchange (bypassRequested, false) ? 1.0f : 0.0f);

    if (bypassShare.isSmoothing() || bypassShare.getCurrentValue() < 1.0f)
        return true;

    // Fully bypassed: the amplifier stands still, as with its power off.
    bypassDelay.copyTo (buffer);
    return false;
}

void VirtualAmplifierProcessor::passHeldBackInput (juce::AudioBuffer<float>& buffer) noexcept
{
    if (! isPluginFormat())
        return;

    // Power off lines up with the reported latency too, so switching it shifts nothing.
    bypassDelay.copyTo (buffer);
    bypassShare.skip (buffer.getNumSamples());
}

void VirtualAmplifierProcessor::finishHostBlock (juce::AudioBuffer<float>& buffer, int numInputChannels, int numOutputChannels) noexcept
{
    if (! isPluginFormat())
        return;

    // A guitar on a mono track: the amplifier ran on channel 0, and both speakers get it.
    if (numInputChannels == 1 && numOutputChannels >= 2)
        buffer.copyFrom (1, 0, buffer, 0, 0, buffer.getNumSamples());

    if (bypassShare.isSmoothing())
        bypassDelay.blendInto (buffer, bypassShare);
}

void VirtualAmplifierProcessor::noteImpulseResponse (const juce::File& file)
{
    impulseResponsePath = file.getFullPathName();

    // A new cabinet chosen on the panel changes the session; one restored with it does not.
    if (isPluginFormat() && restoring == Restoring::nothing)
        updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
}

void VirtualAmplifierProcessor::recordImpulseResponse (juce::ValueTree& state) const
{
    if (isPluginFormat() && impulseResponsePath.isNotEmpty())
        state.setProperty (impulseResponseProperty, impulseResponsePath, nullptr);
}

void VirtualAmplifierProcessor::restoreImpulseResponse (juce::ValueTree& state)
{
    const auto path = state.getProperty (impulseResponseProperty).toString();

    // Taken out in every format, so the standalone application never saves a path it did not load.
    state.removeProperty (impulseResponseProperty, nullptr);

    // A file that is gone leaves the cabinet as it is.
    if (! isPluginFormat() || ! juce::File::isAbsolutePath (path))
        return;

    const auto beforeAudio = ! audioRunning.load();

    {
        const juce::ScopedValueSetter<Restoring> restoringNow (restoring, beforeAudio ? Restoring::beforeAudio : Restoring::whileAudioRuns);
        loadImpulseResponse (juce::File (path));
    }

    // Nothing plays yet: preparing the convolution finishes the load on this thread, so a
    // reopened session has its cabinet from the first block instead of fading it in.
    if (beforeAudio && irLoaded.load() && convolutionSpec.sampleRate > 0.0)
    {
        const juce::ScopedLock lock (getCallbackLock());
        convolution.prepare (convolutionSpec);
    }
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VirtualAmplifierProcessor();
}

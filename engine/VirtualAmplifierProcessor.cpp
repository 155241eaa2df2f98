#include "VirtualAmplifierProcessor.h"

#include "../panel/VirtualAmplifierEditor.h"
#include "ParameterTable.h"
#include "PluginFormatBehaviour.h"
#include "SavedStateReader.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <utility>

namespace
{
    // Made once: making an identifier looks its text up in the framework's string pool, under a
    // lock, which a restore inside a host's lock should not do a hundred times.
    const juce::Identifier parameterType { "PARAM" }, idProperty { "id" }, valueProperty { "value" };

    // No interface delivers magnitudes above this (+24 dBFS): such samples, like NaN and infinities,
    // are damage and become silence, so every follower and filter history stays finite and the
    // amp sounds as after a dropout.
    constexpr float largestInputMagnitude = 16.0f;

    // As long as the convolution's own fade from one response to the next.
    constexpr double cabinetFadeSeconds = 0.05;

    // Gone (a drive not mounted) or not open to us for a moment: the built-in cabinet plays and the
    // file stays chosen. Opening asks with the rights the reader has; only a regular file is
    // opened, as a pipe would wait for a writer (the reader turns such files down itself).
    bool isOutOfReach (const juce::File& file)
    {
        if (! file.existsAsFile())
            return true;

        std::error_code error;
        return std::filesystem::is_regular_file (file.getFullPathName().toStdString(), error) && ! juce::FileInputStream (file).openedOk();
    }
}

VirtualAmplifierProcessor::VirtualAmplifierProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, ParameterTable::stateType, ParameterTable::createLayout()),
      hostBehaviour (makeHostBehaviour())
{
    midiControl.onProgram = [this] (int program, const MidiControl::Rows& keep) { programs.selectFromMidi (program, keep); };
    midiControl.onAction = [this] (MidiControl::Action action, bool on) {
        if (action == MidiControl::Action::tuner)
            tuner.setOn (on);
        else if (action == MidiControl::Action::abSwitch)
            slots.switchSlots();
    };
    slots.onOtherChanged = [this] { publishOtherSlot(); };
}

VirtualAmplifierProcessor::~VirtualAmplifierProcessor()
{
    // The hand-over calls into the presets, the slots and the tuner; a host may free the
    // processor on its own thread while the message thread runs one.
    midiControl.stop();
}

void VirtualAmplifierProcessor::publishOtherSlot()
{
    ParameterMapping::Values values;
    values.fill (std::numeric_limits<float>::quiet_NaN());

    if (const auto& other = slots.getOther(); other.has_value())
        for (size_t row = 0; row < values.size(); ++row)
            if (const auto* parameter = parameters.getParameter (ParameterTable::rows[row].id); parameter != nullptr && juce::isPositiveAndBelow (parameter->getParameterIndex(), (int) other->size()))
                values[row] = parameter->convertFrom0to1 ((*other)[(size_t) parameter->getParameterIndex()]);

    midiControl.setOtherSlot (values, midiControl.slotSwitchesDone());
}

std::unique_ptr<HostBehaviour> VirtualAmplifierProcessor::makeHostBehaviour()
{
    if (wrapperType == wrapperType_Undefined || wrapperType == wrapperType_Standalone)
        return std::make_unique<HostBehaviour>();

    return std::make_unique<PluginFormatBehaviour> (*this, impulseResponseLoader, convolution, irLoaded);
}

const juce::String VirtualAmplifierProcessor::getName() const { return "Ferrant"; }

void VirtualAmplifierProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const auto numChannels = (juce::uint32) getTotalNumOutputChannels();

    oversampling = std::make_unique<HalfBandOversampler> (numChannels, 2);
    oversampling->initProcessing ((size_t) samplesPerBlock);
    lowLatencyOversampling = std::make_unique<LowLatencyOversampler> (numChannels);
    lowLatencyOversampling->initProcessing ((size_t) samplesPerBlock);
    jassert (lowLatencyOversampling->getOversamplingFactor() == oversampling->getOversamplingFactor());
    oversamplingInUse = oversamplingMode.load();

    const auto factor = oversampling->getOversamplingFactor();
    const juce::dsp::ProcessSpec oversampledSpec { sampleRate * (double) factor,
                                                   (juce::uint32) samplesPerBlock * (juce::uint32) factor,
                                                   numChannels };
    const juce::dsp::ProcessSpec hostSpec { sampleRate, (juce::uint32) samplesPerBlock, numChannels };

    ampChain.prepare (oversampledSpec);
    convolution.prepare (hostSpec);
    cabChain.prepare (hostSpec);
    cabinetScratch.setSize ((int) numChannels, samplesPerBlock);
    cabinetFade.reset (sampleRate, cabinetFadeSeconds);
    cabinetFade.setCurrentAndTargetValue (1.0f);
    cabinetStarted = false;
    masterGain.prepare (hostSpec);
    tuner.prepare (sampleRate, samplesPerBlock);
    inputLevel.prepare (sampleRate);

    updateParameters();
    const auto longestLatency = juce::jmax (getOversamplerLatency (OversamplingChoice::Mode::linearPhase), getOversamplerLatency (OversamplingChoice::Mode::lowLatency));
    hostBehaviour->prepare (sampleRate, samplesPerBlock, (int) numChannels, getOversamplerLatency (oversamplingInUse), longestLatency);
}

float VirtualAmplifierProcessor::getOversamplerLatency (OversamplingChoice::Mode mode) const noexcept
{
    if (oversampling == nullptr)
        return 0.0f;

    return mode == OversamplingChoice::Mode::lowLatency ? lowLatencyOversampling->getLatencyInSamples() : oversampling->getLatencyInSamples();
}

void VirtualAmplifierProcessor::setOversamplingMode (OversamplingChoice::Mode mode) { switchOversampling (mode, true); }

void VirtualAmplifierProcessor::switchOversampling (OversamplingChoice::Mode mode, bool chosenByUser)
{
    // Before the first prepare there is no latency to report; prepare reports the mode's.
    if (oversamplingMode.exchange (mode) != mode && oversampling != nullptr)
        hostBehaviour->oversamplerLatencyChanged (getOversamplerLatency (mode), chosenByUser);
}

void VirtualAmplifierProcessor::releaseResources() { hostBehaviour->release(); }

ParameterMapping::Settings VirtualAmplifierProcessor::updateParameters() noexcept
{
    const auto fs = getSampleRate();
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

void VirtualAmplifierProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    midiControl.handle (midi, buffer.getNumSamples(), getSampleRate(), tuner.isOn());

    if (const auto on = midiControl.tunerSwitchedInBlock())
        tuner.switchFromAudioThread (*on);

    // The plug-ins produce no MIDI: an LV2 host would otherwise get the messages back.
    midi.clear();

    const auto numIn = getTotalNumInputChannels();
    const auto numOut = getTotalNumOutputChannels();

    for (auto channel = numIn; channel < numOut; ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());

    const auto numInputChannels = juce::jmin (numIn, buffer.getNumChannels());
    sanitiseInput (buffer, numInputChannels);
    inputLevel.measure (buffer, numInputChannels);
    tuner.capture (buffer, numInputChannels);
    const auto settings = updateParameters();

    if (hostBehaviour->process (buffer, numIn, numOut, settings.powerOn, [&] { amplify (buffer, settings); }))
        publishOutputLevels (buffer, numOut);

    // The amplifier runs on while the player tunes in silence, so it picks up where it was.
    if (tuner.silencesOutput())
    {
        buffer.clear();
        publishOutputLevels (buffer, numOut);
    }
}

void VirtualAmplifierProcessor::amplify (juce::AudioBuffer<float>& buffer, const ParameterMapping::Settings& settings) noexcept
{
    const auto numIn = getTotalNumInputChannels();
    const auto n = buffer.getNumSamples();

    noiseGate.process (buffer, numIn, settings.gate);
    sag.process (buffer, noiseGate.getEnvelope(), settings.sag);

    // The oversampler, chains, convolution and master gain were prepared for the output
    // channels; extra input channels of a wider input layout are not carried through them.
    const auto numProcessed = (size_t) juce::jmin (buffer.getNumChannels(), getTotalNumOutputChannels());
    juce::dsp::AudioBlock<float> block = juce::dsp::AudioBlock<float> (buffer).getSubsetChannelBlock (0, numProcessed);

    if (n > 0)
    {
        processDriveSection (block);
        processCabinet (block);
    }

    toneStack.process (buffer, numIn);
    applyOutputTrim (buffer, settings.outputTrim);

    if (n > 0)
        masterGain.process (juce::dsp::ProcessContextReplacing<float> (block));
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

template <typename Oversampler>
void VirtualAmplifierProcessor::processDriveSectionWith (Oversampler& oversampler, juce::dsp::AudioBlock<float>& block) noexcept
{
    auto upBlock = oversampler.processSamplesUp (block);
    ampChain.process (upBlock);
    oversampler.processSamplesDown (block);
}

void VirtualAmplifierProcessor::processDriveSection (juce::dsp::AudioBlock<float>& block) noexcept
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

void VirtualAmplifierProcessor::processCabinet (juce::dsp::AudioBlock<float>& block) noexcept
{
    const auto wanted = irLoaded.load();

    if (! std::exchange (cabinetStarted, true))
    {
        convolutionPlays = wanted;
    }
    else if (wanted != convolutionPlays)
    {
        // A switch back during a fade turns it round where it stands.
        convolutionPlays = wanted;
        cabinetFade.setCurrentAndTargetValue (cabinetFade.isSmoothing() ? 1.0f - cabinetFade.getCurrentValue() : 0.0f);
        cabinetFade.setTargetValue (1.0f);
    }

    if (! cabinetFade.isSmoothing())
    {
        runCabinet (convolutionPlays, block);
        return;
    }

    const auto numSamples = block.getNumSamples();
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
            samples[i] = old[i] + share * (samples[i] - old[i]);
        }
    }
}

void VirtualAmplifierProcessor::runCabinet (bool convolve, juce::dsp::AudioBlock<float>& block) noexcept
{
    if (convolve)
        convolution.process (juce::dsp::ProcessContextReplacing<float> (block));
    else
        cabChain.process (block);
}

void VirtualAmplifierProcessor::applyOutputTrim (juce::AudioBuffer<float>& buffer, float trim) noexcept
{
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
    return hostBehaviour->getTailLengthSeconds();
}

bool VirtualAmplifierProcessor::acceptsMidi() const { return true; }

bool VirtualAmplifierProcessor::producesMidi() const { return false; }

bool VirtualAmplifierProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* VirtualAmplifierProcessor::createEditor() { return new VirtualAmplifierEditor (*this); }

bool VirtualAmplifierProcessor::hasEditor() const { return true; }

int VirtualAmplifierProcessor::getNumPrograms() { return programs.getNumPrograms(); }

int VirtualAmplifierProcessor::getCurrentProgram() { return programs.getCurrentProgram(); }

void VirtualAmplifierProcessor::setCurrentProgram (int index) { programs.setCurrentProgram (index); }

const juce::String VirtualAmplifierProcessor::getProgramName (int index) { return programs.getProgramName (index); }

void VirtualAmplifierProcessor::changeProgramName (int, const juce::String&) {}

void VirtualAmplifierProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();
    hostBehaviour->recordImpulseResponse (state, cabinet.getFile());
    slots.writeTo (state);

    if (const auto bindings = midiControl.toState(); bindings.isValid())
        state.appendChild (bindings, nullptr);

    if (const auto tunerChoices = tuner.toState(); tunerChoices.isValid())
        state.appendChild (tunerChoices, nullptr);

    // Written only when it differs from the default, so a state in linear phase reads as before.
    if (const auto mode = getOversamplingMode(); mode != OversamplingChoice::Mode::linearPhase)
        state.setProperty (OversamplingChoice::stateProperty, OversamplingChoice::rowOf (mode).token, nullptr);

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void VirtualAmplifierProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = SavedStateReader::read (data, sizeInBytes, parameters.state.getType().toString());

    if (xml == nullptr)
        return;

    auto restored = juce::ValueTree::fromXml (*xml);
    hostBehaviour->restoreImpulseResponse (restored);
    slots.readFrom (restored);

    // The MIDI bindings are the processor's own; a state without them leaves them as they are.
    if (const auto bindings = restored.getChildWithName (MidiControl::stateType); bindings.isValid())
    {
        midiControl.restore (bindings);
        restored.removeChild (bindings, nullptr);
    }

    // So are the tuner's choices; a state without them leaves them as they are.
    if (const auto tunerChoices = restored.getChildWithName (Tuner::stateType); tunerChoices.isValid())
    {
        tuner.restore (tunerChoices);
        restored.removeChild (tunerChoices, nullptr);
    }

    // The choice lives in the processor, not in the tree, so that it is saved as it is then.
    // A state without it, or with a value no choice has, is in linear phase.
    const auto mode = OversamplingChoice::fromToken (restored.getProperty (OversamplingChoice::stateProperty).toString()).value_or (OversamplingChoice::Mode::linearPhase);
    restored.removeProperty (OversamplingChoice::stateProperty, nullptr);
    switchOversampling (mode, false);

    for (auto* parameter : getParameters())
    {
        const auto& ranged = dynamic_cast<juce::RangedAudioParameter&> (*parameter);
        const auto& id = ranged.paramID;

        // A parameter the block does not mention keeps its current value; left alone, the tree
        // state would put it back to its default.
        if (! restored.getChildWithProperty (idProperty, id).isValid())
            restored.appendChild (juce::ValueTree (parameterType, { { idProperty, id }, { valueProperty, parameters.getRawParameterValue (id)->load() } }), nullptr);

        // A value that is no finite number counts as missing: the parameter takes its default.
        // Every child naming the parameter is looked at, as a block may name one twice.
        for (auto child : restored)
            if (child[idProperty].toString() == id && child.hasProperty (valueProperty) && ! ParameterTable::parseValue (child[valueProperty]).has_value())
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

    if (isNonRealtime() || hostBehaviour->readsImpulseResponseAtOnce())
        impulseResponseLoader.loadNow (file, getSampleRate());
    else
        impulseResponseLoader.loadInBackground (file, getSampleRate());

    irLoaded.store (true);
    cabinet.reading (file);
    hostBehaviour->impulseResponseChosen();
}

void VirtualAmplifierProcessor::chooseImpulseResponse (const juce::File& file)
{
    history.record ([&] { setImpulseResponse (file); });
}

void VirtualAmplifierProcessor::setImpulseResponse (const juce::File& file)
{
    if (isOutOfReach (file))
        useBuiltInCabinet (file);
    else
        loadImpulseResponse (file);
}

void VirtualAmplifierProcessor::useBuiltInCabinet (const juce::File& missingFile)
{
    // A read still under way must not switch the convolution back on.
    impulseResponseLoader.cancel();
    irLoaded.store (false);
    cabinet.builtIn (missingFile);
    hostBehaviour->impulseResponseChosen();
}

void VirtualAmplifierProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    if (hostBehaviour->takeBypass())
    {
        processBlock (buffer, midi);
    }
    else
    {
        juce::AudioProcessor::processBlockBypassed (buffer, midi);
        midi.clear();
    }
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VirtualAmplifierProcessor();
}

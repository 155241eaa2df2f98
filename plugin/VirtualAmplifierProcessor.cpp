#include "VirtualAmplifierProcessor.h"

#include "EditorFactory.h"
#include "PluginFormatBehaviour.h"
#include "engine/ParameterTable.h"
#include "session/SavedState.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <utility>

namespace
{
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
      parameters (*this, nullptr, ParameterTable::stateType, ProcessorParameters::createLayout()),
      hostBehaviour (makeHostBehaviour())
{
    parameterValues.reportWritesTo (midiControl);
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

    return std::make_unique<PluginFormatBehaviour> (*this, amplifier, [this] (const juce::File& file) { setImpulseResponse (file); });
}

const juce::String VirtualAmplifierProcessor::getName() const { return "Ferrant"; }

void VirtualAmplifierProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    amplifier.prepare (sampleRate, samplesPerBlock, getTotalNumOutputChannels());
    hostBehaviour->prepare (sampleRate, samplesPerBlock, getTotalNumOutputChannels(), amplifier.getLatencyInSamples(), amplifier.getLongestLatencyInSamples());
}

void VirtualAmplifierProcessor::setOversamplingMode (OversamplingChoice::Mode mode) { switchOversampling (mode, true); }

void VirtualAmplifierProcessor::switchOversampling (OversamplingChoice::Mode mode, bool chosenByUser)
{
    // Before the first prepare there is no latency to report; prepare reports the mode's.
    if (amplifier.setOversamplingMode (mode))
        hostBehaviour->oversamplerLatencyChanged (amplifier.getLatencyInSamples (mode), chosenByUser);
}

void VirtualAmplifierProcessor::releaseResources() { hostBehaviour->release(); }

void VirtualAmplifierProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const auto numIn = getTotalNumInputChannels();
    const auto numOut = getTotalNumOutputChannels();

    amplifier.process (buffer, numIn, numOut, midi, [&] (bool powerOn, auto&& amplify) {
        return hostBehaviour->process (buffer, numIn, numOut, powerOn, amplify);
    });

    // The plug-ins produce no MIDI: an LV2 host would otherwise get the messages back.
    midi.clear();
}

double VirtualAmplifierProcessor::getTailLengthSeconds() const
{
    return hostBehaviour->getTailLengthSeconds();
}

bool VirtualAmplifierProcessor::acceptsMidi() const { return true; }

bool VirtualAmplifierProcessor::producesMidi() const { return false; }

bool VirtualAmplifierProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* VirtualAmplifierProcessor::createEditor() { return createEditorFor (*this); }

bool VirtualAmplifierProcessor::hasEditor() const { return true; }

int VirtualAmplifierProcessor::getNumPrograms() { return programs.getNumPrograms(); }

int VirtualAmplifierProcessor::getCurrentProgram() { return programs.getCurrentProgram(); }

void VirtualAmplifierProcessor::setCurrentProgram (int index) { programs.setCurrentProgram (index); }

const juce::String VirtualAmplifierProcessor::getProgramName (int index) { return programs.getProgramName (index); }

void VirtualAmplifierProcessor::changeProgramName (int, const juce::String&) {}

void VirtualAmplifierProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const SavedState::SetUp setUp { midiControl.toState(), tuner.toState(), slots.toState(), getOversamplingMode() };

    if (const auto xml = SavedState::join (parameters.copyState(), setUp, hostBehaviour->impulseResponseToRecord (cabinet.getFile())).createXml())
        destData = SavedState::toBlock (*xml);
}

void VirtualAmplifierProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = SavedState::fromBlock (data, sizeInBytes);

    if (xml == nullptr)
        return;

    auto parts = SavedState::split (juce::ValueTree::fromXml (*xml));
    hostBehaviour->restoreImpulseResponse (parts.impulseResponse.value_or (juce::String()));

    // The set-up is the processor's own; a state without a part of it leaves that part as it is.
    if (parts.setUp.otherSlot.isValid())
        slots.restore (parts.setUp.otherSlot);

    if (parts.setUp.midiBindings.isValid())
        midiControl.restore (parts.setUp.midiBindings);

    if (parts.setUp.tunerChoices.isValid())
        tuner.restore (parts.setUp.tunerChoices);

    // The choice lives in the processor, not in the tree, so that it is saved as it is then.
    switchOversampling (parts.setUp.oversampling, false);

    auto& restored = parts.sound;

    for (auto* parameter : getParameters())
    {
        const auto& ranged = dynamic_cast<juce::RangedAudioParameter&> (*parameter);
        const auto& id = ranged.paramID;

        // A parameter the block does not mention keeps its current value; left alone, the tree
        // state would put it back to its default.
        if (! restored.getChildWithProperty (SavedState::idProperty, id).isValid())
            restored.appendChild (juce::ValueTree (SavedState::parameterType, { { SavedState::idProperty, id }, { SavedState::valueProperty, parameters.getRawParameterValue (id)->load() } }), nullptr);

        // A value that is no finite number counts as missing: the parameter takes its default.
        // Every child naming the parameter is looked at, as a block may name one twice.
        for (auto child : restored)
            if (child[SavedState::idProperty].toString() == id && child.hasProperty (SavedState::valueProperty) && ! ParameterTable::parseValue (child[SavedState::valueProperty]).has_value())
                child.setProperty (SavedState::valueProperty, ranged.convertFrom0to1 (ranged.getDefaultValue()), nullptr);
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

    amplifier.loadImpulseResponse (file, getSampleRate(), isNonRealtime() || hostBehaviour->readsImpulseResponseAtOnce());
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
    amplifier.useBuiltInCabinet();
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

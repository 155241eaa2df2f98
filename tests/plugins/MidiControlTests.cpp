#include "AmpTestHelpers.h"
#include "session/presets/FactoryPresets.h"
#include "session/presets/PresetLibrary.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace
{
    int row (const char* id) { return ParameterTable::indexOf (id); }

    juce::MidiBuffer controllers (std::initializer_list<std::pair<int, int>> numbersAndValues)
    {
        juce::MidiBuffer midi;
        for (const auto& [number, value] : numbersAndValues)
            midi.addEvent (juce::MidiMessage::controllerEvent (1, number, value), 0);
        return midi;
    }

    // Plays one block of a note with the given MIDI; answers the block.
    juce::AudioBuffer<float> playNote (AmpTest::PreparedAmp& amp, juce::MidiBuffer midi = {})
    {
        juce::AudioBuffer<float> buffer (2, amp.blockSize);
        AmpTest::fillWithNote (buffer, amp.sampleRate, 0);
        amp.processor.processBlock (buffer, midi);
        return buffer;
    }

    // The samples in which two blocks differ.
    int differences (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        int count = 0;
        for (int c = 0; c < a.getNumChannels(); ++c)
            for (int i = 0; i < a.getNumSamples(); ++i)
                count += a.getSample (c, i) != b.getSample (c, i) ? 1 : 0;
        return count;
    }

    float value (VirtualAmplifierProcessor& processor, const char* id) { return processor.parameters.getRawParameterValue (id)->load(); }

    struct ChangeCounter final : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float) override { ++changes; }
        void parameterGestureChanged (int, bool) override {}
        int changes = 0;
    };
}

TEST (MidiControl, AControllerPlaysItsParameterFromTheBlockItArrivesIn)
{
    AmpTest::PreparedAmp amp, reference;
    EXPECT_TRUE (amp.processor.acceptsMidi());

    amp.processor.midiControl.learn (row ("drive"));
    const auto played = playNote (amp, controllers ({ { 20, 0 } }));

    // The same block from an amplifier whose knob was turned before it: sample for sample.
    AmpTest::setParameter (reference.processor, "drive", 0.0f);
    const auto turned = playNote (reference);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < amp.blockSize; ++i)
            ASSERT_EQ (played.getSample (c, i), turned.getSample (c, i)) << c << ", " << i;

    // The host and the panel learn the value from the message thread, not from the audio thread.
    amp.processor.midiControl.handOver();
    EXPECT_EQ (value (amp.processor, "drive"), 0.0f);
    ChangeCounter counter;
    amp.processor.parameters.getParameter ("drive")->addListener (&counter);
    playNote (amp, controllers ({ { 20, 127 } }));
    EXPECT_EQ (counter.changes, 0);
    EXPECT_EQ (value (amp.processor, "drive"), 0.0f);
    amp.processor.midiControl.handOver();
    EXPECT_EQ (counter.changes, 1);
    EXPECT_EQ (value (amp.processor, "drive"), 10.0f);
    amp.processor.midiControl.handOver();
    EXPECT_EQ (counter.changes, 1);
    amp.processor.parameters.getParameter ("drive")->removeListener (&counter);
}

TEST (MidiControl, ValuesSpanTheRangeLinearlyAndSwitchesTurnOnFrom64)
{
    struct Case
    {
        const char* id;
        int controllerValue;
        float expected;
    };

    const Case cases[] = {
        { "gate", 0, -100.0f },
        { "gate", 127, 0.0f },
        { "gate", 64, -49.61f }, // -100 + 64 / 127 * 100, on the knob's 0.01 grid
        { "master", 1, -47.62f },
        { "input", 127, 24.0f },
        { "treble", 100, 7.87f },
        { "power", 63, 0.0f },
        { "power", 64, 1.0f },
        { "clean", 127, 1.0f },
        { "clean", 0, 0.0f },
    };

    for (const auto& each : cases)
    {
        SCOPED_TRACE (juce::String (each.id) + " at " + juce::String (each.controllerValue));
        AmpTest::PreparedAmp amp;
        amp.processor.midiControl.learn (row (each.id));
        playNote (amp, controllers ({ { 7, each.controllerValue } }));
        amp.processor.midiControl.handOver();
        EXPECT_NEAR (value (amp.processor, each.id), each.expected, 1.0e-4f);
    }
}

TEST (MidiControl, LearningBindsOneControllerToOneParameterAndForgettingFreesIt)
{
    AmpTest::PreparedAmp amp;
    auto& control = amp.processor.midiControl;

    // Messages before any learning, and other messages, bind nothing.
    playNote (amp, controllers ({ { 11, 0 } }));
    control.learn (row ("bass"));
    EXPECT_EQ (control.learning(), row ("bass"));
    juce::MidiBuffer notes;
    notes.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 0);
    notes.addEvent (juce::MidiMessage::programChange (1, 3), 1);
    playNote (amp, notes);
    EXPECT_EQ (control.controllerFor (row ("bass")), MidiControl::nobody);

    playNote (amp, controllers ({ { 11, 0 }, { 12, 127 } }));
    EXPECT_EQ (control.learning(), MidiControl::nobody);
    EXPECT_EQ (control.controllerFor (row ("bass")), 11);
    control.handOver();
    EXPECT_EQ (value (amp.processor, "bass"), 0.0f) << "controller 12 is not bound";

    // A parameter learns a new controller and frees its old one; a bound controller moves on.
    control.learn (row ("bass"));
    playNote (amp, controllers ({ { 30, 127 } }));
    EXPECT_EQ (control.controllerFor (row ("bass")), 30);
    control.learn (row ("mid"));
    playNote (amp, controllers ({ { 30, 0 }, { 11, 127 } }));
    control.handOver();
    EXPECT_EQ (control.controllerFor (row ("bass")), MidiControl::nobody);
    EXPECT_EQ (control.controllerFor (row ("mid")), 30);
    EXPECT_EQ (value (amp.processor, "mid"), 0.0f);
    EXPECT_EQ (value (amp.processor, "bass"), 10.0f) << "from the block that bound controller 30 to it";

    control.forget (row ("mid"));
    playNote (amp, controllers ({ { 30, 127 } }));
    control.handOver();
    EXPECT_EQ (control.controllerFor (row ("mid")), MidiControl::nobody);
    EXPECT_EQ (value (amp.processor, "mid"), 0.0f);

    control.learn (row ("mid"));
    control.cancelLearning();
    playNote (amp, controllers ({ { 30, 127 } }));
    EXPECT_EQ (control.controllerFor (row ("mid")), MidiControl::nobody);
}

TEST (MidiControl, BindingsTravelWithTheSavedStateAndAStateWithoutThemKeepsThem)
{
    VirtualAmplifierProcessor saved;
    juce::MemoryBlock plain;
    saved.getStateInformation (plain);
    const auto plainXml = juce::AudioProcessor::getXmlFromBinary (plain.getData(), (int) plain.getSize());
    ASSERT_NE (plainXml, nullptr);
    EXPECT_EQ (plainXml->getNumChildElements(), (int) ParameterTable::rows.size()) << "a state without bindings keeps today's form";

    saved.midiControl.restore (juce::ValueTree::fromXml ("<MIDI><CONTROL cc='64' parameter='power'/><CONTROL cc='7' parameter='master'/></MIDI>"));
    juce::MemoryBlock withBindings;
    saved.getStateInformation (withBindings);

    VirtualAmplifierProcessor restored;
    restored.setStateInformation (withBindings.getData(), (int) withBindings.getSize());
    EXPECT_EQ (restored.midiControl.controllerFor (row ("power")), 64);
    EXPECT_EQ (restored.midiControl.controllerFor (row ("master")), 7);

    // Saving again gives the bindings once, not once more for every round trip.
    juce::MemoryBlock again;
    restored.getStateInformation (again);
    EXPECT_EQ (again, withBindings);

    restored.setStateInformation (plain.getData(), (int) plain.getSize());
    EXPECT_EQ (restored.midiControl.controllerFor (row ("power")), 64);

    // Entries that name no controller or no parameter are left out; the good one is kept.
    restored.midiControl.restore (juce::ValueTree::fromXml ("<MIDI><CONTROL cc='128' parameter='bass'/><CONTROL cc='-1' parameter='mid'/>"
                                                            "<CONTROL cc='x' parameter='treble'/><CONTROL cc='5' parameter='volume'/>"
                                                            "<OTHER cc='6' parameter='gate'/><CONTROL cc='9' parameter='drive'/></MIDI>"));
    for (const auto* id : { "bass", "mid", "treble", "gate", "power", "master" })
        EXPECT_EQ (restored.midiControl.controllerFor (row (id)), MidiControl::nobody) << id;
    EXPECT_EQ (restored.midiControl.controllerFor (row ("drive")), 9);
}

TEST (MidiControl, ProgramChangePlaysTheProgramOfTheBankController0ChoseFromItsBlock)
{
    AmpTest::PreparedAmp amp, reference;
    auto& control = amp.processor.midiControl;

    // 300 programs, each with its own master volume and drive; the others at their defaults.
    std::vector<ParameterMapping::Values> programs;
    for (int p = 0; p < 300; ++p)
    {
        ParameterMapping::Values values;
        for (size_t row = 0; row < values.size(); ++row)
            values[row] = ParameterTable::rows[row].defaultValue;
        values[(size_t) row ("master")] = -48.0f + 0.1f * (float) p;
        values[(size_t) row ("drive")] = (float) (p % 11);
        programs.push_back (values);
    }
    control.setPrograms (programs);

    std::vector<int> selected;
    control.onProgram = [&] (int program, const MidiControl::Rows&) { selected.push_back (program); };

    // Controller 0 alone at 1, as most pedals send it, then program 5: the 134th program, index
    // 133. Controller 32 does not move the bank.
    juce::MidiBuffer midi = controllers ({ { 0, 1 }, { 32, 9 } });
    midi.addEvent (juce::MidiMessage::programChange (1, 5), 0);
    const auto played = playNote (amp, midi);

    AmpTest::setParameter (reference.processor, "master", -48.0f + 0.1f * 133.0f);
    AmpTest::setParameter (reference.processor, "drive", (float) (133 % 11));
    const auto expected = playNote (reference);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < amp.blockSize; ++i)
            ASSERT_EQ (played.getSample (c, i), expected.getSample (c, i)) << c << ", " << i;

    EXPECT_TRUE (selected.empty()) << "the message thread selects the program";
    control.handOver();
    EXPECT_EQ (selected, std::vector<int> { 133 });
    EXPECT_NEAR (value (amp.processor, "master"), -48.0f + 13.3f, 1.0e-4f);

    // The bank stays chosen; a program past the table is still asked for on the message thread.
    juce::MidiBuffer next;
    next.addEvent (juce::MidiMessage::programChange (1, 127), 0);
    playNote (amp, next);
    control.handOver();
    EXPECT_EQ (selected.back(), 255);
    juce::MidiBuffer far = controllers ({ { 0, 3 } });
    far.addEvent (juce::MidiMessage::programChange (1, 0), 0);
    playNote (amp, far);
    control.handOver();
    EXPECT_EQ (selected.back(), 384);
    EXPECT_NEAR (value (amp.processor, "master"), -48.0f + 25.5f, 1.0e-4f) << "program 384 has no settings here";

    // Bank Select cannot be learned.
    control.learn (row ("gate"));
    playNote (amp, controllers ({ { 0, 5 }, { 32, 7 } }));
    EXPECT_EQ (control.learning(), row ("gate"));
}

TEST (MidiControl, FootswitchActionsFireOncePerPressAndTheTunerFollowsItsSwitch)
{
    AmpTest::PreparedAmp amp;
    auto& control = amp.processor.midiControl;
    std::vector<std::pair<MidiControl::Action, bool>> actions;
    std::vector<int> programs;
    control.onAction = [&] (MidiControl::Action action, bool on) { actions.emplace_back (action, on); };
    control.onProgram = [&] (int program, const MidiControl::Rows&) { programs.push_back (program); };

    control.learn (MidiControl::target (MidiControl::Action::nextPreset));
    playNote (amp, controllers ({ { 80, 0 } }));
    control.learn (MidiControl::target (MidiControl::Action::tuner));
    playNote (amp, controllers ({ { 81, 0 } }));
    control.handOver();
    ASSERT_EQ (actions.size(), 1u) << "binding the tuner at 0 turns it off";
    EXPECT_EQ (control.modeFor (MidiControl::target (MidiControl::Action::tuner)), MidiControl::SwitchMode::follow) << "learned from a switch that is off";
    actions.clear();

    // Two presses of the next-preset switch (127 held twice counts once) step two programs on,
    // in their block; the tuner follows its switch on, then off, and switches in its block too.
    playNote (amp, controllers ({ { 80, 127 }, { 80, 127 }, { 80, 0 }, { 80, 100 } }));
    playNote (amp, controllers ({ { 81, 127 } }));
    EXPECT_TRUE (amp.processor.tuner.isOn()) << "from the block the message arrives in";
    control.handOver();
    EXPECT_EQ (programs, std::vector<int> { 2 });
    playNote (amp, controllers ({ { 81, 10 } }));
    EXPECT_FALSE (amp.processor.tuner.isOn());
    control.handOver();

    using A = MidiControl::Action;
    const std::vector<std::pair<A, bool>> expected { { A::tuner, true }, { A::tuner, false } };
    EXPECT_EQ (actions, expected);

    // Action bindings travel with the state by name.
    juce::MemoryBlock state;
    amp.processor.getStateInformation (state);
    VirtualAmplifierProcessor restored;
    restored.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (restored.midiControl.controllerFor (MidiControl::target (A::nextPreset)), 80);
    EXPECT_EQ (restored.midiControl.controllerFor (MidiControl::target (A::tuner)), 81);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->toString().contains ("action=\"nextPreset\"")) << xml->toString();
}

TEST (MidiControl, ProgramChangeAndFootswitchesLoadThePresetsAsProgramsFromTheirBlock)
{
    AmpTest::PreparedAmp amp, reference;
    auto& control = amp.processor.midiControl;
    ASSERT_GT (amp.processor.getNumPrograms(), 4);

    // Program Change 3 plays the fourth program's settings from its block, sample for sample as
    // the program loaded before the block; then the message thread makes it the current program.
    juce::MidiBuffer change;
    change.addEvent (juce::MidiMessage::programChange (1, 3), 0);
    const auto played = playNote (amp, change);
    reference.processor.setCurrentProgram (3);
    const auto expected = playNote (reference);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < amp.blockSize; ++i)
            ASSERT_EQ (played.getSample (c, i), expected.getSample (c, i)) << c << ", " << i;

    control.handOver();
    EXPECT_EQ (amp.processor.getCurrentProgram(), 3);

    // Footswitches step to the next and previous programs, wrapping around, and switch A and B.
    control.learn (MidiControl::target (MidiControl::Action::previousPreset));
    playNote (amp, controllers ({ { 70, 0 } }));
    control.learn (MidiControl::target (MidiControl::Action::nextPreset));
    playNote (amp, controllers ({ { 71, 0 } }));
    control.learn (MidiControl::target (MidiControl::Action::abSwitch));
    playNote (amp, controllers ({ { 72, 0 } }));

    playNote (amp, controllers ({ { 71, 127 }, { 71, 0 }, { 71, 127 } }));
    control.handOver();
    EXPECT_EQ (amp.processor.getCurrentProgram(), 5);

    amp.processor.setCurrentProgram (0);
    playNote (amp, controllers ({ { 70, 127 } }));
    control.handOver();
    EXPECT_EQ (amp.processor.getCurrentProgram(), amp.processor.getNumPrograms() - 1);

    const auto wasB = amp.processor.getSettingsSlots().isBActive();
    playNote (amp, controllers ({ { 72, 127 } }));
    control.handOver();
    EXPECT_NE (amp.processor.getSettingsSlots().isBActive(), wasB);
}

TEST (MidiControl, EveryMessageIsCheckedBeforeItsBytesAreUsed)
{
    using K = MidiControl::Message::Kind;

    struct Case
    {
        const char* what;
        std::vector<juce::uint8> bytes;
        std::optional<MidiControl::Message> expected;
    };

    const Case cases[] = {
        { "control change", { 0xB0, 0x07, 0x64 }, MidiControl::Message { K::controlChange, 1, 7, 100 } },
        { "control change on channel 16", { 0xBF, 0x00, 0x7F }, MidiControl::Message { K::controlChange, 16, 0, 127 } },
        { "program change on channel 3", { 0xC2, 0x05 }, MidiControl::Message { K::programChange, 3, 5, 0 } },
        { "note on", { 0x90, 0x3C, 0x64 }, MidiControl::Message { K::other, 1, 60, 100 } },
        { "controller number from 0x80", { 0xB0, 0x87, 0x00 }, std::nullopt },
        { "value from 0x80", { 0xB0, 0x07, 0xC0 }, std::nullopt },
        { "data byte 0xC0, read as a table index before", { 0xB0, 0xC0, 0x7F }, std::nullopt },
        { "data byte 0xFF", { 0xB0, 0xFF, 0x00 }, std::nullopt },
        { "a lone status byte", { 0xB0 }, std::nullopt },
        { "control change cut short", { 0xB0, 0x07 }, std::nullopt },
        { "program change without its number", { 0xC0 }, std::nullopt },
        { "program number from 0x80", { 0xC0, 0x80 }, std::nullopt },
        { "control change too long", { 0xB0, 0x07, 0x64, 0x00 }, std::nullopt },
        { "running status", { 0x07, 0x64 }, std::nullopt },
        { "system exclusive", { 0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7 }, std::nullopt },
        { "song position", { 0xF2, 0x00, 0x00 }, std::nullopt },
        { "clock", { 0xF8 }, std::nullopt },
        { "reset, or a file's meta event", { 0xFF, 0x2F, 0x00 }, std::nullopt },
        { "nothing", {}, std::nullopt },
    };

    for (const auto& each : cases)
    {
        SCOPED_TRACE (each.what);
        const auto read = MidiControl::read (each.bytes.data(), (int) each.bytes.size());
        ASSERT_EQ (read.has_value(), each.expected.has_value());

        if (read.has_value())
        {
            EXPECT_EQ (read->kind, each.expected->kind);
            EXPECT_EQ (read->channel, each.expected->channel);
            EXPECT_EQ (read->number, each.expected->number);
            EXPECT_EQ (read->value, each.expected->value);
        }
    }
}

TEST (MidiControl, MalformedEventsAsAnLv2HostHandsThemOverChangeNothing)
{
    struct Case
    {
        // The events the plug-in's LV2 wrapper makes from a host's bytes.
        std::vector<std::vector<juce::uint8>> events;
        bool startsWithProgramZero;
    };

    // A program change, then a controller number past 127 (which crashed the host); data bytes
    // from 0x80 (which set the input knob to either end); a lone status byte (which read what it
    // did not hold); system messages.
    const Case cases[] = {
        { { { 0xC0, 0x00 }, { 0xB0, 0x87, 0x00 } }, true },
        { { { 0xB0, 0xC0, 0x7F } }, false },
        { { { 0xB0, 0xFF, 0x00 } }, false },
        { { { 0xB0 } }, false },
        { { { 0xB0 }, { 0xB0 }, { 0xB0, 0x0B } }, false },
        { { { 0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7 }, { 0xF8 }, { 0xFF } }, false },
    };

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        SCOPED_TRACE (i);
        AmpTest::PreparedAmp amp, reference;

        // Every controller that the bytes could be read as is bound, and a learn waits.
        for (auto* processor : { &amp.processor, &reference.processor })
        {
            processor->midiControl.restore (juce::ValueTree::fromXml ("<MIDI><CONTROL cc='11' parameter='input'/><CONTROL cc='7' parameter='gate'/>"
                                                                      "<CONTROL cc='127' parameter='master'/><CONTROL cc='64' parameter='power'/></MIDI>"));
            processor->midiControl.learn (row ("drive"));
        }

        // Bound once a good message comes: drive at 0, in the block, and nothing else changed.
        juce::MidiBuffer midi, good;
        for (const auto& bytes : cases[i].events)
            midi.addEvent (bytes.data(), (int) bytes.size(), 0);
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 20, 0), 1);
        if (cases[i].startsWithProgramZero)
            good.addEvent (juce::MidiMessage::programChange (1, 0), 0);
        good.addEvent (juce::MidiMessage::controllerEvent (1, 20, 0), 1);

        EXPECT_EQ (differences (playNote (amp, midi), playNote (reference, good)), 0);

        amp.processor.midiControl.handOver();
        reference.processor.midiControl.handOver();
        EXPECT_EQ (amp.processor.midiControl.controllerFor (row ("drive")), 20);

        for (const auto& info : ParameterTable::rows)
            EXPECT_EQ (value (amp.processor, info.id), value (reference.processor, info.id)) << info.id;

        EXPECT_EQ (amp.processor.getCurrentProgram(), 0);
    }
}

TEST (MidiControl, OnlyTheChosenChannelIsHeardAndTheChoiceTravelsWithTheState)
{
    AmpTest::PreparedAmp amp;
    auto& control = amp.processor.midiControl;
    EXPECT_EQ (control.getChannel(), MidiControl::omni);
    control.restore (juce::ValueTree::fromXml ("<MIDI><CONTROL cc='7' parameter='master'/></MIDI>"));
    EXPECT_EQ (control.getChannel(), MidiControl::omni) << "a state from before the setting is omni";

    const auto master = [&] (int channel, int controllerValue) {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::controllerEvent (channel, 7, controllerValue), 0);
        playNote (amp, midi);
        control.handOver();
        return value (amp.processor, "master");
    };

    EXPECT_EQ (master (9, 0), -48.0f) << "omni hears every channel";

    control.setChannel (3);
    EXPECT_EQ (master (1, 127), -48.0f);
    EXPECT_EQ (master (16, 127), -48.0f);
    EXPECT_EQ (master (3, 127), 0.0f);

    // Program changes and bank selects on other channels are ignored as well.
    juce::MidiBuffer elsewhere;
    elsewhere.addEvent (juce::MidiMessage::programChange (1, 4), 0);
    playNote (amp, elsewhere);
    control.handOver();
    EXPECT_EQ (amp.processor.getCurrentProgram(), 0);

    // Saved with the set-up, and a state that names it brings it back.
    juce::MemoryBlock state;
    amp.processor.getStateInformation (state);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (xml, nullptr);
    ASSERT_NE (xml->getChildByName ("MIDI"), nullptr);
    EXPECT_EQ (xml->getChildByName ("MIDI")->getIntAttribute ("channel"), 3);

    VirtualAmplifierProcessor restored;
    restored.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (restored.midiControl.getChannel(), 3);

    // Channel alone, without bindings, is saved too; names of no channel are omni.
    restored.midiControl.restore (juce::ValueTree::fromXml ("<MIDI channel='16'/>"));
    EXPECT_TRUE (restored.midiControl.toState().isValid());
    for (const auto* bad : { "17", "-1", "x", "3.5", "" })
    {
        restored.midiControl.restore (juce::ValueTree::fromXml (juce::String ("<MIDI channel='") + bad + "'/>"));
        EXPECT_EQ (restored.midiControl.getChannel(), MidiControl::omni) << bad;
    }
}

TEST (MidiControl, AMomentarySwitchLearnedTogglesItsSwitchAndALatchingOneIsFollowed)
{
    // The reference's switch is set by hand before each block; the two must play alike.
    AmpTest::PreparedAmp amp, reference;
    auto& control = amp.processor.midiControl;
    const auto clean = row ("clean");
    ASSERT_EQ (value (amp.processor, "clean"), 0.0f);
    const auto both = [&] (juce::MidiBuffer midi, float referenceClean) {
        AmpTest::setParameter (reference.processor, "clean", referenceClean);
        return differences (playNote (amp, midi), playNote (reference));
    };

    // Learned from a press released at once (127, then 0 a block later): it toggles.
    control.learn (clean);
    EXPECT_EQ (both (controllers ({ { 65, 127 } }), 1.0f), 0) << "the press that bound it switched it on";
    EXPECT_EQ (both (controllers ({ { 65, 0 } }), 1.0f), 0);
    control.handOver();
    EXPECT_EQ (control.modeFor (clean), MidiControl::SwitchMode::toggle);
    EXPECT_EQ (value (amp.processor, "clean"), 1.0f);

    // Each press flips it, from its block; releases do nothing.
    const std::pair<int, float> presses[] = { { 127, 0.0f }, { 0, 0.0f }, { 127, 1.0f }, { 0, 1.0f }, { 127, 0.0f }, { 127, 0.0f }, { 0, 0.0f }, { 127, 1.0f } };
    for (const auto& [controllerValue, after] : presses)
        ASSERT_EQ (both (controllers ({ { 65, controllerValue } }), after), 0) << controllerValue;
    control.handOver();
    EXPECT_EQ (value (amp.processor, "clean"), 1.0f);

    // A switch that is not released within a second is latching: the switch follows it.
    control.learn (row ("power"));
    playNote (amp, controllers ({ { 66, 127 } }));
    for (int block = 0; block < 100; ++block)
        playNote (amp);
    playNote (amp, controllers ({ { 66, 0 } }));
    control.handOver();
    EXPECT_EQ (control.modeFor (row ("power")), MidiControl::SwitchMode::follow);
    EXPECT_EQ (value (amp.processor, "power"), 0.0f);

    // The mode travels with the state; a binding without one follows, as before modes.
    juce::MemoryBlock state;
    amp.processor.getStateInformation (state);
    EXPECT_TRUE (juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize())->toString().contains ("mode=\"toggle\""));
    VirtualAmplifierProcessor restored;
    restored.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (restored.midiControl.modeFor (clean), MidiControl::SwitchMode::toggle);
    EXPECT_EQ (restored.midiControl.modeFor (row ("power")), MidiControl::SwitchMode::follow);

    // The menu's choice: follow the pedal.
    control.setMode (clean, MidiControl::SwitchMode::follow);
    playNote (amp, controllers ({ { 65, 0 } }));
    control.handOver();
    EXPECT_EQ (value (amp.processor, "clean"), 0.0f);
    control.setMode (row ("drive"), MidiControl::SwitchMode::toggle);
    EXPECT_EQ (control.modeFor (row ("drive")), MidiControl::SwitchMode::follow) << "a knob has no mode";
}

TEST (MidiControl, AValueTheHostSetsAfterAMidiMessageWinsFromTheNextBlockAndStays)
{
    // Offline, as a bounce: nothing hands the MIDI values over while the blocks play.
    AmpTest::PreparedAmp amp, reference;
    auto& control = amp.processor.midiControl;
    const auto program = 3;
    const auto& preset = FactoryPresets::presets[(size_t) program];
    reference.processor.setCurrentProgram (program);

    juce::MidiBuffer change;
    change.addEvent (juce::MidiMessage::programChange (1, program), 0);
    control.restore (juce::ValueTree::fromXml ("<MIDI><CONTROL cc='20' parameter='drive'/></MIDI>"));
    reference.processor.midiControl.restore (juce::ValueTree::fromXml ("<MIDI><CONTROL cc='20' parameter='drive'/></MIDI>"));

    for (int block = 0; block < 12; ++block)
    {
        SCOPED_TRACE (block);

        // The host pulls master to -30 dB in block 4 and sets the drive in block 6; a controller
        // moves the drive again in block 9, after the host.
        if (block == 4)
            for (auto* processor : { &amp.processor, &reference.processor })
                AmpTest::setParameter (*processor, "master", -30.0f);
        if (block == 6)
            for (auto* processor : { &amp.processor, &reference.processor })
                AmpTest::setParameter (*processor, "drive", 2.0f);

        juce::MidiBuffer midi = block == 9 ? controllers ({ { 20, 127 } }) : juce::MidiBuffer();
        if (block == 0)
            midi.addEvent (juce::MidiMessage::programChange (1, program), 0);
        auto referenceMidi = block == 9 ? controllers ({ { 20, 127 } }) : juce::MidiBuffer();

        const auto played = playNote (amp, midi);
        ASSERT_EQ (differences (played, playNote (reference, referenceMidi)), 0);
    }

    // The hand-over, late, brings the program in but leaves what the host set since alone.
    control.handOver();
    EXPECT_EQ (value (amp.processor, "master"), -30.0f);
    EXPECT_EQ (value (amp.processor, "drive"), 10.0f) << "the controller came after the host";
    EXPECT_NEAR (value (amp.processor, "bass"), preset.values[(size_t) row ("bass")], 1.0e-4f);
    EXPECT_EQ (amp.processor.getCurrentProgram(), program);
}

TEST (MidiControl, TheMidiBufferIsEmptyAfterABlockSoNoHostGetsItsMessagesBack)
{
    AmpTest::PreparedAmp amp;
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 0);
    const juce::uint8 sysex[] = { 0xF0, 0x7E, 0x7F, 0x06, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF7 };
    midi.addEvent (sysex, (int) sizeof (sysex), 3);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 10), 5);
    juce::AudioBuffer<float> buffer (2, amp.blockSize);
    buffer.clear();
    amp.processor.processBlock (buffer, midi);
    EXPECT_TRUE (midi.isEmpty());

    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 0);
    amp.processor.processBlockBypassed (buffer, midi);
    EXPECT_TRUE (midi.isEmpty());
}

TEST (MidiControl, TheABFootswitchPlaysTheOtherSettingsFromItsBlock)
{
    // A at the defaults, B with its own master volume; the reference's master is set by hand.
    AmpTest::PreparedAmp amp, reference;
    auto& slots = amp.processor.getSettingsSlots();
    slots.switchSlots();
    AmpTest::setParameter (amp.processor, "master", -30.0f);
    amp.processor.midiControl.restore (juce::ValueTree::fromXml ("<MIDI><CONTROL cc='83' action='abSwitch'/></MIDI>"));
    const auto defaultMaster = ParameterTable::rows[(size_t) row ("master")].defaultValue;
    const auto both = [&] (int controllerValue, float referenceMaster) {
        AmpTest::setParameter (reference.processor, "master", referenceMaster);
        return differences (playNote (amp, controllers ({ { 83, controllerValue } })), playNote (reference));
    };

    // A press brings A in from its block; a second one before the hand-over brings B back.
    EXPECT_EQ (both (127, defaultMaster), 0);
    EXPECT_EQ (both (0, defaultMaster), 0);
    EXPECT_EQ (both (127, -30.0f), 0);
    amp.processor.midiControl.handOver();
    EXPECT_TRUE (slots.isBActive());
    EXPECT_EQ (value (amp.processor, "master"), -30.0f);

    // After the hand-over the next press starts from what it left.
    EXPECT_EQ (both (0, -30.0f), 0);
    EXPECT_EQ (both (127, defaultMaster), 0);
    amp.processor.midiControl.handOver();
    EXPECT_FALSE (slots.isBActive());
    EXPECT_NEAR (value (amp.processor, "master"), defaultMaster, 1.0e-4f);
    EXPECT_EQ (both (0, defaultMaster), 0);
}

TEST (MidiControl, AUserPresetJustSavedIsCalledUpByItsProgramNumber)
{
    const auto data = juce::File::createTempFile ("kestrun-midi-presets");
    ASSERT_TRUE (data.createDirectory());
    setenv ("XDG_DATA_HOME", data.getFullPathName().toRawUTF8(), 1);
    {
        AmpTest::PreparedAmp amp;
        ASSERT_EQ (amp.processor.getPresetPrograms().getMidiPresets().size(), FactoryPresets::presets.size());

        // Saved as the preset strip saves one, then the settings move on.
        AmpTest::setParameter (amp.processor, "treble", 1.25f);
        juce::MemoryBlock state;
        amp.processor.getStateInformation (state);
        PresetLibrary::Preset saved;
        ASSERT_TRUE (PresetLibrary().save ("Late Night", PresetLibrary::userBank, state, false, saved).wasOk());
        amp.processor.getPresetPrograms().saved (saved);
        AmpTest::setParameter (amp.processor, "treble", 7.5f);

        // Program Change 14, after the factory presets, calls it up.
        juce::MidiBuffer change;
        change.addEvent (juce::MidiMessage::programChange (1, 14), 0);
        playNote (amp, change);
        amp.processor.midiControl.handOver();
        EXPECT_EQ (value (amp.processor, "treble"), 1.25f);
        EXPECT_EQ (amp.processor.getCurrentProgram(), 14);
        ASSERT_TRUE (amp.processor.getPresetPrograms().getLoaded().has_value());
        EXPECT_EQ (amp.processor.getPresetPrograms().getLoaded()->name, "Late Night");
    }
    unsetenv ("XDG_DATA_HOME");
    data.deleteRecursively();
}

#include "AmpTestHelpers.h"

#include <gtest/gtest.h>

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

TEST (MidiControl, ProgramChangePlaysTheProgramOfTheChosenBankFromItsBlock)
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
    control.onProgram = [&] (int program) { selected.push_back (program); };

    // Bank 1 (controller 0 at 0, controller 32 at 1), program 5: the 134th program, index 133.
    juce::MidiBuffer midi = controllers ({ { 0, 0 }, { 32, 1 } });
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
    juce::MidiBuffer far = controllers ({ { 32, 3 } });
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
    control.onAction = [&] (MidiControl::Action action, bool on) { actions.emplace_back (action, on); };

    control.learn (MidiControl::target (MidiControl::Action::nextPreset));
    playNote (amp, controllers ({ { 80, 0 } }));
    control.learn (MidiControl::target (MidiControl::Action::tuner));
    playNote (amp, controllers ({ { 81, 0 } }));
    control.handOver();
    ASSERT_EQ (actions.size(), 1u) << "binding the tuner at 0 turns it off";
    actions.clear();

    // Two presses of the next-preset switch (127 held twice counts once) and the tuner on, then
    // off; the message thread carries them out action by action.
    playNote (amp, controllers ({ { 80, 127 }, { 80, 127 }, { 80, 0 }, { 80, 100 } }));
    playNote (amp, controllers ({ { 81, 127 } }));
    control.handOver();
    playNote (amp, controllers ({ { 81, 10 } }));
    control.handOver();

    using A = MidiControl::Action;
    const std::vector<std::pair<A, bool>> expected { { A::tuner, true }, { A::nextPreset, true }, { A::nextPreset, true }, { A::tuner, false } };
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

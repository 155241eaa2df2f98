/*
 * Covers binding MIDI controllers to parameters: learning, rebinding, forgetting and cancelling,
 * how controller values map onto each parameter's range, and bindings carried in the saved state.
 * Controller values act on the audio from the block they arrive in. The parameters that the host
 * and the panel see change only when handOver is called from the message thread. The helpers build
 * controller messages at sample 0 on channel 1, play a note through one block, and count listener
 * notifications.
 */
#include "AmpTestHelpers.h"

#include <gtest/gtest.h>

namespace
{
    // Turns a parameter id into its row in ParameterTable, which is the index that learn, forget
    // and controllerFor take.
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
        // Every block starts with the same note at sample offset 0, so two amplifiers given the
        // same settings produce identical blocks.
        AmpTest::fillWithNote (buffer, amp.sampleRate, 0);
        amp.processor.processBlock (buffer, midi);
        return buffer;
    }

    float value (VirtualAmplifierProcessor& processor, const char* id) { return processor.parameters.getRawParameterValue (id)->load(); }

    // Counts value-change notifications only; gesture notifications are ignored.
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

    // Learning starts before the block, so controller 20 in that block both binds to drive and
    // sets drive to 0 for that same block. The sample-for-sample comparison below proves the value
    // takes effect in that block.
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
    // Processing a block alone notifies no listener and leaves the stored value unchanged.
    EXPECT_EQ (counter.changes, 0);
    EXPECT_EQ (value (amp.processor, "drive"), 0.0f);
    amp.processor.midiControl.handOver();
    // A pending value is delivered once by handOver; a second handOver with nothing new makes no
    // further notification.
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

    // Values scale linearly: master 1 gives -48 + 1/127·48 ≈ -47.62, and treble 100 gives
    // 100/127·10 ≈ 7.87. Power 63 stays off while 64 turns it on. Controller 7 is used for every
    // case.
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
    // Learning is still pending after the note-on and the program change, so neither kind of
    // message completes it.
    control.learn (row ("bass"));
    EXPECT_EQ (control.learning(), row ("bass"));
    juce::MidiBuffer notes;
    notes.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 0);
    notes.addEvent (juce::MidiMessage::programChange (1, 3), 1);
    playNote (amp, notes);
    EXPECT_EQ (control.controllerFor (row ("bass")), MidiControl::nobody);

    // The first controller in the block (11) binds and ends learning, so controller 12 after it in
    // the same block is ignored and bass keeps 11's value of 0.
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
    // Controller 30 moves from bass to mid and sets mid to 0. Controller 11 was freed when bass
    // took 30, so its 127 changes nothing and bass keeps the 10 from when it learned 30.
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
    // Cancelling ends learning without binding, so the next controller 30 binds to nothing.
    control.cancelLearning();
    playNote (amp, controllers ({ { 30, 127 } }));
    EXPECT_EQ (control.controllerFor (row ("mid")), MidiControl::nobody);
}

TEST (MidiControl, BindingsTravelWithTheSavedStateAndAStateWithoutThemKeepsThem)
{
    VirtualAmplifierProcessor saved;
    juce::MemoryBlock plain;
    saved.getStateInformation (plain);
    EXPECT_FALSE (plain.toString().contains ("MIDI")) << "a state without bindings keeps today's form";

    // restore takes a ValueTree whose CONTROL children pair a controller number with a parameter
    // id.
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
    // Byte-for-byte equality shows the bindings are written once, not duplicated on each restore.
    EXPECT_EQ (again, withBindings);

    // Loading a state that holds no MIDI section leaves the existing bindings in place.
    restored.setStateInformation (plain.getData(), (int) plain.getSize());
    EXPECT_EQ (restored.midiControl.controllerFor (row ("power")), 64);

    // Entries that name no controller or no parameter are left out; the good one is kept.
    restored.midiControl.restore (juce::ValueTree::fromXml ("<MIDI><CONTROL cc='128' parameter='bass'/><CONTROL cc='-1' parameter='mid'/>"
                                                            "<CONTROL cc='x' parameter='treble'/><CONTROL cc='5' parameter='volume'/>"
                                                            "<OTHER cc='6' parameter='gate'/><CONTROL cc='9' parameter='drive'/></MIDI>"));
    // restore replaces all earlier bindings, so power and master lose theirs. The entries dropped
    // are controller numbers 128, -1 and 'x', the unknown parameter 'volume' and the entry tagged
    // OTHER; only controller 9 to drive survives.
    for (const auto* id : { "bass", "mid", "treble", "gate", "power", "master" })
        EXPECT_EQ (restored.midiControl.controllerFor (row (id)), MidiControl::nobody) << id;
    EXPECT_EQ (restored.midiControl.controllerFor (row ("drive")), 9);
}

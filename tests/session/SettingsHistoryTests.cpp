/*
 * Drives the processor's settings history through knob gestures, a switch, a preset load and
 * changes made outside any gesture, checking four parameter values after each undo or redo. The
 * helpers read raw values and wrap a run of positions in one begin/end gesture pair, so the
 * history can treat a whole drag as a single step. The first test follows a scripted list of undos
 * and redos. It then checks that a new move clears redo, and that a change outside a gesture is
 * undone on its own and reported to a listener. The second test overfills the history past its
 * step limit.
 */
#include "AmpTestHelpers.h"
#include "plugin/VirtualAmplifierProcessor.h"
#include "session/presets/PresetLibrary.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
    float valueOf (VirtualAmplifierProcessor& processor, const char* id)
    {
        return processor.parameters.getRawParameterValue (id)->load();
    }

    // A knob dragged through several positions, as its attachment reports the drag.
    void drag (VirtualAmplifierProcessor& processor, const char* id, std::initializer_list<float> positions)
    {
        auto* parameter = processor.parameters.getParameter (id);
        // The gesture brackets are what make the positions count as one step: the test expects the
        // three drive positions to undo together, straight back to the starting 10.
        parameter->beginChangeGesture();
        for (const auto position : positions)
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (position));
        parameter->endChangeGesture();
    }

    // Values of drive, clean, treble and master, the parameters the moves below touch.
    struct Expected
    {
        float drive, clean, treble, master;
    };

    void expectValues (VirtualAmplifierProcessor& processor, const Expected& expected, const char* when)
    {
        SCOPED_TRACE (when);
        EXPECT_FLOAT_EQ (valueOf (processor, "drive"), expected.drive);
        EXPECT_FLOAT_EQ (valueOf (processor, "clean"), expected.clean);
        EXPECT_FLOAT_EQ (valueOf (processor, "treble"), expected.treble);
        EXPECT_NEAR (valueOf (processor, "master"), expected.master, 1.0e-5f);
    }
}

TEST (SettingsHistory, UndoAndRedoStepThroughKnobDragsSwitchesAndPresets)
{
    VirtualAmplifierProcessor amp;
    auto& history = amp.getSettingsHistory();
    EXPECT_FALSE (history.canUndo());
    EXPECT_FALSE (history.canRedo());

    const auto darkJazz = PresetLibrary().find ("Dark Jazz");
    ASSERT_TRUE (darkJazz.has_value());

    // Each Expected is the state after one more move. Dragging drive to 4 gives dragged, and
    // setting clean to 1 gives clean. The Dark Jazz preset then moves drive to 4.5, treble to 2
    // and master to 0, and the master drag ends at -20.
    const Expected start { 10.0f, 0.0f, 7.5f, -4.8f }, dragged { 4.0f, 0.0f, 7.5f, -4.8f }, clean { 4.0f, 1.0f, 7.5f, -4.8f },
        jazz { 4.5f, 1.0f, 2.0f, 0.0f }, quieter { 4.5f, 1.0f, 2.0f, -20.0f };

    // One drag through three positions is one step; so is a switch, and a preset.
    drag (amp, "drive", { 8.0f, 6.0f, 4.0f });
    drag (amp, "clean", { 1.0f });
    ASSERT_TRUE (amp.getPresetPrograms().load (*darkJazz).wasOk());
    drag (amp, "master", { -10.0f, -20.0f });
    expectValues (amp, quieter, "after the moves");

    struct Move
    {
        bool undo;
        Expected after;
        const char* name;
    };

    // The fifth undo finds nothing left and must leave the start values unchanged. The final undo,
    // after three redos, shows that redoing did not use up the history.
    const Move moves[] = {
        { true, jazz, "undo the master" },
        { true, clean, "undo the preset" },
        { true, dragged, "undo the switch" },
        { true, start, "undo the drag" },
        { true, start, "nothing more to undo" },
        { false, dragged, "redo the drag" },
        { false, clean, "redo the switch" },
        { false, jazz, "redo the preset" },
        { true, clean, "undo the preset again" },
    };

    for (const auto& move : moves)
    {
        if (move.undo)
            history.undo();
        else
            history.redo();

        expectValues (amp, move.after, move.name);
    }

    // After the last undo the preset step is still waiting to be redone, so redo must be available
    // here.
    EXPECT_TRUE (history.canRedo());

    // A new move forgets what could have been redone.
    drag (amp, "treble", { 9.0f });
    EXPECT_FALSE (history.canRedo());
    // The new treble drag dropped the pending redo, so this call must change nothing and treble
    // stays at 9.
    history.redo();
    expectValues (amp, { 4.0f, 1.0f, 9.0f, -4.8f }, "redo after a new move");

    // A change without a gesture, as from a host's automation, is undone on its own, and the
    // host hears of every value undo sets.
    struct HostSide : juce::AudioProcessorListener
    {
        // Counts calls per parameter index, so the check below can demand exactly one notification
        // for a single index.
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { changed[index]++; }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        std::map<int, int> changed;
    } host;

    AmpTest::setParameter (amp, "master", -30.0f);
    // The listener is added after the automated change, so only notifications caused by the undo
    // are counted.
    amp.addListener (&host);
    history.undo();
    expectValues (amp, { 4.0f, 1.0f, 9.0f, -4.8f }, "undo the automation");
    EXPECT_EQ (host.changed, (std::map<int, int> { { 6, 1 } })) << "master alone";
    // The automation was its own step, so this second undo removes the treble drag and leaves the
    // clean values.
    history.undo();
    expectValues (amp, clean, "undo the treble");
    history.redo();
    // The first redo brings back treble 9 and the second brings back the automated master of -30.
    history.redo();
    expectValues (amp, { 4.0f, 1.0f, 9.0f, -30.0f }, "redo the automation");
    amp.removeListener (&host);
}

TEST (SettingsHistory, KeepsTheLatestStepsWhenMovesPassItsLimit)
{
    VirtualAmplifierProcessor amp;
    auto& history = amp.getSettingsHistory();
    // Fifty more moves than the history can keep.
    const auto moves = (int) SettingsHistory::mostSteps + 50;

    for (int i = 1; i <= moves; ++i)
        drag (amp, "gate", { -100.0f + (float) (i % 100) * 0.5f + (float) (i / 100) * 0.25f });

    int undone = 0;
    // Bounding the loop by moves stops a history that never runs dry from looping forever.
    while (history.canUndo() && undone < moves)
    {
        history.undo();
        ++undone;
    }

    // With a limit of 100, for example, there would be 150 moves and 99 undos, ending on the value
    // that move 51 set, which is moves - mostSteps + 1.
    EXPECT_EQ (undone, (int) SettingsHistory::mostSteps - 1);
    const auto oldest = moves - (int) SettingsHistory::mostSteps + 1;
    EXPECT_FLOAT_EQ (valueOf (amp, "gate"), -100.0f + (float) (oldest % 100) * 0.5f + (float) (oldest / 100) * 0.25f);
}

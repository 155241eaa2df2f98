/*
 * Drives the amplifier's editor through a probe, checking output meter ballistics, the clip lamp's
 * hold, how the file chooser, cabinet arrows and file drops reach the engine, the pilot lamp's
 * pixels, the oversampling menu and each control's MIDI learn menu. The fixture owns a processor
 * and its editor, sets the processor's state directly, and then calls probe.tick() so the editor
 * polls that state; each expectation about what the panel shows therefore follows a tick. Cabinet
 * files are read while the choice's status is "reading", so those tests poll that status before
 * ticking.
 */
#include "AmpTestHelpers.h"
#include "ProcessorStageProbe.h"
#include "VirtualAmplifierEditorProbe.h"
#include "panel/OversamplingMenu.h"
#include "plugin/VirtualAmplifierProcessor.h"

#include <gtest/gtest.h>

namespace
{
    struct PanelProbeFixture : public ::testing::Test
    {
        // Writes the two levels the meter reads, so no audio has to run; the editor sees them only
        // on the next probe.tick().
        void setOutputLevels (float left, float right)
        {
            processor.outputLevelLeft = left;
            processor.outputLevelRight = right;
        }

        // Goes through setValueNotifyingHost with the normalised 0 or 1, so the parameter's
        // listeners hear the change as they would from the host.
        void setPower (bool isOn)
        {
            auto* power = processor.parameters.getParameter ("power");
            power->setValueNotifyingHost (isOn ? 1.0f : 0.0f);
        }

        // Declaration order matters: the editor is built from the processor and the probe from the
        // editor, so each must already exist; the dynamic_cast to a reference throws std::bad_cast
        // if the editor is of another type.
        VirtualAmplifierProcessor processor;
        std::unique_ptr<juce::AudioProcessorEditor> editor { processor.createEditor() };
        VirtualAmplifierEditorProbe probe { dynamic_cast<VirtualAmplifierEditor&> (*editor) };
    };
}

// The figures fit a display level of max(new level, previous × 0.88). Left goes 0.8 → 0.704 →
// 0.61952 once its input is 0. Right jumps from 0.25 to 0.5 at once and holds 0.5 while the input
// stays 0.5 (0.5 × 0.88 = 0.44 is below it). It then falls to 0.44 when the input drops to 0.
TEST_F (PanelProbeFixture, MeterRisesAtOnceAndFallsByAFactorOf088PerTick)
{
    setOutputLevels (0.8f, 0.25f);
    probe.tick();
    EXPECT_FLOAT_EQ (probe.meter().displayLevelLeft, 0.8f);
    EXPECT_FLOAT_EQ (probe.meter().displayLevelRight, 0.25f);

    setOutputLevels (0.0f, 0.5f);
    probe.tick();
    EXPECT_FLOAT_EQ (probe.meter().displayLevelLeft, 0.8f * 0.88f);
    EXPECT_FLOAT_EQ (probe.meter().displayLevelRight, 0.5f);

    probe.tick();
    EXPECT_FLOAT_EQ (probe.meter().displayLevelLeft, 0.8f * 0.88f * 0.88f);
    EXPECT_FLOAT_EQ (probe.meter().displayLevelRight, 0.5f);

    setOutputLevels (0.0f, 0.0f);
    probe.tick();
    EXPECT_FLOAT_EQ (probe.meter().displayLevelRight, 0.5f * 0.88f);
}

// A level of 1.0 or more on either side sets the hold to 30 ticks; 0.9999 on both sides does not
// clip. Each case ends with the hold back at 0, so the next case starts clean.
TEST_F (PanelProbeFixture, ClipLampHoldsForThirtyTicksAfterAFullScalePeakOnEitherSide)
{
    const struct
    {
        float left, right;
        bool clips;
    } cases[] = { { 1.0f, 0.0f, true }, { 0.0f, 1.0f, true }, { 1.7f, 0.2f, true }, { 0.9999f, 0.9999f, false } };

    for (const auto& c : cases)
    {
        setOutputLevels (c.left, c.right);
        probe.tick();
        // The tick that sees the peak already counts as the first of the thirty, so 29 more quiet
        // ticks leave exactly 1.
        EXPECT_EQ (probe.meter().clipHoldTicks, c.clips ? 30 : 0) << c.left << ", " << c.right;

        setOutputLevels (0.5f, 0.5f);
        for (int tick = 1; tick <= 29; ++tick)
            probe.tick();
        EXPECT_EQ (probe.meter().clipHoldTicks, c.clips ? 1 : 0);

        // Two ticks, not one, show that the count stops at 0 and does not go negative.
        probe.tick();
        probe.tick();
        EXPECT_EQ (probe.meter().clipHoldTicks, 0);
    }
}

// Only emptiness, a folder or a path that does not exist stops the chooser's result; the text
// file's content is not checked, and the probe reports it as loaded.
TEST_F (PanelProbeFixture, OnlyAnExistingFileFromTheChooserReachesTheEngine)
{
    const juce::TemporaryFile folder;
    ASSERT_TRUE (folder.getFile().createDirectory());
    const auto notAWav = folder.getFile().getChildFile ("cabinet.txt");
    ASSERT_TRUE (notAWav.replaceWithText ("no audio here"));

    const struct
    {
        juce::File file;
        bool reachesEngine;
    } cases[] = {
        { juce::File(), false },
        { folder.getFile(), false },
        { folder.getFile().getChildFile ("missing.wav"), false },
        { notAWav, true },
    };

    for (const auto& c : cases)
    {
        // A fresh processor and editor per case, so one case's load cannot show up in the next
        // case's irLoaded().
        VirtualAmplifierProcessor engine;
        std::unique_ptr<juce::AudioProcessorEditor> panel { engine.createEditor() };
        VirtualAmplifierEditorProbe (dynamic_cast<VirtualAmplifierEditor&> (*panel)).chooserReturned (c.file);

        EXPECT_EQ (ProcessorStageProbe (engine).irLoaded(), c.reachesEngine) << c.file.getFullPathName();
    }
}

// The cabinet's arrows go through the folder's audio files by name, round at either end, show a
// damaged one as unreadable and go on past it; a file dropped on the panel becomes the cabinet.
TEST_F (PanelProbeFixture, TheCabinetRowStepsThroughAFolderAndTheDropLoadsAFile)
{
    const juce::TemporaryFile folder;
    ASSERT_TRUE (folder.getFile().createDirectory());
    const auto write = [&] (const char* name) { return AmpTest::writeWav (folder.getFile().getChildFile (name), AmpTest::decayingNoise (480, 100.0f, 5), 48000.0); };
    // The names put numeric order (2, 5, 10) against plain text order ("cab 10" < "cab 2"), so the
    // steps below show that the row sorts by the number in the name. The .txt, .png and .wav.bak
    // files are never stepped onto.
    const auto first = write ("cab 2.wav"), last = write ("cab 10.wav");
    const auto damaged = folder.getFile().getChildFile ("cab 5.wav");
    ASSERT_TRUE (damaged.replaceWithText ("RIFF, but nothing a reader can use"));
    for (const auto* name : { "notes.txt", "cover.png", "cab 7.wav.bak" })
        ASSERT_TRUE (folder.getFile().getChildFile (name).replaceWithText ("no audio here"));

    auto& row = probe.impulseResponseRow();
    const auto& choice = processor.getImpulseResponseChoice();
    // Polls for at most 1000 × 5 ms = 5 s while the file is being read, then ticks so the row
    // shows the final status.
    const auto shownAfterReading = [&] {
        for (int i = 0; i < 1000 && choice.getStatus() == ImpulseResponseChoice::Status::reading; ++i)
            juce::Thread::sleep (5);
        probe.tick();
        return row.getShownName();
    };

    // The arrows start in the folder the chooser used last, which it opens in next time.
    EXPECT_EQ (row.getShownName(), "Built-in cabinet");
    // Choosing a file sets the folder the arrows walk, so this must come before any step.
    probe.chooserReturned (first);
    EXPECT_EQ (choice.getChooserFolder(), folder.getFile());

    const struct
    {
        int delta;
        juce::String shown;
    } steps[] = { { 1, "cab 5.wav (unreadable)" }, { 1, "cab 10.wav" }, { 1, "cab 2.wav" }, { -1, "cab 10.wav" }, { -1, "cab 5.wav (unreadable)" } };

    // From "cab 2": +1 → cab 5 (shown as unreadable but still a stop), +1 → cab 10, +1 wraps to
    // cab 2, −1 wraps back to cab 10, −1 → cab 5.
    for (const auto& step : steps)
    {
        row.step (step.delta);
        EXPECT_EQ (shownAfterReading(), step.shown);
    }

    // A file gone since it was chosen keeps its place among the others.
    processor.chooseImpulseResponse (folder.getFile().getChildFile ("cab 3.wav"));
    EXPECT_EQ (shownAfterReading(), "cab 3.wav (missing)");
    EXPECT_FALSE (ProcessorStageProbe (processor).irLoaded());
    // The missing "cab 3" sorts between 2 and 5, so one step forward lands on cab 5.
    row.step (1);
    EXPECT_EQ (shownAfterReading(), "cab 5.wav (unreadable)");

    // Dropped files: only audio is taken, the first audio file of those dropped.
    auto& target = dynamic_cast<juce::FileDragAndDropTarget&> (*editor);
    const auto notes = folder.getFile().getChildFile ("notes.txt").getFullPathName();
    // A drag holding no audio file is refused; one audio file among others is enough to accept it.
    EXPECT_FALSE (target.isInterestedInFileDrag ({ notes }));
    EXPECT_TRUE (target.isInterestedInFileDrag ({ notes, last.getFullPathName() }));
    // Of the two audio files, the one listed first (cab 10) is taken, not the one named "first".
    target.filesDropped ({ notes, last.getFullPathName(), first.getFullPathName() }, 10, 10);
    EXPECT_EQ (choice.getFile(), last);
    EXPECT_EQ (shownAfterReading(), "cab 10.wav");
    EXPECT_TRUE (ProcessorStageProbe (processor).irLoaded());

    // A drop is a step to undo, as any cabinet chosen.
    processor.getSettingsHistory().undo();
    // Undo goes back to the choice made before the drop, the unreadable cab 5.
    EXPECT_EQ (shownAfterReading(), "cab 5.wav (unreadable)");
}

// A file shown as missing may be back (its drive mounted again): a click on its name reads it,
// with no step to undo, as the player chose no other cabinet.
TEST_F (PanelProbeFixture, AClickOnAMissingCabinetsNameReadsItAgain)
{
    // The folder is not created yet, so the cabinet's path does not exist when it is set.
    const juce::TemporaryFile folder;
    const auto cabinet = folder.getFile().getChildFile ("Greenback.wav");
    auto& row = probe.impulseResponseRow();
    const auto& choice = processor.getImpulseResponseChoice();

    processor.setImpulseResponse (cabinet);
    probe.tick();
    ASSERT_EQ (row.getShownName(), "Greenback.wav (missing)");

    ASSERT_TRUE (folder.getFile().createDirectory());
    AmpTest::writeWav (cabinet, AmpTest::decayingNoise (480, 100.0f, 5), 48000.0);

    // Finds the row's button whose text equals the shown name.
    juce::Button* name = nullptr;
    for (auto* child : row.getChildren())
        if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getButtonText() == row.getShownName())
            name = button;
    ASSERT_NE (name, nullptr);
    // onClick is called directly, with no mouse event, just as a click would trigger it.
    name->onClick();

    for (int i = 0; i < 1000 && choice.getStatus() == ImpulseResponseChoice::Status::reading; ++i)
        juce::Thread::sleep (5);
    probe.tick();
    EXPECT_EQ (row.getShownName(), "Greenback.wav");
    EXPECT_EQ (choice.getStatus(), ImpulseResponseChoice::Status::loaded);
    EXPECT_TRUE (ProcessorStageProbe (processor).irLoaded());
    // Neither setImpulseResponse nor the click left a step in the settings history.
    EXPECT_FALSE (processor.getSettingsHistory().canUndo());
}

// The lens pixel (306, 337) is about 3.2 from the centre, inside the 10.24 radius; the glow pixel
// (330, 336) is about 27 away, outside the lens. Red stays above twice the green even when off, so
// an unlit lens is still a dark red.
TEST_F (PanelProbeFixture, PilotLampGlowsRedWhenPoweredAndIsDarkOtherwise)
{
    // At 1280 x 480 the lamp's centre is (302.95, 336) and its lens radius 10.24.
    for (auto isOn : { true, false })
    {
        setPower (isOn);
        // The snapshot paints synchronously, so the new power state shows without a tick.
        const auto image = editor->createComponentSnapshot (editor->getLocalBounds());
        const auto lens = image.getPixelAt (306, 337);
        const auto glow = image.getPixelAt (330, 336);

        EXPECT_EQ (lens.getRed() > 150, isOn) << "on " << isOn;
        EXPECT_GT (lens.getRed(), 2 * lens.getGreen()) << "on " << isOn;
        EXPECT_EQ (glow.getRed() > glow.getGreen() + 40, isOn) << "on " << isOn;
    }
}

TEST_F (PanelProbeFixture, ContextMenuTicksTheOversamplingInUseAndSwitchesIt)
{
    // What the menu shows and what choosing each item leaves the processor with.
    struct Case
    {
        const char* chosen;
        OversamplingChoice::Mode expected;
    };

    // Low latency is chosen first and linear phase second, so the ticked-item check sees both
    // states whatever the processor starts with.
    for (const auto& c : { Case { "Low latency", OversamplingChoice::Mode::lowLatency }, Case { "Linear phase", OversamplingChoice::Mode::linearPhase } })
    {
        SCOPED_TRACE (c.chosen);
        const auto before = processor.getOversamplingMode();
        juce::StringArray names, ticked;
        int chosenId = 0;

        const auto menu = OversamplingMenu::create (processor);
        for (juce::PopupMenu::MenuItemIterator item (menu); item.next();)
        {
            // Separators and section headers carry item ID 0; only selectable items are collected.
            if (item.getItem().itemID == 0)
                continue;

            names.add (item.getItem().text);
            if (item.getItem().isTicked)
                ticked.add (item.getItem().text);
            if (item.getItem().text == c.chosen)
                chosenId = item.getItem().itemID;
        }

        EXPECT_EQ (names, juce::StringArray ("Linear phase", "Low latency"));
        EXPECT_EQ (ticked, juce::StringArray (before == OversamplingChoice::Mode::lowLatency ? "Low latency" : "Linear phase"));

        // ID 0 is what a dismissed popup returns, and applying it must leave the mode as it was.
        OversamplingMenu::apply (processor, 0);
        EXPECT_EQ (processor.getOversamplingMode(), before) << "a dismissed menu changes nothing";

        OversamplingMenu::apply (processor, chosenId);
        EXPECT_EQ (processor.getOversamplingMode(), c.expected);
    }
}

TEST_F (PanelProbeFixture, EveryKnobSwitchAndFootswitchActionOffersMidiLearnAndForget)
{
    // The knobs and switches, the preset strip's arrows and A/B switch, the input knob and TUNE.
    using A = MidiControl::Action;
    // Parameters and footswitch actions share one index space: a parameter's table index or
    // MidiControl::target of an action, both compared with learning() and controllerFor().
    const std::pair<const char*, int> controls[] = { { "bass", ParameterTable::indexOf ("bass") },
                                                     { "mid", ParameterTable::indexOf ("mid") },
                                                     { "treble", ParameterTable::indexOf ("treble") },
                                                     { "drive", ParameterTable::indexOf ("drive") },
                                                     { "presence", ParameterTable::indexOf ("presence") },
                                                     { "master", ParameterTable::indexOf ("master") },
                                                     { "gate", ParameterTable::indexOf ("gate") },
                                                     { "power", ParameterTable::indexOf ("power") },
                                                     { "clean", ParameterTable::indexOf ("clean") },
                                                     { "previous preset", MidiControl::target (A::previousPreset) },
                                                     { "next preset", MidiControl::target (A::nextPreset) },
                                                     { "A/B", MidiControl::target (A::abSwitch) },
                                                     { "input", ParameterTable::indexOf ("input") },
                                                     { "TUNE", MidiControl::target (A::tuner) } };
    // One learn menu per listed control, fourteen in all.
    ASSERT_EQ (probe.numMidiLearnMenus(), std::size (controls));
    // processBlock is called below, so the processor is prepared first.
    processor.setRateAndBufferSizeDetails (48000.0, 64);
    processor.prepareToPlay (48000.0, 64);

    const auto items = [] (const juce::PopupMenu& menu) {
        std::vector<juce::PopupMenu::Item> found;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            found.push_back (it.getItem());
        return found;
    };

    for (size_t i = 0; i < std::size (controls); ++i)
    {
        SCOPED_TRACE (controls[i].first);
        auto& menu = probe.midiLearnMenu (i);
        const auto row = controls[i].second;

        // MIDI learn, Forget, a switch's two modes, and the channel.
        auto shown = items (menu.menu());
        // Switches carry three more items than the 4 of a knob or action, with their two modes at
        // positions 3 and 4.
        const auto isSwitch = std::string (controls[i].first) == "power" || std::string (controls[i].first) == "clean" || std::string (controls[i].first) == "TUNE";
        ASSERT_EQ (shown.size(), isSwitch ? 7u : 4u);
        EXPECT_EQ (shown[0].text, "MIDI learn");
        EXPECT_FALSE (shown[0].isTicked);
        EXPECT_FALSE (shown[1].isEnabled) << "nothing to forget yet";
        EXPECT_EQ (shown.back().text, "MIDI channel");
        ASSERT_NE (shown.back().subMenu, nullptr);

        if (isSwitch)
        {
            EXPECT_EQ (shown[3].text, "Toggle on press");
            EXPECT_EQ (shown[4].text, "Follow the pedal");
            EXPECT_TRUE (shown[4].isTicked);
        }

        probe.tick();
        EXPECT_FALSE (probe.learnHint().isVisible());
        // Choosing MIDI learn arms learning for this control's index and ticks the item; the hint
        // appears only after the next tick.
        menu.choose (MidiLearnMenu::learnItem);
        EXPECT_EQ (processor.midiControl.learning(), row);
        EXPECT_TRUE (items (menu.menu())[0].isTicked);

        // The panel says that it waits, and for which control.
        probe.tick();
        EXPECT_TRUE (probe.learnHint().isVisible());
        EXPECT_TRUE (probe.learnHint().getText().contains ("move a controller")) << probe.learnHint().getText();

        // A controller arrives and is bound to this control's parameter.
        const auto controller = 40 + (int) i;
        juce::AudioBuffer<float> buffer (2, 64);
        buffer.clear();
        juce::MidiBuffer midi;
        // A different controller number per control (40 + i) means a binding cannot be mistaken
        // for one left over from an earlier control.
        midi.addEvent (juce::MidiMessage::controllerEvent (1, controller, 0), 0);
        processor.processBlock (buffer, midi);
        EXPECT_EQ (processor.midiControl.controllerFor (row), controller);

        shown = items (menu.menu());
        probe.tick();
        EXPECT_FALSE (probe.learnHint().isVisible());
        // Once the controller is bound, learning ends: the hint hides and MIDI learn is unticked.
        // Forget is enabled and names the controller.
        EXPECT_FALSE (shown[0].isTicked);
        EXPECT_TRUE (shown[1].isEnabled);
        EXPECT_TRUE (shown[1].text.startsWith ("Forget")) << shown[1].text;
        EXPECT_TRUE (shown[1].text.contains (juce::String (controller))) << shown[1].text;

        menu.choose (MidiLearnMenu::forgetItem);
        EXPECT_EQ (processor.midiControl.controllerFor (row), MidiControl::nobody);

        // Two MIDI learn choices in a row arm and then cancel learning.
        menu.choose (MidiLearnMenu::learnItem);
        menu.choose (MidiLearnMenu::learnItem);
        EXPECT_EQ (processor.midiControl.learning(), MidiControl::nobody) << "a second MIDI learn cancels";

        if (isSwitch)
        {
            menu.choose (MidiLearnMenu::toggleItem);
            EXPECT_EQ (processor.midiControl.modeFor (row), MidiControl::SwitchMode::toggle);
            EXPECT_TRUE (items (menu.menu())[3].isTicked);
            menu.choose (MidiLearnMenu::followItem);
            EXPECT_EQ (processor.midiControl.modeFor (row), MidiControl::SwitchMode::follow);
        }
    }

    // Any control's menu sets the one channel, ticked in every menu.
    probe.midiLearnMenu (0).choose (MidiLearnMenu::omniItem + 3);
    EXPECT_EQ (processor.midiControl.getChannel(), 3);
    // The channel chosen in menu 0 shows as ticked in menu 5, so all menus read the one channel.
    // Its submenu has omni plus 16 channels, each at omniItem + channel number.
    const auto channels = items (*items (probe.midiLearnMenu (5).menu()).back().subMenu);
    ASSERT_EQ (channels.size(), 17u);
    EXPECT_EQ (channels[0].text, "Omni (every channel)");
    EXPECT_FALSE (channels[0].isTicked);
    EXPECT_TRUE (channels[3].isTicked);
    EXPECT_EQ (channels[3].text, "Channel 3");
    probe.midiLearnMenu (5).choose (MidiLearnMenu::omniItem);
    EXPECT_EQ (processor.midiControl.getChannel(), MidiControl::omni);
}

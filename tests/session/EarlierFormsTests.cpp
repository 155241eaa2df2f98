// Files written by Kestrun 1.0.0 before its saved state had a version: a plug-in's state, a state
// file of "Save current state...", a user preset and the app's settings file. Each was made with
// the same settings, which the tests below name by hand:
//   A (held in the slot): input 3.5, drive 6.25, bass 2, mid 8, treble 4.5, presence 9,
//                         master -12, gate -70, power on, clean on
//   B (active):           as A but drive 2, bass 7, clean off
//   MIDI on channel 3: CC 20 drive, CC 21 master, CC 80 power (toggles), CC 64 the tuner,
//                      CC 81 A/B; the tuner unmuted at A4 = 432 Hz; low-latency oversampling.
// The plug-in's state also names a cabinet that is not there; the preset names one beside it.

#include "AmpTestHelpers.h"
#include "session/StateFile.h"
#include "session/presets/PresetLibrary.h"

#include <gtest/gtest.h>

namespace
{
    const juce::File fixtures { KESTRUN_SESSION_FIXTURES };

    struct Sound
    {
        float input, drive, bass, mid, treble, presence, master, gate, power, clean;
    };

    constexpr Sound soundA { 3.5f, 6.25f, 2.0f, 8.0f, 4.5f, 9.0f, -12.0f, -70.0f, 1.0f, 1.0f };
    constexpr Sound soundB { 3.5f, 2.0f, 7.0f, 8.0f, 4.5f, 9.0f, -12.0f, -70.0f, 1.0f, 0.0f };
    constexpr Sound defaults { 0.0f, 10.0f, 5.0f, 7.5f, 7.5f, 7.5f, -4.8f, -50.0f, 1.0f, 0.0f };
    const char* const ids[] = { "input", "drive", "bass", "mid", "treble", "presence", "master", "gate", "power", "clean" };

    std::array<float, 10> asArray (const Sound& s) { return { s.input, s.drive, s.bass, s.mid, s.treble, s.presence, s.master, s.gate, s.power, s.clean }; }

    void expectSound (VirtualAmplifierProcessor& processor, const Sound& expected)
    {
        const auto values = asArray (expected);
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_NEAR (processor.parameters.getRawParameterValue (ids[i])->load(), values[i], 1.0e-4f) << ids[i];
    }

    void expectSlotHolds (VirtualAmplifierProcessor& processor, const Sound& expected)
    {
        const auto& other = processor.getSettingsSlots().getOther();
        ASSERT_TRUE (other.has_value());
        const auto values = asArray (expected);
        for (size_t i = 0; i < values.size(); ++i)
        {
            const auto* parameter = processor.parameters.getParameter (ids[i]);
            EXPECT_NEAR (parameter->convertFrom0to1 ((*other)[(size_t) parameter->getParameterIndex()]), values[i], 1.0e-4f) << ids[i];
        }
    }

    void expectSetUp (VirtualAmplifierProcessor& processor)
    {
        const auto& midi = processor.midiControl;
        EXPECT_EQ (midi.getChannel(), 3);
        EXPECT_EQ (midi.controllerFor (1), 20); // drive
        EXPECT_EQ (midi.controllerFor (6), 21); // master
        EXPECT_EQ (midi.controllerFor (8), 80); // power
        EXPECT_EQ (midi.modeFor (8), MidiControl::SwitchMode::toggle);
        EXPECT_EQ (midi.controllerFor (MidiControl::target (MidiControl::Action::tuner)), 64);
        EXPECT_EQ (midi.modeFor (MidiControl::target (MidiControl::Action::tuner)), MidiControl::SwitchMode::follow);
        EXPECT_EQ (midi.controllerFor (MidiControl::target (MidiControl::Action::abSwitch)), 81);
        EXPECT_EQ (midi.controllerFor (0), MidiControl::nobody); // input was never bound

        EXPECT_FALSE (processor.tuner.getMutesOutput());
        EXPECT_FLOAT_EQ (processor.tuner.getReference(), 432.0f);
        EXPECT_EQ (processor.getOversamplingMode(), OversamplingChoice::Mode::lowLatency);

        EXPECT_TRUE (processor.getSettingsSlots().isBActive());
        expectSlotHolds (processor, soundA);
        expectSound (processor, soundB);
    }

    std::unique_ptr<VirtualAmplifierProcessor> makeFor (juce::AudioProcessor::WrapperType wrapper)
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin (wrapper);
        auto processor = std::make_unique<VirtualAmplifierProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        return processor;
    }

    void restore (VirtualAmplifierProcessor& processor, const juce::MemoryBlock& block)
    {
        processor.setStateInformation (block.getData(), (int) block.getSize());
    }

    struct TemporaryFolder
    {
        TemporaryFolder() { folder.createDirectory(); }
        ~TemporaryFolder() { folder.deleteRecursively(); }
        const juce::File folder = juce::File::createTempFile ("kestrun-earlier-forms");
    };
}

TEST (EarlierForms, APluginStateRestoresSoundSlotsSetUpAndItsCabinet)
{
    juce::MemoryBlock block;
    ASSERT_TRUE (fixtures.getChildFile ("plugin-state.bin").loadFileAsData (block));

    for (const auto wrapper : { juce::AudioProcessor::wrapperType_VST3, juce::AudioProcessor::wrapperType_LV2 })
    {
        auto processor = makeFor (wrapper);
        restore (*processor, block);
        expectSetUp (*processor);

        // The file is not there: it stays chosen, shown as missing, over the built-in cabinet.
        EXPECT_EQ (processor->getImpulseResponseChoice().getFile().getFullPathName(), "/kestrun-fixture-missing/Cabinets/Greenback 4x12.wav");
        EXPECT_EQ (processor->getImpulseResponseChoice().getStatus(), ImpulseResponseChoice::Status::missing);
    }

    // The app never takes a cabinet from a state: its own settings remember one.
    auto app = makeFor (juce::AudioProcessor::wrapperType_Standalone);
    restore (*app, block);
    expectSetUp (*app);
    EXPECT_EQ (app->getImpulseResponseChoice().getFile(), juce::File());
}

TEST (EarlierForms, AStateFileRestoresSoundSlotsAndSetUp)
{
    StateFile::Contents contents;
    ASSERT_TRUE (StateFile::read (fixtures.getChildFile ("saved.state"), "the state", contents).wasOk());

    auto app = makeFor (juce::AudioProcessor::wrapperType_Standalone);
    restore (*app, contents.block);
    expectSetUp (*app);
}

TEST (EarlierForms, APresetLoadsItsSoundAndItsCabinetButNoSetUp)
{
    const TemporaryFolder data;
    const auto presets = data.folder.getChildFile ("Presets");
    ASSERT_TRUE (presets.getChildFile ("Live").createDirectory().wasOk());
    const auto fixture = fixtures.getChildFile ("Crunch%3A Lead%2F2.kestrunpreset");
    ASSERT_TRUE (fixture.copyFileTo (presets.getChildFile ("Live").getChildFile (fixture.getFileName())));

    const PresetLibrary library (presets);
    const auto found = library.findUserPresets();
    ASSERT_EQ (found.size(), 1u);
    EXPECT_EQ (found[0].bank, "Live");
    EXPECT_EQ (found[0].name, "Crunch: Lead/2");

    juce::MemoryBlock state;
    std::optional<juce::File> cabinet;
    ASSERT_TRUE (PresetLibrary::readState (found[0], state, cabinet).wasOk());
    ASSERT_TRUE (cabinet.has_value());
    EXPECT_EQ (*cabinet, data.folder.getChildFile ("Cabinets").getChildFile ("Greenback 4x12.wav"));

    auto processor = makeFor (juce::AudioProcessor::wrapperType_VST3);
    ASSERT_TRUE (processor->getPresetPrograms().load (found[0]).wasOk());
    expectSound (*processor, soundB);
    EXPECT_EQ (processor->getImpulseResponseChoice().getFile(), *cabinet);

    // A preset is a sound: the set-up stays as it was.
    EXPECT_EQ (processor->midiControl.getChannel(), MidiControl::omni);
    EXPECT_EQ (processor->midiControl.controllerFor (1), MidiControl::nobody);
    EXPECT_TRUE (processor->tuner.getMutesOutput());
    EXPECT_FLOAT_EQ (processor->tuner.getReference(), 440.0f);
    EXPECT_EQ (processor->getOversamplingMode(), OversamplingChoice::Mode::linearPhase);
    EXPECT_FALSE (processor->getSettingsSlots().getOther().has_value());
}

TEST (EarlierForms, TheAppsSettingsFileRestoresTheStateAndKeepsItsEntries)
{
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    juce::PropertiesFile settings (fixtures.getChildFile ("Kestrun.settings"), options);

    juce::MemoryBlock block;
    ASSERT_TRUE (block.fromBase64Encoding (settings.getValue ("filterState")));
    auto app = makeFor (juce::AudioProcessor::wrapperType_Standalone);
    restore (*app, block);
    expectSetUp (*app);

    EXPECT_FALSE (settings.getBoolValue ("shouldMuteInput", true));
    EXPECT_EQ (settings.getValue ("lastStateFile"), "/home/player/Documents/Kestrun.state");
    EXPECT_EQ (settings.getValue ("lastImpulseResponse"), "/home/player/Cabinets/Greenback 4x12.wav");
    EXPECT_EQ (settings.getValue ("lastImpulseResponseFolder"), "/home/player/Cabinets");
    EXPECT_EQ (settings.getValue ("lastFactoryPreset"), "Crunch");
    EXPECT_EQ (settings.getIntValue ("panelWidth"), 1070);
    EXPECT_EQ (settings.getIntValue ("panelHeight"), 368);

    // The loaded preset's own values, normalised: the factory "Crunch".
    juce::MemoryBlock presetValues;
    ASSERT_TRUE (presetValues.fromBase64Encoding (settings.getValue ("lastPresetValues")));
    ASSERT_EQ (presetValues.getSize(), 10 * sizeof (float));
    const auto* values = static_cast<const float*> (presetValues.getData());
    const float crunch[] = { 0.5f, 0.3f, 0.55f, 0.7f, 0.65f, 0.6f, 0.9f, 0.3f, 1.0f, 0.0f };
    for (size_t i = 0; i < 10; ++i)
        EXPECT_NEAR (values[i], crunch[i], 1.0e-6f) << ids[i];
}

TEST (EarlierForms, AStateWithoutSetUpLeavesTheSetUpAsItIs)
{
    // The factory default as a bare preset restores the sound and touches no set-up.
    auto processor = makeFor (juce::AudioProcessor::wrapperType_VST3);
    juce::MemoryBlock block;
    ASSERT_TRUE (fixtures.getChildFile ("plugin-state.bin").loadFileAsData (block));
    restore (*processor, block);

    juce::XmlElement bare ("Parameters");
    for (size_t i = 0; i < 10; ++i)
    {
        auto* child = bare.createNewChildElement ("PARAM");
        child->setAttribute ("id", ids[i]);
        child->setAttribute ("value", (double) asArray (defaults)[i]);
    }
    juce::MemoryBlock bareBlock;
    juce::AudioProcessor::copyXmlToBinary (bare, bareBlock);
    restore (*processor, bareBlock);

    expectSound (*processor, defaults);
    EXPECT_EQ (processor->midiControl.getChannel(), 3);
    EXPECT_EQ (processor->midiControl.controllerFor (1), 20);
    EXPECT_FALSE (processor->tuner.getMutesOutput());
    // A state that does not name the oversampling is in linear phase.
    EXPECT_EQ (processor->getOversamplingMode(), OversamplingChoice::Mode::linearPhase);
}

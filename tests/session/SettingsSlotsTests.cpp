#include "AmpTestHelpers.h"
#include "plugin/VirtualAmplifierProcessor.h"
#include "session/presets/PresetLibrary.h"

#include <gtest/gtest.h>

namespace
{
    float valueOf (VirtualAmplifierProcessor& processor, const char* id)
    {
        return processor.parameters.getRawParameterValue (id)->load();
    }

    juce::MemoryBlock stateOf (VirtualAmplifierProcessor& processor)
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    }

    // Drive and bass, the two knobs the moves below turn, and which slot is active.
    struct Expected
    {
        float drive, bass;
        bool bActive;
    };

    void expectSettings (VirtualAmplifierProcessor& processor, const Expected& expected, const char* when)
    {
        SCOPED_TRACE (when);
        EXPECT_FLOAT_EQ (valueOf (processor, "drive"), expected.drive);
        EXPECT_FLOAT_EQ (valueOf (processor, "bass"), expected.bass);
        EXPECT_EQ (processor.getSettingsSlots().isBActive(), expected.bActive);
    }
}

TEST (SettingsSlots, SwitchingAndCopyingEndInTheExpectedSettings)
{
    VirtualAmplifierProcessor amp;
    auto& slots = amp.getSettingsSlots();

    enum class Action
    {
        setDrive,
        setBass,
        switchSlots,
        copy
    };

    struct Step
    {
        Action action;
        float value;
        Expected after;
        const char* what;
    };

    // B starts as a copy of A; each keeps its own knobs from then on.
    const Step steps[] = {
        { Action::setDrive, 3.0f, { 3.0f, 5.0f, false }, "A: drive 3" },
        { Action::switchSlots, 0, { 3.0f, 5.0f, true }, "B, a copy of A" },
        { Action::setBass, 8.0f, { 3.0f, 8.0f, true }, "B: bass 8" },
        { Action::switchSlots, 0, { 3.0f, 5.0f, false }, "back to A" },
        { Action::setDrive, 6.0f, { 6.0f, 5.0f, false }, "A: drive 6" },
        { Action::switchSlots, 0, { 3.0f, 8.0f, true }, "B as it was left" },
        { Action::copy, 0, { 6.0f, 5.0f, true }, "A copied onto B, while on B" },
        { Action::setBass, 2.0f, { 6.0f, 2.0f, true }, "B: bass 2" },
        { Action::switchSlots, 0, { 6.0f, 5.0f, false }, "A untouched" },
        { Action::copy, 0, { 6.0f, 5.0f, false }, "A copied onto B, while on A" },
        { Action::switchSlots, 0, { 6.0f, 5.0f, true }, "B is A" },
    };

    for (const auto& step : steps)
    {
        switch (step.action)
        {
            case Action::setDrive:
                AmpTest::setParameter (amp, "drive", step.value);
                break;
            case Action::setBass:
                AmpTest::setParameter (amp, "bass", step.value);
                break;
            case Action::switchSlots:
                slots.switchSlots();
                break;
            case Action::copy:
                slots.copyAToB();
                break;
        }

        expectSettings (amp, step.after, step.what);
    }
}

TEST (SettingsSlots, BothSetsComeBackWithTheSavedStateAndPresetsHoldOne)
{
    VirtualAmplifierProcessor amp;
    auto& slots = amp.getSettingsSlots();

    // A fresh state says nothing of the slots, as before there were any.
    EXPECT_FALSE (AmpTest::stateText (stateOf (amp)).contains ("SLOT"));

    AmpTest::setParameter (amp, "drive", 2.5f);
    slots.switchSlots();
    AmpTest::setParameter (amp, "bass", 9.25f);
    const auto saved = stateOf (amp);

    VirtualAmplifierProcessor reopened;
    reopened.setStateInformation (saved.getData(), (int) saved.getSize());
    expectSettings (reopened, { 2.5f, 9.25f, true }, "reopened on B");
    reopened.getSettingsSlots().switchSlots();
    expectSettings (reopened, { 2.5f, 5.0f, false }, "and A beside it");

    // Saved again, the state holds one set of each, not the restored element a second time.
    const auto again = AmpTest::stateText (stateOf (reopened));
    EXPECT_EQ (again.indexOf ("<SLOT"), again.lastIndexOf ("<SLOT"));

    // An older state, with no slots, sets the active set and leaves the other.
    juce::MemoryBlock older;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML ("<Parameters><PARAM id=\"drive\" value=\"7\"/></Parameters>"), older);
    reopened.setStateInformation (older.getData(), (int) older.getSize());
    expectSettings (reopened, { 7.0f, 5.0f, false }, "older state on A");
    reopened.getSettingsSlots().switchSlots();
    expectSettings (reopened, { 2.5f, 9.25f, true }, "B kept");

    // A slot with values out of range, missing or not numbers: snapped, or the active set's.
    juce::MemoryBlock odd;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML ("<Parameters><PARAM id=\"drive\" value=\"1\"/><SLOT name=\"B\"><PARAM id=\"drive\" value=\"99\"/>"
                                                            "<PARAM id=\"bass\" value=\"nan\"/><PARAM id=\"mid\" value=\"2abc\"/><PARAM id=\"volume\" value=\"3\"/></SLOT></Parameters>"),
                                           odd);
    VirtualAmplifierProcessor third;
    third.setStateInformation (odd.getData(), (int) odd.getSize());
    expectSettings (third, { 1.0f, 5.0f, false }, "odd slot, A");
    third.getSettingsSlots().switchSlots();
    expectSettings (third, { 10.0f, 5.0f, true }, "odd slot, B");
    EXPECT_FLOAT_EQ (third.parameters.getRawParameterValue ("mid")->load(), 7.5f) << "\"2abc\" is no number";

    // A preset saved from a state with both sets holds the active one alone.
    const auto folder = juce::File::createTempFile ("kestrun-slots");
    const PresetLibrary library (folder);
    PresetLibrary::Preset preset;
    ASSERT_TRUE (library.save ("Both", {}, saved, false, preset).wasOk());
    EXPECT_FALSE (AmpTest::stateText (preset.file).contains ("SLOT"));
    folder.deleteRecursively();
}

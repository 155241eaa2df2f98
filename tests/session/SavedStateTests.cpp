// The saved state's layout, read and written without a processor.

#include "session/SavedState.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

namespace
{
    const juce::File fixtures { KESTRUN_SESSION_FIXTURES };

    juce::ValueTree fixtureState (const char* name)
    {
        juce::MemoryBlock block;
        fixtures.getChildFile (name).loadFileAsData (block);
        const auto xml = SavedState::fromBlock (block.getData(), (int) block.getSize());
        return xml != nullptr ? juce::ValueTree::fromXml (*xml) : juce::ValueTree();
    }
}

// A state written before the version: its parts come apart as the processor restores them.
TEST (SavedStateLayout, TakesAStateWithoutAVersionApart)
{
    const auto state = fixtureState ("plugin-state.bin");
    ASSERT_TRUE (state.isValid());

    const auto parts = SavedState::split (state);
    EXPECT_EQ (parts.version, 1);
    ASSERT_TRUE (parts.impulseResponse.has_value());
    EXPECT_EQ (*parts.impulseResponse, "/kestrun-fixture-missing/Cabinets/Greenback 4x12.wav");
    EXPECT_EQ (parts.setUp.oversampling, OversamplingChoice::Mode::lowLatency);
    EXPECT_EQ (parts.setUp.midiBindings.getType().toString(), "MIDI");
    EXPECT_EQ ((int) parts.setUp.midiBindings["channel"], 3);
    EXPECT_EQ (parts.setUp.midiBindings.getNumChildren(), 5);
    EXPECT_EQ (parts.setUp.tunerChoices.getType().toString(), "TUNER");
    EXPECT_EQ (parts.setUp.otherSlot["name"].toString(), "A");
    EXPECT_EQ (parts.setUp.otherSlot.getNumChildren(), 10);

    // What is left is the sound alone: ten parameters, no attribute.
    EXPECT_EQ (parts.sound.getType().toString(), "Parameters");
    EXPECT_EQ (parts.sound.getNumProperties(), 0);
    EXPECT_EQ (parts.sound.getNumChildren(), 10);
    for (const auto& child : parts.sound)
        EXPECT_EQ (child.getType().toString(), "PARAM");
}

// Without a part, the part is missing; the oversampling then is linear phase, as it always was.
TEST (SavedStateLayout, APartAStateLacksIsMissing)
{
    const auto parts = SavedState::split (juce::ValueTree::fromXml ("<Parameters><PARAM id='drive' value='3'/></Parameters>"));
    EXPECT_EQ (parts.version, 1);
    EXPECT_FALSE (parts.impulseResponse.has_value());
    EXPECT_FALSE (parts.setUp.midiBindings.isValid());
    EXPECT_FALSE (parts.setUp.tunerChoices.isValid());
    EXPECT_FALSE (parts.setUp.otherSlot.isValid());
    EXPECT_EQ (parts.setUp.oversampling, OversamplingChoice::Mode::linearPhase);

    // The empty path names the built-in cabinet; a word no choice has is linear phase.
    const auto builtIn = SavedState::split (juce::ValueTree::fromXml ("<Parameters impulseResponse='' oversampling='fast'/>"));
    ASSERT_TRUE (builtIn.impulseResponse.has_value());
    EXPECT_TRUE (builtIn.impulseResponse->isEmpty());
    EXPECT_EQ (builtIn.setUp.oversampling, OversamplingChoice::Mode::linearPhase);
}

// Joined again, a state holds what it held, and the version.
TEST (SavedStateLayout, PutsTheSamePartsBackWithTheVersion)
{
    const auto state = fixtureState ("plugin-state.bin");
    const auto parts = SavedState::split (state);
    const auto joined = SavedState::join (parts.sound, parts.setUp, parts.impulseResponse);

    EXPECT_EQ ((int) joined["version"], SavedState::currentVersion);
    auto withoutVersion = joined.createCopy();
    withoutVersion.removeProperty ("version", nullptr);
    EXPECT_TRUE (withoutVersion.isEquivalentTo (state)) << joined.toXmlString();

    const auto again = SavedState::split (joined);
    EXPECT_EQ (again.version, SavedState::currentVersion);
    EXPECT_TRUE (again.sound.isEquivalentTo (parts.sound));
}

// A later version's attributes and children that this one does not know stay with the sound.
TEST (SavedStateLayout, KeepsWhatALaterVersionAdds)
{
    const auto parts = SavedState::split (juce::ValueTree::fromXml ("<Parameters version='7' capture='x'><PARAM id='drive' value='3'/><CAPTURE/></Parameters>"));
    EXPECT_EQ (parts.version, 7);
    EXPECT_EQ (parts.sound["capture"].toString(), "x");
    EXPECT_TRUE (parts.sound.getChildWithName ("CAPTURE").isValid());
}

// A preset holds the sound and its cabinet, nothing of the rig.
TEST (SavedStateLayout, APresetLeavesTheSetUpOut)
{
    const auto state = fixtureState ("plugin-state.bin");
    auto xml = state.createXml();
    xml->setAttribute ("name", "Lead");
    SavedState::removeSetUp (*xml);

    EXPECT_EQ (xml->getNumChildElements(), 10);
    EXPECT_EQ (xml->getStringAttribute ("name"), "Lead");
    EXPECT_EQ (xml->getStringAttribute ("impulseResponse"), "/kestrun-fixture-missing/Cabinets/Greenback 4x12.wav");
    EXPECT_FALSE (xml->hasAttribute ("oversampling"));
}

// The block is the framework's: hosts and every earlier Kestrun read it as such.
TEST (SavedStateLayout, FramesTheBlockAsTheFrameworkDoes)
{
    const auto xml = fixtureState ("saved.state").createXml();
    ASSERT_NE (xml, nullptr);

    juce::MemoryBlock framework;
    juce::AudioProcessor::copyXmlToBinary (*xml, framework);
    EXPECT_EQ (SavedState::toBlock (*xml), framework);

    const auto back = SavedState::fromBlock (framework.getData(), (int) framework.getSize());
    ASSERT_NE (back, nullptr);
    EXPECT_TRUE (back->isEquivalentTo (xml.get(), false));

    // Not a state: another root, or no framing.
    juce::XmlElement other ("PROPERTIES");
    const auto otherBlock = SavedState::toBlock (other);
    EXPECT_EQ (SavedState::fromBlock (otherBlock.getData(), (int) otherBlock.getSize()), nullptr);
    EXPECT_EQ (SavedState::fromBlock ("<Parameters/>", 13), nullptr);
}

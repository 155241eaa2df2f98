/*
 * Checks the processor's saved-state block byte by byte, restores hand-built framed blocks, and
 * tests the pre-scan that decides whether a text may be parsed at all. The helpers build blocks
 * from a four-byte magic number, a four-byte length and a zero-terminated text, and can skew the
 * length or the magic. They read text back by skipping the eight header bytes and the final zero.
 * The tests cover the layout and child order, exact round trips, which damaged or odd inputs are
 * applied or ignored, unknown children kept on save, the oversampling attribute, and the names the
 * pre-scan accepts.
 */
#include "plugin/VirtualAmplifierProcessor.h"
#include "session/XmlPreScan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace
{
    // Compared against the first four bytes of a block, read as a little-endian 32-bit word.
    constexpr juce::uint32 stateMagic = 0x21324356;

    float valueOf (VirtualAmplifierProcessor& processor, const char* id)
    {
        return processor.parameters.getRawParameterValue (id)->load();
    }

    void setValue (VirtualAmplifierProcessor& processor, const char* id, float value)
    {
        auto* parameter = processor.parameters.getParameter (id);
        // The real value is converted to the normalised range before being set, as a host or
        // attachment would.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    juce::MemoryBlock saveState (VirtualAmplifierProcessor& processor)
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    }

    // A framed block as the engine writes it, with the length field and magic number open to change.
    juce::MemoryBlock frame (const juce::String& xmlText, int lengthAdjustment = 0, juce::uint32 magic = stateMagic)
    {
        juce::MemoryOutputStream out;
        // MemoryOutputStream writes both ints little-endian, the order the layout test reads them
        // back in.
        out.writeInt ((int) magic);
        // The length counts the UTF-8 bytes plus the terminating zero, so a 10-byte text writes
        // 11. lengthAdjustment is added to that count: minus the byte count minus 1 gives a length
        // of 0, and one less gives -1.
        out.writeInt ((int) xmlText.getNumBytesAsUTF8() + 1 + lengthAdjustment);
        out << xmlText;
        out.writeByte (0);
        return out.getMemoryBlock();
    }

    // A framed block of raw bytes, which need not be valid UTF-8.
    juce::MemoryBlock frameBytes (const char* text)
    {
        juce::MemoryOutputStream out;
        out.writeInt ((int) stateMagic);
        // Unlike frame, this writes no terminating zero and the length is just strlen, so the text
        // runs to the block's last byte.
        out.writeInt ((int) std::strlen (text));
        out.write (text, std::strlen (text));
        return out.getMemoryBlock();
    }

    juce::String savedText (const juce::MemoryBlock& block)
    {
        // Skips the eight header bytes and drops the final zero byte, so a 50-byte block yields 41
        // bytes of text. This fits only blocks that end in a zero, such as those saveState
        // returns.
        return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
    }

    std::unique_ptr<juce::XmlElement> savedXml (const juce::MemoryBlock& block)
    {
        return juce::parseXML (savedText (block));
    }

    juce::MemoryBlock rawBytes (std::initializer_list<juce::uint8> bytes)
    {
        return { std::data (bytes), bytes.size() };
    }

    juce::String stateText (const juce::String& params)
    {
        // The XML declaration and a single space come before the root, matching the prefix the
        // layout test expects the processor to write.
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Parameters>" + params + "</Parameters>";
    }

    juce::String param (const char* id, const juce::String& value)
    {
        return "<PARAM id=\"" + juce::String (id) + "\" value=\"" + value + "\"/>";
    }

    // Unknown elements inside one another, the given number of levels below the root.
    juce::String nested (int depth)
    {
        // nested(2), for example, gives <a><a></a></a>, two levels of an element the processor
        // does not know.
        return juce::String::repeatedString ("<a>", depth) + juce::String::repeatedString ("</a>", depth);
    }
}

TEST (SavedState, BlockIsFramedSingleLineXmlOfAllTenValues)
{
    VirtualAmplifierProcessor processor;
    const auto block = saveState (processor);
    const auto* bytes = static_cast<const juce::uint8*> (block.getData());

    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), stateMagic);
    // The stored length leaves out the eight header bytes and the trailing zero, hence size - 9.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const auto text = savedText (block);
    // The text must be written on a single line, with no carriage return or line feed.
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Parameters version=\"2\">"));

    const auto xml = savedXml (block);
    ASSERT_NE (xml, nullptr);
    // The children follow the ids in alphabetical order.
    const juce::StringArray expectedOrder { "bass", "clean", "drive", "gate", "input", "master", "mid", "power", "presence", "treble" };
    ASSERT_EQ (xml->getNumChildElements(), expectedOrder.size());

    for (int index = 0; index < expectedOrder.size(); ++index)
    {
        const auto* child = xml->getChildElement (index);
        EXPECT_EQ (child->getTagName(), "PARAM");
        // id must be the first attribute of each child and value the second.
        EXPECT_EQ (child->getAttributeName (0), "id");
        EXPECT_EQ (child->getAttributeName (1), "value");
        EXPECT_EQ (child->getStringAttribute ("id"), expectedOrder[index]);
    }

    EXPECT_EQ (xml->getChildByAttribute ("id", "power")->getDoubleAttribute ("value", -1.0), 1.0);
    EXPECT_EQ (xml->getChildByAttribute ("id", "clean")->getDoubleAttribute ("value", -1.0), 0.0);
    // Master is compared as a float with the live value, so the written number must read back to
    // exactly the stored float.
    EXPECT_EQ ((float) xml->getChildByAttribute ("id", "master")->getDoubleAttribute ("value"), processor.parameters.getRawParameterValue ("master")->load());
}

TEST (SavedState, RoundTripGivesBackEveryValueExactly)
{
    const std::pair<const char*, float> changed[] = {
        { "input", -12.34f },
        { "drive", 6.5f },
        { "bass", 0.01f },
        { "mid", 9.99f },
        { "treble", 3.33f },
        { "presence", 10.0f },
        { "master", -47.99f },
        { "gate", -0.01f },
        { "power", 0.0f },
        { "clean", 1.0f },
    };

    // Runs once with the defaults untouched and once with every listed value changed.
    for (const bool useDefaults : { true, false })
    {
        SCOPED_TRACE (useDefaults ? "defaults" : "changed values");
        VirtualAmplifierProcessor source;
        if (! useDefaults)
            for (const auto& [id, value] : changed)
                setValue (source, id, value);

        const auto block = saveState (source);
        VirtualAmplifierProcessor restored;
        // Moves the target off the source's values before restoring, so a parameter the restore
        // skipped can show up; drive 6.5, for one, becomes 3.75.
        for (const auto& [id, value] : changed)
            setValue (restored, id, (value + 1.0f) * 0.5f);

        restored.setStateInformation (block.getData(), (int) block.getSize());

        for (const auto& [id, value] : changed)
            EXPECT_EQ (valueOf (restored, id), valueOf (source, id)) << id;

        // Saving the restored processor must reproduce the original block byte for byte.
        EXPECT_EQ (saveState (restored), block);
    }
}

TEST (SavedState, RestoreAppliesWhatParsesAndIgnoresEverythingElse)
{
    // fullText always sets bass 2.5 and power 0, so those two show whether a block was applied at
    // all; if it was not, they stay at 5 and 1.
    const auto fullText = [] (const juce::String& drive, const juce::String& gateParam) {
        return stateText (param ("bass", "2.5") + param ("drive", drive) + gateParam + param ("power", "0"));
    };
    const auto validText = fullText ("6.5", param ("gate", "-70"));

    struct Case
    {
        const char* what;
        juce::MemoryBlock block;
        float drive, gate, bass, power; // expected afterwards
    };

    // Before every restore: drive 3, gate -20, bass 5, power on.
    const Case cases[] = {
        { "a valid block", frame (validText), 6.5f, -70.0f, 2.5f, 0.0f },
        { "a value above the maximum", frame (fullText ("12", param ("gate", "-70"))), 10.0f, -70.0f, 2.5f, 0.0f },
        { "a value between grid steps", frame (fullText ("6.503", param ("gate", "-70.0049"))), 6.5f, -70.0f, 2.5f, 0.0f },
        { "a child without a value", frame (fullText ("6.5", "<PARAM id=\"gate\"/>")), 6.5f, -50.0f, 2.5f, 0.0f },
        { "a text without the gate", frame (fullText ("6.5", {})), 6.5f, -20.0f, 2.5f, 0.0f },
        { "a length field beyond the block", frame (validText, 1000), 6.5f, -70.0f, 2.5f, 0.0f },
        { "an empty block", {}, 3.0f, -20.0f, 5.0f, 1.0f },
        { "a block of 8 bytes", rawBytes ({ 0x56, 0x43, 0x32, 0x21, 8, 0, 0, 0 }), 3.0f, -20.0f, 5.0f, 1.0f },
        { "a wrong magic number", frame (validText, 0, 0x21324357), 3.0f, -20.0f, 5.0f, 1.0f },
        { "a length field of 0", frame (validText, -(int) validText.getNumBytesAsUTF8() - 1), 3.0f, -20.0f, 5.0f, 1.0f },
        { "a negative length field", frame (validText, -(int) validText.getNumBytesAsUTF8() - 2), 3.0f, -20.0f, 5.0f, 1.0f },
        { "text that is not XML", frame ("drive=6.5"), 3.0f, -20.0f, 5.0f, 1.0f },
        { "another root tag", frame ("<Other>" + param ("drive", "6.5") + "</Other>"), 3.0f, -20.0f, 5.0f, 1.0f },
        { "values that are no finite numbers", frame (fullText ("nan", param ("master", "-inf") + param ("gate", "1e300"))), 10.0f, -50.0f, 2.5f, 0.0f },
        { "elements nested 200 deep", frame (stateText (nested (200) + param ("drive", "6.5"))), 6.5f, -20.0f, 5.0f, 1.0f },
        { "elements nested 30,000 deep", frame (stateText (nested (30000) + param ("drive", "6.5"))), 3.0f, -20.0f, 5.0f, 1.0f },
        { "a broken UTF-8 sequence at the end", frameBytes ("<Parameters><PARAM id=\"drive\" value=\"6.5\"/></Parameters>\xf0"), 3.0f, -20.0f, 5.0f, 1.0f },
        { "a parameter named twice, the second time with NaN", frame (fullText ("6.5", param ("gate", "-70") + param ("drive", "nan"))), 10.0f, -70.0f, 2.5f, 0.0f },
        { "a processing instruction inside the root", frame (stateText ("<?x ?>" + param ("drive", "6.5"))), 3.0f, -20.0f, 5.0f, 1.0f },
        { "text between the elements", frame (stateText ("loose text" + param ("drive", "6.5"))), 6.5f, -20.0f, 5.0f, 1.0f },
        { "an attribute name that starts with a digit", frame (stateText (param ("drive", "6.5") + "<PARAM id=\"gate\" 6alue=\"-70\"/>")), 3.0f, -20.0f, 5.0f, 1.0f },
        { "an element name that starts with a hyphen", frame (stateText (param ("drive", "6.5") + "<-PARAM/>")), 3.0f, -20.0f, 5.0f, 1.0f },
        { "a value that holds a name, an equals sign and quotes", frame (stateText (param ("drive", "6.5") + "<PARAM id=\"gate\" value=\"-70\" note=\"Gain 10='max' b=&quot;x&quot;\"/>")), 6.5f, -70.0f, 5.0f, 1.0f },
        { "an attribute name that starts with a digit after a quoted value", frame (stateText (param ("drive", "6.5") + "<PARAM id=\"gate\" a=\"'\" 6alue=\"-70\"/>")), 3.0f, -20.0f, 5.0f, 1.0f },
        { "an entity whose name holds a tag with a bad name", frame (stateText (param ("drive", "6.5") + "&<6a x=\"1\";")), 3.0f, -20.0f, 5.0f, 1.0f },
        { "an unterminated &#x at the end", frameBytes ("<Parameters><PARAM id=\"drive\" value=\"6.5\"/>&#x"), 3.0f, -20.0f, 5.0f, 1.0f },
        { "an unterminated &#x1F at the end of a value", frameBytes ("<Parameters><PARAM id=\"drive\" value=\"6.5&#x1F"), 3.0f, -20.0f, 5.0f, 1.0f },
        { "values that are not whole numbers", frame (fullText ("5abc", param ("gate", "0x10"))), 10.0f, -50.0f, 2.5f, 0.0f },
        { "values that are empty or no number", frame (stateText (param ("drive", "") + param ("gate", "abc") + param ("bass", " 2.5 "))), 10.0f, -50.0f, 2.5f, 1.0f },
        { "a self-referring entity", frame ("<!DOCTYPE Parameters [<!ENTITY a \"&a;\">]><Parameters>" + param ("drive", "&a;") + "</Parameters>"), 3.0f, -20.0f, 5.0f, 1.0f },
    };

    // A refused block leaves drive 3, gate -20, bass 5 and power 1. In an applied block, a value
    // that parses is clamped and snapped, so 12 becomes 10 and 6.503 becomes 6.5. A parameter that
    // is present but empty, non-finite or not a number falls back to its default (drive 10, gate
    // -50), while an absent one keeps its current value. When a parameter is named twice, the
    // later one wins.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        VirtualAmplifierProcessor processor;
        // Drive and gate are set away from their defaults of 10 and -50, so a fallback to the
        // default can be told apart from an ignored block.
        setValue (processor, "drive", 3.0f);
        setValue (processor, "gate", -20.0f);

        processor.setStateInformation (c.block.getData(), (int) c.block.getSize());

        EXPECT_FLOAT_EQ (valueOf (processor, "drive"), c.drive);
        EXPECT_FLOAT_EQ (valueOf (processor, "gate"), c.gate);
        EXPECT_FLOAT_EQ (valueOf (processor, "bass"), c.bass);
        EXPECT_FLOAT_EQ (valueOf (processor, "power"), c.power);
        // No case gives master a usable value, so it must always read -4.8, the value a fresh
        // processor has.
        EXPECT_FLOAT_EQ (valueOf (processor, "master"), -4.8f);
    }
}

TEST (SavedState, UnknownChildrenHaveNoEffectAndAreSavedAgain)
{
    VirtualAmplifierProcessor processor;
    // volume is not one of the processor's parameters; drive is, and must still be applied.
    const auto block = frame (stateText (param ("volume", "11") + param ("drive", "4")));
    processor.setStateInformation (block.getData(), (int) block.getSize());

    EXPECT_FLOAT_EQ (valueOf (processor, "drive"), 4.0f);
    for (auto* parameter : processor.getParameters())
        EXPECT_NE (dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter)->getParameterID(), "volume");

    const auto xml = savedXml (saveState (processor));
    ASSERT_NE (xml, nullptr);
    ASSERT_NE (xml->getChildByAttribute ("id", "volume"), nullptr);
    EXPECT_EQ (xml->getChildByAttribute ("id", "volume")->getStringAttribute ("value"), "11");
    // The ten known parameters plus the kept volume child make 11.
    EXPECT_EQ (xml->getNumChildElements(), 11);
}

TEST (SavedState, OversamplingChoiceTravelsWithTheStateAndIsLinearPhaseWhenAbsent)
{
    using Mode = OversamplingChoice::Mode;

    // A state written in each mode, and texts as older versions and damage leave them, each
    // restored into processors in both modes.
    struct Case
    {
        const char* what;
        std::function<juce::MemoryBlock()> block;
        Mode expected;
    };

    // Returns a factory, so each restore gets a fresh block saved from a processor set to the
    // given mode.
    const auto savedIn = [] (Mode mode) {
        return [mode] {
            VirtualAmplifierProcessor source;
            source.setOversamplingMode (mode);
            return saveState (source);
        };
    };

    const Case cases[] = {
        { "saved in linear phase", savedIn (Mode::linearPhase), Mode::linearPhase },
        { "saved in low latency", savedIn (Mode::lowLatency), Mode::lowLatency },
        { "an older state", [] { return frame (stateText (param ("drive", "3"))); }, Mode::linearPhase },
        { "an unknown choice", [] { return frame ("<Parameters oversampling=\"fastest\">" + param ("drive", "3") + "</Parameters>"); }, Mode::linearPhase },
        { "low latency by hand", [] { return frame ("<Parameters oversampling=\"low-latency\"/>"); }, Mode::lowLatency },
    };

    for (const auto& c : cases)
    {
        // Each case is restored into processors starting in both modes, so a missing or unknown
        // choice must reset to linear phase rather than keep the earlier mode.
        for (const auto before : { Mode::linearPhase, Mode::lowLatency })
        {
            SCOPED_TRACE (testing::Message() << c.what << ", restored into " << OversamplingChoice::rowOf (before).name);
            const auto block = c.block();
            VirtualAmplifierProcessor restored;
            restored.setOversamplingMode (before);
            restored.setStateInformation (block.getData(), (int) block.getSize());
            EXPECT_EQ (restored.getOversamplingMode(), c.expected);

            // Saved again, the choice is written only when it is not the default, so a linear-phase
            // state keeps the bytes it always had.
            const auto xml = savedXml (saveState (restored));
            ASSERT_NE (xml, nullptr);
            EXPECT_EQ (xml->getStringAttribute ("oversampling"), c.expected == Mode::lowLatency ? "low-latency" : "");
            EXPECT_EQ (xml->hasAttribute ("oversampling"), c.expected == Mode::lowLatency);
        }
    }
}

// Names are looked at where the framework's reader takes names, never inside quoted values,
// text or comments; and a character reference the text ends in would take the reader past it.
TEST (XmlPreScan, LooksAtNamesWhereTheReaderTakesThemAndRefusesReadsPastTheEnd)
{
    struct Case
    {
        const char* text;
        bool accepted;
    };

    // Accepted texts put name-like or odd strings only inside quoted values, text, comments or
    // CDATA. Refused texts put a digit or hyphen where the reader takes a name, or end inside a
    // character reference such as &#x.
    const Case cases[] = {
        { "<Parameters name=\"Gain 10='max'\"/>", true },
        { "<a b='x=\"y\" 6c=\"z\"'/>", true },
        { "<a>text 10='x' &amp; 6b=\"y\"</a>", true },
        { "<a><!-- <6a b='x'/> --></a>", true },
        { "<a><![CDATA[ <6a/> ]]></a>", true },
        { "<a b=\"&#x41;&#65;\">&#x1F3B8;</a>", true },
        { "<6a/>", false },
        { "<a 6b=\"x\"/>", false },
        { "<a b=\"'\" -c='x'/>", false },
        { "<a>&<6a b=\"1\";</a>", false },
        { "<a>&#x", false },
        { "<a>&#x41", false },
        { "<a b=\"&#x", false },
        { "<a b='&#x12345678", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (XmlPreScan::isSafeToParse (c.text, std::strlen (c.text)), c.accepted) << c.text;
}

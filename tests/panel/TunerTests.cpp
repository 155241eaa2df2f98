#include "AmpTestHelpers.h"
#include "panel/TunerDisplay.h"
#include "session/presets/PresetLibrary.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace
{
    // Plays the tone through the processor in blocks; returns the largest output sample.
    float play (AmpTest::PreparedAmp& amp, double frequency, double seconds, int channel, int& position)
    {
        juce::AudioBuffer<float> buffer (2, amp.blockSize);
        float loudest = 0.0f;

        for (int played = 0; played < (int) (seconds * amp.sampleRate); played += amp.blockSize)
        {
            buffer.clear();
            for (int i = 0; i < amp.blockSize; ++i)
                buffer.setSample (channel, i, AmpTest::sine (frequency, amp.sampleRate, position + i, 0.3f));
            position += amp.blockSize;

            amp.process (buffer);
            loudest = juce::jmax (loudest, buffer.getMagnitude (0, amp.blockSize));
        }

        return loudest;
    }

    // The analysis runs on the tuner's own thread: waits, for up to five seconds, for it to
    // catch up with what was played.
    TunerNote awaitNote (const Tuner& tuner, const std::function<bool (const TunerNote&)>& wanted)
    {
        for (int attempt = 0; attempt < 500 && ! wanted (tuner.getNote()); ++attempt)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        return tuner.getNote();
    }
}

// A tone on either input channel, played through the processor, is read on the tuner's thread
// against the reference of the moment; the output is silent while tuning unless muting is
// switched off, and the amplifier sounds again once the tuner is off.
TEST (Tuner, ReadsTheInputOffTheAudioThreadAndMutesWhileOn)
{
    AmpTest::PreparedAmp amp;
    auto& tuner = amp.processor.tuner;
    int position = 0;
    const auto tone = 110.0 * std::pow (2.0, 7.0 / 1200.0); // A2, 7 cents sharp

    EXPECT_TRUE (tuner.getMutesOutput());
    EXPECT_GT (play (amp, tone, 0.3, 0, position), 0.01f) << "the amplifier sounds";
    EXPECT_FALSE (tuner.getNote().isValid()) << "off, the tuner hears nothing";

    tuner.setOn (true);
    EXPECT_EQ (play (amp, tone, 0.3, 0, position), 0.0f) << "muted while tuning";
    EXPECT_EQ (amp.processor.outputLevelLeft.load(), 0.0f);

    auto note = awaitNote (tuner, [] (const TunerNote& n) { return n.isValid(); });
    ASSERT_TRUE (note.isValid());
    EXPECT_STREQ (note.name, "A");
    EXPECT_EQ (note.octave, 2);
    EXPECT_NEAR (note.cents, 7.0f, 1.0f);
    EXPECT_NEAR (note.frequency, tone, tone * 0.0006);

    // Against A4 = 415 Hz, A2 lies 101.26 cents lower: the tone is A#2, 8.26 cents sharp.
    tuner.setReference (415.0f);
    note = tuner.getNote();
    EXPECT_STREQ (note.name, "A#");
    EXPECT_NEAR (note.cents, 8.26f, 1.0f);
    tuner.setReference (440.0f);

    tuner.setMutesOutput (false);
    EXPECT_GT (play (amp, tone * 2.0, 0.3, 1, position), 0.01f) << "not muted";
    EXPECT_EQ (awaitNote (tuner, [] (const TunerNote& n) { return n.octave == 3; }).octave, 3) << "the right channel alone is heard";

    tuner.setOn (false);
    EXPECT_FALSE (tuner.getNote().isValid());
    tuner.setMutesOutput (true);
    EXPECT_GT (play (amp, tone, 0.3, 0, position), 0.01f) << "off again, the amplifier sounds";
}

// The reference and the muting choice travel with the saved state, as the MIDI bindings do: a
// state with both at their defaults keeps today's form, one without them leaves them as they
// are, values beyond the range snap to it, and a preset does not carry them.
TEST (Tuner, ChoicesTravelWithTheSavedStateButNotWithPresets)
{
    const auto stateOf = [] (VirtualAmplifierProcessor& processor) {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    };
    const auto xmlOf = [] (const juce::MemoryBlock& block) { return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize()); };

    VirtualAmplifierProcessor saved;
    const auto plain = stateOf (saved);
    ASSERT_NE (xmlOf (plain), nullptr);
    EXPECT_EQ (xmlOf (plain)->getChildByName ("TUNER"), nullptr) << "the defaults add nothing";

    saved.tuner.setReference (432.0f);
    saved.tuner.setMutesOutput (false);
    const auto chosen = stateOf (saved);

    VirtualAmplifierProcessor restored;
    restored.setStateInformation (chosen.getData(), (int) chosen.getSize());
    EXPECT_EQ (restored.tuner.getReference(), 432.0f);
    EXPECT_FALSE (restored.tuner.getMutesOutput());
    EXPECT_EQ (stateOf (restored), chosen) << "saved again, the choices appear once";

    restored.setStateInformation (plain.getData(), (int) plain.getSize());
    EXPECT_EQ (restored.tuner.getReference(), 432.0f) << "a state without them keeps them";

    struct Case
    {
        const char* xml;
        float reference;
        bool mutes;
    };
    const Case cases[] {
        { "<TUNER reference='500' mutes='1'/>", 466.0f, true },
        { "<TUNER reference='-3' mutes='0'/>", 415.0f, false },
        { "<TUNER reference='nan' mutes='false'/>", 440.0f, false },
        { "<TUNER/>", 440.0f, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.xml);
        restored.tuner.restore (juce::ValueTree::fromXml (c.xml));
        EXPECT_EQ (restored.tuner.getReference(), c.reference);
        EXPECT_EQ (restored.tuner.getMutesOutput(), c.mutes);
    }

    const juce::TemporaryFile folder;
    const PresetLibrary library (folder.getFile());
    PresetLibrary::Preset preset;
    ASSERT_TRUE (library.save ("Tuned down", PresetLibrary::userBank, chosen, false, preset).wasOk());
    juce::MemoryBlock presetState;
    ASSERT_TRUE (PresetLibrary::readState (preset, presetState).wasOk());
    EXPECT_EQ (xmlOf (presetState)->getChildByName ("TUNER"), nullptr);
    folder.getFile().deleteRecursively();
}

// The needle points at the cents, green within 2 cents of the note and amber beyond, and rests
// dimmed at the centre without a reading; the note's name is drawn only with a reading.
TEST (TunerDisplay, NeedleFollowsTheCentsAndTheNoteShowsWithAReading)
{
    Tuner tuner;
    TunerDisplay display (tuner);
    display.setSize (300, 120);
    const auto pivot = display.getPivot();
    const auto length = display.getNeedleLength();

    enum class Shade
    {
        green,
        amber,
        grey,
        other
    };
    const auto shadeOf = [] (juce::Colour c) {
        if (c.getGreen() > 180 && c.getRed() < 100)
            return Shade::green;
        if (c.getRed() > 200 && c.getGreen() > 120 && c.getBlue() < 80)
            return Shade::amber;
        if (std::abs (c.getRed() - 80) < 20 && std::abs (c.getGreen() - 80) < 20 && std::abs (c.getBlue() - 80) < 20)
            return Shade::grey;
        return Shade::other;
    };
    // Bright pixels where the note's name goes, top left.
    const auto inkInNoteArea = [] (const juce::Image& image) {
        int ink = 0;
        for (int y = 12; y < 45; ++y)
            for (int x = 12; x < 90; ++x)
                ink += image.getPixelAt (x, y).getPerceivedBrightness() > 0.5f ? 1 : 0;
        return ink;
    };

    struct Case
    {
        float frequency, cents;
        Shade needle;
    };
    const auto a2 = [] (float cents) { return 110.0f * std::pow (2.0f, cents / 1200.0f); };
    const Case cases[] {
        { a2 (-40.0f), -40.0f, Shade::amber },
        { a2 (-20.0f), -20.0f, Shade::amber },
        { a2 (1.0f), 1.0f, Shade::green },
        { a2 (30.0f), 30.0f, Shade::amber },
        { 0.0f, 0.0f, Shade::grey },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.frequency << " Hz");
        display.setNote (TunerNote::fromFrequency (c.frequency, 440.0f));
        const auto image = display.createComponentSnapshot (display.getLocalBounds());
        const auto angle = TunerDisplay::fullSwingRadians * c.cents / 50.0f;
        const auto onNeedle = pivot.getPointOnCircumference (length * 0.6f, angle).roundToInt();
        const auto mirrored = pivot.getPointOnCircumference (length * 0.6f, -angle - 0.2f).roundToInt();

        EXPECT_EQ (shadeOf (image.getPixelAt (onNeedle.x, onNeedle.y)), c.needle);
        EXPECT_EQ (shadeOf (image.getPixelAt (mirrored.x, mirrored.y)), Shade::other);
        EXPECT_EQ (inkInNoteArea (image) > 20, c.frequency > 0.0f) << inkInNoteArea (image);
    }
}

// Along the display's foot: "-" and "+" step the reference A4 a hertz at a time and stop at the
// ends of its range, the reference shows between them, and the mute button switches muting
// and says which way it is; all sit inside the display, clear of the needle's scale.
TEST (TunerDisplay, ItsFootSetsTheReferenceAndTheMuting)
{
    Tuner tuner;
    TunerDisplay display (tuner);
    display.setSize (435, 144);

    const auto button = [&display] (const juce::String& text) -> juce::TextButton& {
        for (auto* child : display.getChildren())
            if (auto* b = dynamic_cast<juce::TextButton*> (child); b != nullptr && b->getButtonText() == text)
                return *b;
        ADD_FAILURE() << "no button " << text;
        static juce::TextButton none;
        return none;
    };
    auto& lower = button ("-");
    auto& raise = button ("+");
    auto& mute = button ("MUTE ON");

    for (auto* b : { &lower, &raise, &mute })
    {
        EXPECT_TRUE (display.getLocalBounds().contains (b->getBounds()));
        EXPECT_GT ((float) b->getY(), display.getPivot().y - display.getNeedleLength() * 0.5f) << "below the scale's ends";
    }
    EXPECT_TRUE (lower.getRight() < display.getPivot().x - display.getNeedleLength() * 0.75f);
    EXPECT_TRUE (mute.getX() > display.getPivot().x + display.getNeedleLength() * 0.75f);

    const auto referenceText = [&] {
        const auto area = juce::Rectangle<int> (lower.getRight(), lower.getY(), raise.getX() - lower.getRight(), lower.getHeight());
        return display.createComponentSnapshot (area);
    };
    const auto at440 = referenceText();

    raise.onClick();
    EXPECT_EQ (tuner.getReference(), 441.0f);
    lower.onClick();
    lower.onClick();
    EXPECT_EQ (tuner.getReference(), 439.0f);

    // The text between the buttons follows.
    const auto at439 = referenceText();
    int differing = 0;
    for (int y = 0; y < at440.getHeight(); ++y)
        for (int x = 0; x < at440.getWidth(); ++x)
            differing += at440.getPixelAt (x, y) != at439.getPixelAt (x, y) ? 1 : 0;
    EXPECT_GT (differing, 10);

    for (int i = 0; i < 40; ++i)
        lower.onClick();
    EXPECT_EQ (tuner.getReference(), 415.0f);
    EXPECT_FALSE (lower.isEnabled());
    EXPECT_TRUE (raise.isEnabled());

    EXPECT_TRUE (tuner.getMutesOutput());
    mute.onClick();
    EXPECT_FALSE (tuner.getMutesOutput());
    EXPECT_EQ (mute.getButtonText(), "MUTE OFF");
    mute.onClick();
    EXPECT_TRUE (tuner.getMutesOutput());
    EXPECT_EQ (mute.getButtonText(), "MUTE ON");
}

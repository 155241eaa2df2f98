#include "AmpTestHelpers.h"
#include "panel/TunerDisplay.h"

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

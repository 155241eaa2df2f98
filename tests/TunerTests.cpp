#include "AmpTestHelpers.h"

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

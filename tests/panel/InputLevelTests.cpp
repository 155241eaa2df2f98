#include "AmpTestHelpers.h"
#include "panel/InputMeter.h"

#include <gtest/gtest.h>

namespace
{
    // A block whose left channel peaks at the given level and whose right one at half of it.
    juce::AudioBuffer<float> blockPeakingAt (float peak, int numSamples = 480)
    {
        juce::AudioBuffer<float> block (2, numSamples);
        for (int i = 0; i < numSamples; ++i)
        {
            block.setSample (0, i, peak * (float) std::sin (0.05 * i) * (i == numSamples / 2 ? 1.0f : 0.9f));
            block.setSample (1, i, -0.5f * peak * (i == numSamples / 3 ? 1.0f : 0.5f));
        }
        block.setSample (0, numSamples / 2, peak);
        return block;
    }
}

// The peak over the input channels in dBFS, and the clip flag from -0.1 dBFS (0.98855 linear)
// up, held for two seconds of audio from the end of the block that clipped, or until cleared.
TEST (InputLevel, PeakInDecibelsAndAClipFlagHeldTwoSeconds)
{
    InputLevel level;
    level.prepare (48000.0);
    EXPECT_EQ (level.getPeakDb(), InputLevel::silenceDb);

    for (const auto& [peak, db, clips] : { std::tuple { 0.5f, -6.0206f, false }, { 0.988f, -0.1046f, false }, { 0.9886f, -0.0998f, true }, { 1.5f, 3.5218f, true }, { 0.0f, -100.0f, false } })
    {
        level.clearClip();
        level.measure (blockPeakingAt (peak), 2);
        EXPECT_NEAR (level.getPeakDb(), db, 0.001f) << peak;
        EXPECT_EQ (level.isClipped(), clips) << peak;
    }

    // One channel counts as much as the other.
    level.measure (blockPeakingAt (0.5f), 1);
    EXPECT_NEAR (level.getPeakDb(), -6.0206f, 0.001f);

    level.measure (blockPeakingAt (1.0f), 2);
    const auto quiet = blockPeakingAt (0.1f);
    for (int block = 0; block < 199; ++block)
        level.measure (quiet, 2);
    EXPECT_TRUE (level.isClipped()) << "1.99 s later";
    level.measure (quiet, 2);
    EXPECT_FALSE (level.isClipped()) << "2 s later";

    level.measure (blockPeakingAt (1.0f), 2);
    level.clearClip();
    EXPECT_FALSE (level.isClipped()) << "cleared";
}

// The processor measures what the interface delivers, before the amplifier and whatever the
// knobs or the power switch do.
TEST (InputLevel, TheProcessorMeasuresItsInputBeforeTheAmplifier)
{
    AmpTest::PreparedAmp amp;
    AmpTest::setParameter (amp.processor, "input", -24.0f);

    for (const auto power : { 1.0f, 0.0f })
    {
        AmpTest::setParameter (amp.processor, "power", power);
        auto block = blockPeakingAt (0.25f, amp.blockSize);
        amp.process (block);
        EXPECT_NEAR (amp.processor.inputLevel.getPeakDb(), -12.0412f, 0.001f) << power;
        EXPECT_FALSE (amp.processor.inputLevel.isClipped());
    }

    auto loud = blockPeakingAt (1.0f, amp.blockSize);
    amp.process (loud);
    EXPECT_TRUE (amp.processor.inputLevel.isClipped());
}

// The meter at -30 dBFS fills half its track, green; at the top it reaches the red zone, and
// the clip lamp is lit while the engine holds the flag. A click clears flag and lamp.
TEST (InputLevel, MeterShowsTheLevelAndTheClipLampAndAClickClearsIt)
{
    InputLevel level;
    level.prepare (48000.0);
    InputMeter meter (level);
    meter.setSize (106, 12);
    // The track runs from x = 2 to 2 + (106 - 6 - 5) = 97; the lamp from 99 to 105.
    const auto trackAt = [] (float fraction) { return juce::roundToInt (2.0f + 95.0f * fraction); };
    const auto isRed = [] (juce::Colour c) { return c.getRed() > 200 && c.getGreen() < 60 && c.getBlue() < 60; };
    const auto isDark = [] (juce::Colour c) { return c.getRed() < 60 && c.getGreen() < 40 && c.getBlue() < 40; };

    level.measure (blockPeakingAt (juce::Decibels::decibelsToGain (-30.0f)), 2);
    meter.refresh();
    auto image = meter.createComponentSnapshot (meter.getLocalBounds());
    EXPECT_GT (image.getPixelAt (trackAt (0.45f), 6).getGreen(), 150);
    EXPECT_TRUE (isDark (image.getPixelAt (trackAt (0.55f), 6)));
    EXPECT_TRUE (isDark (image.getPixelAt (102, 6))) << "no clip";

    level.measure (blockPeakingAt (1.0f), 2);
    meter.refresh();
    image = meter.createComponentSnapshot (meter.getLocalBounds());
    EXPECT_TRUE (isRed (image.getPixelAt (trackAt (0.99f), 6))) << "the top of the track";
    EXPECT_TRUE (isRed (image.getPixelAt (102, 6))) << "the clip lamp";
    EXPECT_TRUE (isRed (image.getPixelAt (102, 2)));

    const auto mouse = juce::Desktop::getInstance().getMainMouseSource();
    const juce::MouseEvent click (mouse, { 50.0f, 6.0f }, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &meter, &meter, juce::Time::getCurrentTime(), { 50.0f, 6.0f }, juce::Time::getCurrentTime(), 1, false);
    meter.mouseDown (click);
    EXPECT_FALSE (level.isClipped());
    image = meter.createComponentSnapshot (meter.getLocalBounds());
    EXPECT_TRUE (isDark (image.getPixelAt (102, 6))) << "cleared";
}

/*
 * Tests BypassDelay: push stores a block of input, copyTo writes that input delayed back into a
 * buffer, and blendInto mixes the delayed input into a buffer along a smoothed share. prepare
 * takes the channel count, the largest delay and a third value that each test sets to its longest
 * block. setDelay is then called with delays at or below that largest.
 */
#include "plugin/BypassDelay.h"

#include <gtest/gtest.h>

TEST (BypassDelay, HoldsTheInputBackByItsDelayWhateverTheBlockSizes)
{
    // Blocks shorter and longer than the delay, a one-channel input on two outputs, and delays
    // set below the prepared maximum, as when a plug-in's latency drops.
    struct Case
    {
        int delay, numInputChannels, maximumDelay;
    };

    for (const auto c : { Case { 0, 2, 0 }, Case { 1, 2, 1 }, Case { 60, 2, 60 }, Case { 60, 1, 60 }, Case { 4, 2, 60 }, Case { 0, 1, 60 } })
    {
        SCOPED_TRACE (testing::Message() << "delay " << c.delay << " of " << c.maximumDelay << ", " << c.numInputChannels << " input channels");
        BypassDelay delay;
        delay.prepare (2, c.maximumDelay, 100);
        delay.setDelay (c.delay);

        // Seeding with the delay gives each case its own repeatable run of block sizes from 1 to
        // 100.
        juce::Random random (c.delay);
        int position = 0, mismatches = 0;

        while (position < 2000)
        {
            const auto n = 1 + random.nextInt (100);
            juce::AudioBuffer<float> buffer (2, n);

            // A distinct value for every sample of every channel; the second channel of a
            // one-channel input carries rubbish that must not come out.
            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < n; ++i)
                    buffer.setSample (channel, i, (float) (position + i + 1) + (channel < c.numInputChannels ? 0.5f * (float) channel : 7777.0f));

            delay.push (buffer, c.numInputChannels);
            // Cleared, so whatever copyTo leaves unwritten shows as a mismatch wherever the
            // expected value is not zero.
            buffer.clear();
            delay.copyTo (buffer);

            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < n; ++i)
                {
                    const auto source = position + i - c.delay;
                    // Output channels past the input's channels carry channel 0, so a mono input
                    // comes out on both.
                    const auto sourceChannel = channel < c.numInputChannels ? channel : 0;
                    // Before the delay has filled, silence: delay 60, position 0, sample 10 gives
                    // source -50 and so 0. Every value is a whole number or a half far below 2^23,
                    // so it is exact in float and != is a fair test.
                    const auto expected = source < 0 ? 0.0f : (float) (source + 1) + 0.5f * (float) sourceChannel;
                    mismatches += buffer.getSample (channel, i) != expected ? 1 : 0;
                }

            position += n;
        }

        EXPECT_EQ (mismatches, 0);
    }
}

TEST (BypassDelay, BlendsFromTheBufferToTheDelayedInputAlongTheRamp)
{
    BypassDelay delay;
    delay.prepare (1, 0, 8);

    juce::AudioBuffer<float> buffer (1, 8);
    juce::FloatVectorOperations::fill (buffer.getWritePointer (0), 1.0f, 8);
    delay.push (buffer, 1);
    juce::FloatVectorOperations::fill (buffer.getWritePointer (0), 0.0f, 8);

    juce::LinearSmoothedValue<float> share (0.0f);
    // A four-sample ramp from 0 to 1: the share reads 0.25, 0.5, 0.75 and then 1. With the buffer
    // at 0 and the delayed input at 1, the expected output is the share itself.
    share.reset (4);
    share.setTargetValue (1.0f);
    delay.blendInto (buffer, share);

    const float expected[] = { 0.25f, 0.5f, 0.75f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };
    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ (buffer.getSample (0, i), expected[i]) << i;
}

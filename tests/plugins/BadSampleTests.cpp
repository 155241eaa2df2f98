/*
 * Checks that the amplifier survives NaN, infinite, huge and subnormal input, and that its guard
 * leaves ordinary signals bit for bit as they were. renderThrough feeds a take to a prepared amp
 * in 512-sample slices through one reusable block and stitches the results into a copy of the
 * take. The first test renders a damaged take on one amp and the same take with a silent gap on a
 * second amp, then compares the two from a recovery point on with largestDifference. The second
 * test replays the processing steps through a ProcessorStageProbe, which reaches the stages
 * directly and skips the guard.
 */
#include "AmpTestHelpers.h"
#include "ProcessorStageProbe.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <limits>

namespace
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;
    // One second at the rate; it is not a multiple of blockSize, so the final slice is short:
    // 48000 = 93 × 512 + 384.
    constexpr int takeLength = 48000;
    // Sample 10000 falls inside the block that starts at 19 × 512 = 9728.
    constexpr int badSampleAt = 10000;

    juce::AudioBuffer<float> guitarTake (float loudness = 0.3f)
    {
        // A fixed seed, so every call returns the same take and the damaged and reference renders
        // start from identical audio.
        juce::Random random (3);
        return AmpTest::guitarTake (rate, takeLength, 2, random, loudness);
    }

    juce::AudioBuffer<float> renderThrough (AmpTest::PreparedAmp& amp, const juce::AudioBuffer<float>& take)
    {
        juce::AudioBuffer<float> output (take);
        juce::AudioBuffer<float> block (2, blockSize);

        for (int start = 0; start < takeLength; start += blockSize)
        {
            const auto n = juce::jmin (blockSize, takeLength - start);
            // Shrinks the block for the last 384-sample slice without reallocating; its content is
            // overwritten by the copy that follows.
            block.setSize (2, n, false, false, true);
            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, take, c, start, n);

            amp.process (block);

            for (int c = 0; c < 2; ++c)
                output.copyFrom (c, start, block, c, 0, n);
        }

        return output;
    }

    // Peak absolute gap over both channels, from index from to the end of the take; it is 0 when
    // from is at or past the end.
    float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int from)
    {
        float largest = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int i = from; i < takeLength; ++i)
                largest = juce::jmax (largest, std::abs (a.getSample (c, i) - b.getSample (c, i)));
        return largest;
    }
}

TEST (BadSamples, OutputStaysFiniteAndTheSoundIsBackFiveMillisecondsAfterTheBadBlock)
{
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<float>::infinity();

    struct Case
    {
        const char* name;
        float value;
        int count;
    };

    const Case cases[] = {
        { "NaN", nan, 1 },
        { "+Inf", inf, 1 },
        { "-Inf", -inf, 1 },
        { "+FLT_MAX", FLT_MAX, 1 },
        { "-FLT_MAX", -FLT_MAX, 1 },
        { "1e38", 1.0e38f, 1 },
        { "a block of NaN", nan, blockSize },
        { "a block of +Inf", inf, blockSize },
        { "a block of 20.0", 20.0f, blockSize },
        { "a block of subnormals", FLT_MIN / 4.0f, blockSize },
    };

    const auto take = guitarTake();

    // Back to the sound of the take with a dropout where the bad samples were, 5 ms after the
    // block that held the last of them.
    const auto recovered = (badSampleAt / blockSize + 1) * blockSize + (int) (0.005 * rate);

    for (const auto& each : cases)
    {
        SCOPED_TRACE (each.name);
        auto damaged = take, dropout = take;
        for (int c = 0; c < 2; ++c)
        {
            for (int i = 0; i < each.count; ++i)
                damaged.setSample (c, badSampleAt + i, each.value);
            // The reference hears silence over exactly the samples that were damaged.
            dropout.clear (c, badSampleAt, each.count);
        }

        // Two separately prepared amps, so the bad input cannot reach the reference render's
        // state.
        AmpTest::PreparedAmp amp, reference;
        ProcessorStageProbe probe { amp.processor };
        const auto output = renderThrough (amp, damaged);
        const auto expected = renderThrough (reference, dropout);
        const auto loudest = expected.getMagnitude (0, takeLength);
        // Without a clearly audible reference, the 1% bound below would be met by near-silence.
        ASSERT_GT (loudest, 0.05f);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < takeLength; ++i)
                ASSERT_TRUE (std::isfinite (output.getSample (c, i))) << "channel " << c << " sample " << i;

        EXPECT_TRUE (std::isfinite (probe.gateEnvelope()) && std::isfinite (probe.sagEnvelope()));
        // The bound is 1% of the reference peak, so a peak of 0.3 allows a gap of 0.003; with 5 ms
        // at 48 kHz the comparison starts at 10240 + 240 = 10480.
        EXPECT_LT (largestDifference (output, expected, recovered), loudest * 0.01f);
    }
}

TEST (BadSamples, NormalSignalsPassBitForBitAsWithoutTheGuard)
{
    // The second take's peaks stay under the largest magnitude that passes untouched.
    for (const auto amplitude : { 0.3f, 9.0f })
    {
        SCOPED_TRACE (amplitude);
        const auto take = guitarTake (amplitude);

        AmpTest::PreparedAmp guarded;
        const auto output = renderThrough (guarded, take);

        // The same steps as processBlock without the guard.
        const juce::ScopedNoDenormals noDenormals;
        AmpTest::PreparedAmp unguarded;
        ProcessorStageProbe probe { unguarded.processor };
        auto expected = take;
        for (int start = 0; start < takeLength; start += blockSize)
        {
            // A view on expected's own memory at offset start, so each slice is processed in
            // place.
            juce::AudioBuffer<float> block (expected.getArrayOfWritePointers(), 2, start, juce::jmin (blockSize, takeLength - start));
            probe.updateParameters();
            probe.amplify (block);
        }

        // memcmp compares bits, so a sign flip on zero or any rounding difference counts as a
        // change.
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ (std::memcmp (output.getReadPointer (c), expected.getReadPointer (c), sizeof (float) * takeLength), 0);
    }
}

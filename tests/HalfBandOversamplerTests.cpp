#include "BitIdentity.h"

#include "engine/dsp/HalfBandOversampler.h"

// Up and down through one to three 2x stages on one or two channels, blocks of 1 to 2048
// samples, with every instruction set: the same bits and the same latency as the framework's
// equiripple oversampler. The
// oversampled blocks are refilled with fresh noise before going down, so the way down is
// checked on signals of every kind, not only on ones that came up through the filters.
TEST (HalfBandOversampler, MatchesTheFrameworkOversamplerBitForBit)
{
    juce::Random random (4);
    constexpr int maximumBlock = 2048;
    using Framework = juce::dsp::Oversampling<float>;

    for (const auto set : BitIdentity::simdSets())
    {
        const BitIdentity::ScopedSimdLevel level (set);

        for (const size_t exponent : { 1u, 2u, 3u })
        {
            for (const size_t numChannels : { 1u, 2u })
            {
                SCOPED_TRACE (testing::Message() << "factor " << (1 << exponent) << ", channels " << numChannels << ", " << BitIdentity::nameOf (set));

                Framework framework (numChannels, exponent, Framework::filterHalfBandFIREquiripple, true, false);
                HalfBandOversampler ours (numChannels, exponent);
                framework.initProcessing (maximumBlock);
                ours.initProcessing (maximumBlock);

                EXPECT_EQ (ours.getLatencyInSamples(), framework.getLatencyInSamples());
                EXPECT_EQ (ours.getOversamplingFactor(), framework.getOversamplingFactor());

                juce::AudioBuffer<float> expected ((int) numChannels, maximumBlock), actual ((int) numChannels, maximumBlock);
                juce::ScopedNoDenormals noDenormals;

                for (const auto n : BitIdentity::blockSizes (random, 16, maximumBlock))
                {
                    auto [expectedBlock, actualBlock] = BitIdentity::sameTestSignal (expected, actual, n, random);

                    auto expectedUp = framework.processSamplesUp (expectedBlock);
                    auto actualUp = ours.processSamplesUp (actualBlock);
                    ASSERT_EQ (actualUp.getNumSamples(), expectedUp.getNumSamples());
                    ASSERT_TRUE (BitIdentity::sameBits (expectedUp, actualUp, expectedUp.getNumSamples())) << "up, block of " << n;

                    BitIdentity::fillWithTestSignal (expectedUp, random);
                    actualUp.copyFrom (expectedUp);
                    framework.processSamplesDown (expectedBlock);
                    ours.processSamplesDown (actualBlock);
                    ASSERT_TRUE (BitIdentity::sameBits (expectedBlock, actualBlock, (size_t) n)) << "down, block of " << n;
                }
            }
        }
    }
}

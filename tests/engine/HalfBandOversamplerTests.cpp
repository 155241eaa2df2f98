#include "BitIdentity.h"

#include "engine/dsp/HalfBandOversampler.h"

// Up and down through one to three 2x stages on one or two channels, blocks of 1 to 2048
// samples, with every instruction set: the same bits and the same latency as the framework's
// equiripple oversampler.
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

                BitIdentity::expectSameOversampling (framework, ours, numChannels, maximumBlock, random);
            }
        }
    }
}

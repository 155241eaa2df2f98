#include "BitIdentity.h"

#include "engine/dsp/LowLatencyOversampler.h"

// Up and down on one or two channels, blocks of 1 to 2048 samples: the same bits as the
// framework's polyphase IIR oversampler given the same two stages, and its latency. Its stages
// flush tiny states on Intel only and are out of the tests' reach, so elsewhere the signals stay
// clear of the flush threshold (the flushing itself is checked on Intel).
TEST (LowLatencyOversampler, MatchesTheFrameworkPolyphaseOversamplerBitForBit)
{
    juce::Random random (5);
    constexpr int maximumBlock = 2048;
    using Framework = juce::dsp::Oversampling<float>;

    for (const size_t numChannels : { 1u, 2u })
    {
        SCOPED_TRACE (testing::Message() << "channels " << numChannels);

        Framework framework (numChannels);
        framework.clearOversamplingStages();
        for (const auto& stage : { LowLatencyOversampler::firstStage, LowLatencyOversampler::secondStage })
            framework.addOversamplingStage (Framework::filterHalfBandPolyphaseIIR, stage.transitionWidthUp, stage.stopbandDbUp, stage.transitionWidthDown, stage.stopbandDbDown);

        LowLatencyOversampler ours (numChannels);
        framework.initProcessing (maximumBlock);
        ours.initProcessing (maximumBlock);

        EXPECT_NEAR (ours.getLatencyInSamples(), framework.getLatencyInSamples(), 0.001f);
        EXPECT_EQ (ours.getOversamplingFactor(), framework.getOversamplingFactor());

        BitIdentity::expectSameOversampling (framework, ours, numChannels, maximumBlock, random, BitIdentity::frameworkFlushes);
    }
}

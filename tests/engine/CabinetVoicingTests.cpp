/*
 * Checks that CabinetVoicing gives the same bits as a framework ProcessorChain of a highpass
 * state-variable filter, four peak filters and two more state-variable filters set to the same
 * random cutoffs and coefficients. For each instruction set, rate and channel count, both are
 * prepared from one spec, fed the same test signal in blocks of random size, and compared after
 * every block. FrameworkFlush::afterBlock is applied to the framework chain alone, between its
 * processing and the comparison.
 */
#include "BitIdentity.h"
#include "reference/FrameworkFlush.h"

#include "engine/dsp/CabinetVoicing.h"

namespace
{
    using Svf = juce::dsp::StateVariableTPTFilter<float>;
    using Peak = juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>, juce::dsp::IIR::Coefficients<float>>;
    using FrameworkCabinet = juce::dsp::ProcessorChain<Svf, Peak, Peak, Peak, Peak, Svf, Svf>;

    // Draws a peak between 40 Hz and 40 Hz plus 0.4 of the rate (19240 Hz at 48 kHz), with a Q
    // from 0.3 to 3.3 and a gain of -15 to +15 dB, turned into a linear factor.
    juce::dsp::IIR::Coefficients<float>::Ptr randomPeak (double rate, juce::Random& random)
    {
        const auto frequency = 40.0f + random.nextFloat() * (float) (rate * 0.4);
        const auto q = 0.3f + random.nextFloat() * 3.0f;
        const auto gain = juce::Decibels::decibelsToGain (random.nextFloat() * 30.0f - 15.0f);
        return juce::dsp::IIR::Coefficients<float>::makePeakFilter (rate, frequency, q, gain);
    }
}

// Random cutoffs and peaks at the host rates, one to three channels, blocks of 1 to 2048, with
// every instruction set: the same bits as the chain of framework filters the cabinet was built
// from.
TEST (CabinetVoicing, MatchesTheFrameworkChainBitForBit)
{
    // A fixed seed makes every run draw the same cutoffs, peaks, block sizes and signals, so a
    // failing block can be reproduced.
    juce::Random random (5);
    constexpr int maximumBlock = 2048;

    for (const auto set : BitIdentity::simdSets())
    {
        SCOPED_TRACE (BitIdentity::nameOf (set));
        const BitIdentity::ScopedSimdLevel level (set);

        for (const auto rate : { 44100.0, 48000.0, 96000.0 })
        {
            for (const auto numChannels : { 1, 2, 3 })
            {
                SCOPED_TRACE (testing::Message() << rate << " Hz, " << numChannels << " channels");
                const juce::dsp::ProcessSpec spec { rate, maximumBlock, (juce::uint32) numChannels };

                FrameworkCabinet framework;
                CabinetVoicing ours;
                framework.prepare (spec);
                ours.prepare (spec);

                const auto lowCut = 20.0f + random.nextFloat() * 200.0f;
                // Each top cut lies between 1000 Hz and 0.4 of the rate, 1000 to 19200 Hz at 48
                // kHz; these two chain filters keep their default type.
                const auto topCut1 = 1000.0f + random.nextFloat() * (float) (rate * 0.4 - 1000.0);
                const auto topCut2 = 1000.0f + random.nextFloat() * (float) (rate * 0.4 - 1000.0);
                framework.get<0>().setType (juce::dsp::StateVariableTPTFilterType::highpass);
                framework.get<0>().setCutoffFrequency (lowCut);
                ours.lowCut().setCutoffFrequency (lowCut);
                framework.get<5>().setCutoffFrequency (topCut1);
                ours.firstTopCut().setCutoffFrequency (topCut1);
                framework.get<6>().setCutoffFrequency (topCut2);
                ours.secondTopCut().setCutoffFrequency (topCut2);

                // One set of coefficient objects feeds both sides: it is copied into the
                // framework's shared state and passed to setPeak, so the two start from identical
                // values.
                const std::array<juce::dsp::IIR::Coefficients<float>::Ptr, 4> peaks { randomPeak (rate, random), randomPeak (rate, random), randomPeak (rate, random), randomPeak (rate, random) };
                *framework.get<1>().state = *peaks[0];
                *framework.get<2>().state = *peaks[1];
                *framework.get<3>().state = *peaks[2];
                *framework.get<4>().state = *peaks[3];
                for (size_t p = 0; p < peaks.size(); ++p)
                    ours.setPeak (p, *peaks[p]);

                juce::AudioBuffer<float> expected (numChannels, maximumBlock), actual (numChannels, maximumBlock);
                // Both renderers run under the same denormal setting, so tiny values round alike
                // on each side.
                juce::ScopedNoDenormals noDenormals;

                for (const auto n : BitIdentity::blockSizes (random, 24, maximumBlock))
                {
                    auto [expectedBlock, actualBlock] = BitIdentity::sameTestSignal (expected, actual, n, random);

                    framework.process (juce::dsp::ProcessContextReplacing<float> (expectedBlock));
                    FrameworkFlush::afterBlock (framework);
                    ours.process (actualBlock);

                    // The first block that differs ends this case and reports its size.
                    ASSERT_TRUE (BitIdentity::sameBits (expectedBlock, actualBlock, (size_t) n)) << "block of " << n;
                }
            }
        }
    }
}

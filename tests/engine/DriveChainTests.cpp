/*
 * Checks that DriveChain gives exactly the output of a framework ProcessorChain built from a gain,
 * three state-variable filters and three waveshapers using the reference shaper formulas. Both
 * sides get the same random cutoffs, resonance and gains and the same test signal in blocks of
 * varying size. They are compared after every block, for each instruction set, rate and channel
 * count.
 */
#include "BitIdentity.h"
#include "reference/FrameworkFlush.h"
#include "reference/ReferenceShapers.h"

#include "engine/dsp/DriveChain.h"

namespace
{
    using Svf = juce::dsp::StateVariableTPTFilter<float>;
    using Shaper = juce::dsp::WaveShaper<float, float (*) (float)>;
    using FrameworkChain = juce::dsp::ProcessorChain<juce::dsp::Gain<float>, Svf, Shaper, Svf, Shaper, Svf, Shaper>;
}

// Random drive gains (new before some blocks, as the knob turns) and cutoffs at the oversampled
// rates, one to three channels, blocks of 1 to 2048, with every instruction set: the same bits
// as the chain of framework objects with the plain shaper formulas.
TEST (DriveChain, MatchesTheFrameworkChainBitForBit)
{
    // Fixed seed, so a failing mix of cutoffs, gains and block sizes recurs on every run.
    juce::Random random (8);
    constexpr int maximumBlock = 2048;

    for (const auto set : BitIdentity::simdSets())
    {
        const BitIdentity::ScopedSimdLevel level (set);

        for (const auto rate : { 176400.0, 192000.0, 384000.0 })
        {
            for (const auto numChannels : { 1, 2, 3 })
            {
                SCOPED_TRACE (testing::Message() << rate << " Hz, " << numChannels << " channels"
                                                 << ", " << BitIdentity::nameOf (set));
                const juce::dsp::ProcessSpec spec { rate, maximumBlock, (juce::uint32) numChannels };

                // Chain positions: 0 is the gain, 1 the high-pass, 3 and 5 the low-passes, and 2,
                // 4 and 6 the shapers; ours exposes the filter and gain stages through named
                // accessors.
                FrameworkChain framework;
                framework.get<2>().functionToUse = ReferenceShapers::biasedTanh;
                framework.get<4>().functionToUse = ReferenceShapers::exponentialSoftClip;
                framework.get<6>().functionToUse = ReferenceShapers::asymmetricTanh;
                DriveChain ours;
                framework.prepare (spec);
                ours.prepare (spec);

                // Ranges: high-pass 100 to 2 100 Hz, resonance 0.5 to 1.5, first low-pass 2 to 12
                // kHz, second 5 to 25 kHz. Only the high-pass gets a resonance and a type; the
                // low-passes keep their defaults on both sides.
                const auto highPass = 100.0f + random.nextFloat() * 2000.0f;
                const auto resonance = 0.5f + random.nextFloat();
                const auto lowPass1 = 2000.0f + random.nextFloat() * 10000.0f;
                const auto lowPass2 = 5000.0f + random.nextFloat() * 20000.0f;
                framework.get<1>().setType (juce::dsp::StateVariableTPTFilterType::highpass);
                framework.get<1>().setCutoffFrequency (highPass);
                framework.get<1>().setResonance (resonance);
                ours.inputHighPass().setCutoffFrequency (highPass);
                ours.inputHighPass().setResonance (resonance);
                framework.get<3>().setCutoffFrequency (lowPass1);
                ours.firstLowPass().setCutoffFrequency (lowPass1);
                framework.get<5>().setCutoffFrequency (lowPass2);
                ours.secondLowPass().setCutoffFrequency (lowPass2);

                juce::AudioBuffer<float> expected (numChannels, maximumBlock), actual (numChannels, maximumBlock);
                // Denormals are flushed for both chains alike for the rest of this scope, so tiny
                // filter states round the same way on each side.
                juce::ScopedNoDenormals noDenormals;

                for (const auto n : BitIdentity::blockSizes (random, 24, maximumBlock))
                {
                    // About half the blocks start with a new gain, from -40 to +60 dB, set on both
                    // sides before the block.
                    if (random.nextBool())
                    {
                        const auto gainDb = random.nextFloat() * 100.0f - 40.0f;
                        framework.get<0>().setGainDecibels (gainDb);
                        ours.driveGain().setGainDecibels (gainDb);
                    }

                    auto [expectedBlock, actualBlock] = BitIdentity::sameTestSignal (expected, actual, n, random);

                    framework.process (juce::dsp::ProcessContextReplacing<float> (expectedBlock));
                    // Applied to the framework chain only, after its block and before the
                    // comparison.
                    FrameworkFlush::afterBlock (framework);
                    ours.process (actualBlock);

                    // ASSERT ends the test at the first differing block and reports its size.
                    ASSERT_TRUE (BitIdentity::sameBits (expectedBlock, actualBlock, (size_t) n)) << "block of " << n;
                }
            }
        }
    }
}

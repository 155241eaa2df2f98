/*
 * Checks that the engine's TPT state variable filter produces the same bits as the framework's
 * StateVariableTPTFilter for the lowpass, bandpass and highpass types. Both filters are prepared
 * from one spec and given the same cutoff and resonance. Both are then fed the same random signal
 * in blocks of random size. The framework filter is flushed after each block. The engine's filter
 * is stepped sample by sample with its per-channel state copied out and written back, then snapped
 * to zero, so denormal handling happens at the same point on both sides.
 */
#include "BitIdentity.h"
#include "reference/FrameworkFlush.h"

#include "engine/dsp/TptStateVariableFilter.h"

namespace
{
    using Type = juce::dsp::StateVariableTPTFilterType;

    struct Case
    {
        double sampleRate;
        float cutoff;
        float resonance;
        int numChannels;
    };

    // Steps every channel through a block and flushes at its end, as the engine's loops do.
    template <Type type>
    void processBlock (TptStateVariableFilter<type>& filter, juce::dsp::AudioBlock<float>& block)
    {
        // The step is fetched once per block and shared by every channel; only s1 and s2 differ
        // per channel.
        const auto step = filter.step();

        for (size_t c = 0; c < block.getNumChannels(); ++c)
        {
            // A local copy: without setState below, the block's progress would be lost.
            auto state = filter.getState (c);
            auto* samples = block.getChannelPointer (c);
            for (size_t i = 0; i < block.getNumSamples(); ++i)
                samples[i] = step.processSample (samples[i], state.s1, state.s2);
            filter.setState (c, state);
        }

        // This comes after all channels, matching FrameworkFlush::afterBlock on the framework
        // side.
        filter.snapStatesToZero();
    }

    template <Type type>
    void expectSameAsFramework (const Case& c, juce::Random& random)
    {
        SCOPED_TRACE (testing::Message() << "type " << (int) type << ", rate " << c.sampleRate << ", cutoff " << c.cutoff << ", resonance " << c.resonance << ", channels " << c.numChannels);

        constexpr int maximumBlock = 2048;
        const juce::dsp::ProcessSpec spec { c.sampleRate, maximumBlock, (juce::uint32) c.numChannels };

        juce::dsp::StateVariableTPTFilter<float> framework;
        framework.prepare (spec);
        framework.setType (type);
        framework.setCutoffFrequency (c.cutoff);
        framework.setResonance (c.resonance);

        TptStateVariableFilter<type> ours;
        ours.prepare (spec);
        ours.setCutoffFrequency (c.cutoff);
        ours.setResonance (c.resonance);

        juce::AudioBuffer<float> expected (c.numChannels, maximumBlock), actual (c.numChannels, maximumBlock);
        juce::ScopedNoDenormals noDenormals;

        // The one generator also drives the signal, so each call sees different blocks.
        for (const auto n : BitIdentity::blockSizes (random, 24, maximumBlock))
        {
            auto [expectedBlock, actualBlock] = BitIdentity::sameTestSignal (expected, actual, n, random);

            framework.process (juce::dsp::ProcessContextReplacing<float> (expectedBlock));
            FrameworkFlush::afterBlock (framework);
            processBlock (ours, actualBlock);

            // This stops at the first differing block, since later state would differ anyway.
            ASSERT_TRUE (BitIdentity::sameBits (expectedBlock, actualBlock, (size_t) n)) << "block of " << n;
        }
    }
}

// Every rate the engine runs its filters at (host rates and four times them), the engine's own
// cutoffs and random ones, one to three channels, blocks of 1 to 2048: the same bits as the
// framework's filter.
TEST (TptStateVariableFilter, MatchesTheFrameworkFilterBitForBit)
{
    juce::Random random (9);
    const double rates[] = { 44100.0, 48000.0, 96000.0, 176400.0, 192000.0, 384000.0 };
    const float engineCutoffs[] = { 55.0f, 720.0f, 5000.0f, 6500.0f, 12000.0f };

    for (const auto rate : rates)
    {
        for (const auto numChannels : { 1, 2, 3 })
        {
            // This spans 20 Hz up to 45% of the rate, e.g. 21600 Hz at 48000, below Nyquist.
            const auto randomCutoff = 20.0f + random.nextFloat() * (float) (rate * 0.45 - 20.0);
            const auto cutoff = random.nextBool() ? engineCutoffs[random.nextInt (5)] : randomCutoff;
            // Either 1/√2 or a value from 0.1 to 5.1.
            const auto resonance = random.nextBool() ? (float) (1.0 / std::sqrt (2.0)) : 0.1f + random.nextFloat() * 5.0f;
            const Case c { rate, cutoff, resonance, numChannels };

            expectSameAsFramework<Type::lowpass> (c, random);
            expectSameAsFramework<Type::bandpass> (c, random);
            expectSameAsFramework<Type::highpass> (c, random);
        }
    }
}

#pragma once

#include "engine/dsp/native/SimdLevel.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

namespace BitIdentity
{
    /** Passes when the first numSamples of every channel hold the very same bits in both. */
    inline testing::AssertionResult sameBits (const juce::dsp::AudioBlock<const float>& expected, const juce::dsp::AudioBlock<const float>& actual, size_t numSamples)
    {
        if (expected.getNumChannels() != actual.getNumChannels())
            return testing::AssertionFailure() << expected.getNumChannels() << " channels expected, " << actual.getNumChannels() << " found";

        for (size_t c = 0; c < expected.getNumChannels(); ++c)
        {
            const auto* e = expected.getChannelPointer (c);
            const auto* a = actual.getChannelPointer (c);

            for (size_t i = 0; i < numSamples; ++i)
                if (std::memcmp (e + i, a + i, sizeof (float)) != 0)
                    return testing::AssertionFailure() << "channel " << c << ", sample " << i << ": expected " << e[i] << ", found " << a[i];
        }

        return testing::AssertionSuccess();
    }

    /** Every instruction set the engine can use on this machine, from the narrowest up: a kernel
        for a set between the narrowest and the widest runs only where that set is the widest
        allowed.
    */
    inline std::vector<SimdLevel::Set> simdSets()
    {
        std::vector<SimdLevel::Set> sets { SimdLevel::narrowest() };
        for (const auto set : { SimdLevel::Set::avx, SimdLevel::Set::avx2, SimdLevel::Set::avx512, SimdLevel::Set::neon })
            if (SimdLevel::isAvailable (set))
                sets.push_back (set);
        return sets;
    }

    /** The set's name, for messages. */
    inline const char* nameOf (SimdLevel::Set set)
    {
        switch (set)
        {
            case SimdLevel::Set::scalar:
                return "scalar";
            case SimdLevel::Set::sse2:
                return "SSE2";
            case SimdLevel::Set::avx:
                return "AVX";
            case SimdLevel::Set::avx2:
                return "AVX2";
            case SimdLevel::Set::avx512:
                return "AVX-512";
            case SimdLevel::Set::neon:
                return "NEON";
        }

        return "?";
    }

    /** Allows the engine the sets up to this one while it exists, and all again after. */
    struct ScopedSimdLevel
    {
        explicit ScopedSimdLevel (SimdLevel::Set set) noexcept { SimdLevel::use (set); }
        ~ScopedSimdLevel() { SimdLevel::use (SimdLevel::widestAvailable()); }
    };

    /** Block sizes from 1 to the maximum, odd ones included, with the extremes always present. */
    inline std::vector<int> blockSizes (juce::Random& random, int count, int maximum)
    {
        std::vector<int> sizes { 1, maximum };
        while ((int) sizes.size() < count)
            sizes.push_back (random.nextBool() ? 1 + random.nextInt (64) : 1 + random.nextInt (maximum));
        std::swap (sizes[1], sizes.back());
        return sizes;
    }

    /** Whether the framework's filters flush tiny states (JUCE_SNAP_TO_ZERO): on Intel only. */
#if JUCE_INTEL
    constexpr bool frameworkFlushes = true;
#else
    constexpr bool frameworkFlushes = false;
#endif

    /** Noise at levels from far below the denormal-flush threshold of the filters up to +20 dB,
        now and then silence, so that states decay, get flushed and wake up again. Without
        tinyToo, noise from -40 dB up only, which keeps states clear of the threshold: for
        framework objects whose flushing is out of the tests' reach where it differs (off Intel).
    */
    inline void fillWithTestSignal (juce::dsp::AudioBlock<float> block, juce::Random& random, bool tinyToo = true)
    {
        const auto silent = random.nextInt (5) == 0 && tinyToo;
        const auto level = std::pow (10.0f, tinyToo ? random.nextFloat() * 11.0f - 10.0f : random.nextFloat() * 3.0f - 2.0f);

        for (size_t c = 0; c < block.getNumChannels(); ++c)
            for (size_t i = 0; i < block.getNumSamples(); ++i)
                block.setSample ((int) c, (int) i, silent ? 0.0f : level * (random.nextFloat() * 2.0f - 1.0f));
    }

    /** The first numSamples of both buffers as blocks, holding one fresh test signal alike. */
    inline std::pair<juce::dsp::AudioBlock<float>, juce::dsp::AudioBlock<float>> sameTestSignal (juce::AudioBuffer<float>& expected, juce::AudioBuffer<float>& actual, int numSamples, juce::Random& random, bool tinyToo = true)
    {
        auto expectedBlock = juce::dsp::AudioBlock<float> (expected).getSubBlock (0, (size_t) numSamples);
        auto actualBlock = juce::dsp::AudioBlock<float> (actual).getSubBlock (0, (size_t) numSamples);
        fillWithTestSignal (expectedBlock, random, tinyToo);
        actualBlock.copyFrom (expectedBlock);
        return { expectedBlock, actualBlock };
    }

    /** Runs two oversamplers, ready for maximumBlock, up and down on the same blocks of random
        sizes and fails at the first bit that differs. The oversampled blocks are refilled with
        fresh noise before going down, so the way down sees signals of every kind, not only ones
        that came up through the filters. tinyToo as for fillWithTestSignal.
    */
    template <typename Expected, typename Actual>
    void expectSameOversampling (Expected& expectedOversampler, Actual& actualOversampler, size_t numChannels, int maximumBlock, juce::Random& random, bool tinyToo = true)
    {
        juce::AudioBuffer<float> expected ((int) numChannels, maximumBlock), actual ((int) numChannels, maximumBlock);
        juce::ScopedNoDenormals noDenormals;

        for (const auto n : blockSizes (random, 16, maximumBlock))
        {
            auto [expectedBlock, actualBlock] = sameTestSignal (expected, actual, n, random, tinyToo);

            auto expectedUp = expectedOversampler.processSamplesUp (expectedBlock);
            auto actualUp = actualOversampler.processSamplesUp (actualBlock);
            ASSERT_EQ (actualUp.getNumSamples(), expectedUp.getNumSamples());
            ASSERT_TRUE (sameBits (expectedUp, actualUp, expectedUp.getNumSamples())) << "up, block of " << n;

            fillWithTestSignal (expectedUp, random, tinyToo);
            actualUp.copyFrom (expectedUp);
            expectedOversampler.processSamplesDown (expectedBlock);
            actualOversampler.processSamplesDown (actualBlock);
            ASSERT_TRUE (sameBits (expectedBlock, actualBlock, (size_t) n)) << "down, block of " << n;
        }
    }
}

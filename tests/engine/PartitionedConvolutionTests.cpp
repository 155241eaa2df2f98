#include "BitIdentity.h"

#include "engine/dsp/PartitionedConvolution.h"

#include <thread>

namespace
{
    using Framework = juce::dsp::Convolution;

    struct Case
    {
        const char* name;
        int responseLength, responseChannels;
        double responseRate, deviceRate;
        int numChannels, maximumBlock;
        Framework::Trim trim;
        Framework::Normalise normalise;
        bool replaceWhilePlaying;
    };

    /** Noise decaying over a quarter of its length, between stretches of silence and of sound
        below the trim threshold at both ends.
    */
    juce::AudioBuffer<float> makeResponse (int length, int numChannels, juce::Random& random)
    {
        juce::AudioBuffer<float> response (numChannels, length);
        const auto lead = length / 10, tail = length / 10;

        for (int c = 0; c < numChannels; ++c)
        {
            for (int i = 0; i < length; ++i)
            {
                const auto noise = random.nextFloat() - 0.5f;
                const auto inBody = i >= lead && i < length - tail;
                const auto decay = std::exp ((float) (lead - i) * 4.0f / (float) length);
                response.setSample (c, i, i < lead / 2 ? 0.0f : (inBody ? noise * decay : noise * 1.0e-5f));
            }
        }

        return response;
    }

    void load (Framework& framework, PartitionedConvolution& ours, const juce::AudioBuffer<float>& response, const Case& c)
    {
        framework.loadImpulseResponse (juce::AudioBuffer<float> (response), c.responseRate, Framework::Stereo::yes, c.trim, c.normalise);
        ours.loadImpulseResponse (juce::AudioBuffer<float> (response), c.responseRate, Framework::Stereo::yes, c.trim, c.normalise);
    }

    // Empty blocks take a finished response in without moving its fade along, so both start the
    // fade at the same sample however long each took to build the response. They have no
    // channels either: the framework's engine asks an empty block for its channels' samples,
    // which the framework's debug build stops at.
    bool takeInNewResponse (Framework& framework, PartitionedConvolution& ours, juce::AudioBuffer<float>& buffer, int previousSize)
    {
        juce::dsp::AudioBlock<float> empty = juce::dsp::AudioBlock<float> (buffer).getSubsetChannelBlock (0, 0).getSubBlock (0, 0);
        const auto start = juce::Time::getMillisecondCounter();

        while (framework.getCurrentIRSize() == previousSize || ours.getCurrentIRSize() == previousSize)
        {
            if (juce::Time::getMillisecondCounter() - start > 20000)
                return false;

            std::this_thread::sleep_for (std::chrono::milliseconds (1));

            if (framework.getCurrentIRSize() == previousSize)
                framework.process (juce::dsp::ProcessContextReplacing<float> (empty));

            if (ours.getCurrentIRSize() == previousSize)
                ours.process (juce::dsp::ProcessContextReplacing<float> (empty));
        }

        return framework.getCurrentIRSize() == ours.getCurrentIRSize();
    }

    testing::AssertionResult playBoth (Framework& framework, PartitionedConvolution& ours, const Case& c, int numSamples, juce::Random& random)
    {
        juce::AudioBuffer<float> expected (c.numChannels, c.maximumBlock), actual (c.numChannels, c.maximumBlock);

        for (int position = 0; position < numSamples;)
        {
            const auto n = random.nextBool() ? c.maximumBlock : 1 + random.nextInt (c.maximumBlock);
            auto [expectedBlock, actualBlock] = BitIdentity::sameTestSignal (expected, actual, n, random);

            framework.process (juce::dsp::ProcessContextReplacing<float> (expectedBlock));
            ours.process (juce::dsp::ProcessContextReplacing<float> (actualBlock));

            if (auto same = BitIdentity::sameBits (expectedBlock, actualBlock, (size_t) n); ! same)
                return same << " in the block at sample " << position;

            position += n;
        }

        return testing::AssertionSuccess();
    }
}

// Responses short and long, mono and stereo, at the device's rate and resampled, trimmed and
// normalised or not, one or two channels, blocks of 1 to 2048 in varying lengths, a response
// replaced while audio runs: the same bits as the framework's Convolution.
TEST (PartitionedConvolution, MatchesTheFrameworkConvolutionBitForBit)
{
    using T = Framework::Trim;
    using N = Framework::Normalise;

    const Case cases[] = {
        { "short, blocks of one", 64, 2, 48000.0, 48000.0, 2, 1, T::yes, N::yes, true },
        { "1 s stereo, blocks of 128", 48000, 2, 48000.0, 48000.0, 2, 128, T::yes, N::yes, true },
        { "1 s mono, resampled up, odd blocks", 44100, 1, 44100.0, 48000.0, 2, 7, T::yes, N::yes, false },
        { "stereo response, mono device, resampled down", 9600, 2, 96000.0, 44100.0, 1, 1000, T::yes, N::yes, true },
        { "neither trimmed nor normalised", 12000, 2, 48000.0, 96000.0, 2, 256, T::no, N::no, true },
        { "unit response at another rate", 1, 1, 44100.0, 48000.0, 2, 64, T::no, N::no, true },
        { "blocks up to 2048", 30000, 2, 48000.0, 48000.0, 2, 2048, T::yes, N::yes, true },
        { "odd block maximum above 128", 4000, 1, 48000.0, 48000.0, 2, 333, T::yes, N::no, false },
    };

    juce::Random random (9);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Framework framework;
        PartitionedConvolution ours;
        const juce::dsp::ProcessSpec spec { c.deviceRate, (juce::uint32) c.maximumBlock, (juce::uint32) c.numChannels };

        // Preparing installs a response loaded before it, in both, at once.
        load (framework, ours, makeResponse (c.responseLength, c.responseChannels, random), c);
        framework.prepare (spec);
        ours.prepare (spec);
        ASSERT_EQ (ours.getCurrentIRSize(), framework.getCurrentIRSize());

        const auto playLength = juce::jmin (c.responseLength * 5 / 4 + 2 * c.maximumBlock, 60000);
        ASSERT_TRUE (playBoth (framework, ours, c, playLength, random)) << "with the first response";

        if (c.replaceWhilePlaying)
        {
            const auto previousSize = framework.getCurrentIRSize();
            load (framework, ours, makeResponse (c.responseLength / 2 + 50, 2, random), c);
            juce::AudioBuffer<float> scratch (c.numChannels, 1);
            ASSERT_TRUE (takeInNewResponse (framework, ours, scratch, previousSize));

            // The fade lasts 50 ms; this plays through it and on.
            ASSERT_TRUE (playBoth (framework, ours, c, (int) (c.deviceRate * 0.08), random)) << "while the new response fades in";
        }
    }
}

namespace
{
    // One channel engine summing with the given instructions against the framework's
    // Convolution given the response as it is: short and long responses, and block sizes
    // that take every width of spectrum, down to the scalar bins.
    void expectSameBitsWith (SimdLevel::Set instructions)
    {
        if (! SimdLevel::isAvailable (instructions))
            GTEST_SKIP() << "this build or processor cannot run them";

        const BitIdentity::ScopedSimdLevel level (instructions);

        struct EngineCase
        {
            int responseLength, maximumBlock;
        };

        const EngineCase cases[] = { { 30, 1 }, { 500, 3 }, { 3000, 8 }, { 5000, 16 }, { 20000, 128 }, { 9000, 1024 } };
        juce::Random random (17);

        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << c.responseLength << " samples, blocks up to " << c.maximumBlock);
            const auto response = makeResponse (c.responseLength, 1, random);
            UniformConvolutionEngine ours (response.getReadPointer (0), (size_t) c.responseLength, (size_t) c.maximumBlock);

            Framework framework;
            framework.loadImpulseResponse (juce::AudioBuffer<float> (response), 48000.0, Framework::Stereo::no, Framework::Trim::no, Framework::Normalise::no);
            framework.prepare ({ 48000.0, (juce::uint32) c.maximumBlock, 1 });

            juce::AudioBuffer<float> expected (1, c.maximumBlock), actual (1, c.maximumBlock);

            for (int position = 0; position < c.responseLength * 5 / 4 + 2 * c.maximumBlock;)
            {
                const auto n = 1 + random.nextInt (c.maximumBlock);
                auto expectedBlock = juce::dsp::AudioBlock<float> (expected).getSubBlock (0, (size_t) n);
                BitIdentity::fillWithTestSignal (expectedBlock, random);
                actual.copyFrom (0, 0, expected, 0, 0, n);

                framework.process (juce::dsp::ProcessContextReplacing<float> (expectedBlock));
                ours.processSamples (actual.getReadPointer (0), actual.getWritePointer (0), (size_t) n);

                ASSERT_TRUE (BitIdentity::sameBits (expectedBlock, juce::dsp::AudioBlock<float> (actual), (size_t) n)) << "in the block at sample " << position;
                position += n;
            }
        }
    }
}

// Every instruction set the engine may pick sums the segments to the same bits.
TEST (PartitionedConvolution, ScalarSumsMatchTheFramework) { expectSameBitsWith (SimdLevel::Set::scalar); }
TEST (PartitionedConvolution, Sse2SumsMatchTheFramework) { expectSameBitsWith (SimdLevel::Set::sse2); }
TEST (PartitionedConvolution, AvxSumsMatchTheFramework) { expectSameBitsWith (SimdLevel::Set::avx); }
TEST (PartitionedConvolution, Avx512SumsMatchTheFramework) { expectSameBitsWith (SimdLevel::Set::avx512); }
TEST (PartitionedConvolution, NeonSumsMatchTheFramework) { expectSameBitsWith (SimdLevel::Set::neon); }

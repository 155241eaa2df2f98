#include "BitIdentity.h"
#include "reference/FrameworkFlush.h"

#include "engine/dsp/ToneFilter.h"

namespace
{
    // A shelf, a peak and two high shelves like the tone stack's, at random settings.
    std::array<juce::IIRCoefficients, 4> randomBands (double rate, juce::Random& random)
    {
        const auto gain = [&random] { return std::pow (10.0f, random.nextFloat() * 2.0f - 1.0f); };
        return { juce::IIRCoefficients::makeLowShelf (rate, 100.0 + 100.0 * random.nextDouble(), 0.707, gain()),
                 juce::IIRCoefficients::makePeakFilter (rate, 400.0 + 400.0 * random.nextDouble(), 0.5, gain()),
                 juce::IIRCoefficients::makeHighShelf (rate, 2000.0 + 500.0 * random.nextDouble(), 0.6, gain()),
                 juce::IIRCoefficients::makeHighShelf (rate, 5000.0, 0.6, gain()) };
    }
}

// Four filters in a cascade against four framework IIRFilters in turn, for one channel and for
// two with cascades of their own (which run side by side), with new coefficients for each
// channel before every block as the engine gives them, blocks of 1 to 2048, with every
// instruction set: the same bits.
// Before any coefficients arrive, both pass the signal unchanged.
TEST (ToneFilter, CascadeMatchesTheFrameworkFiltersBitForBit)
{
    juce::Random random (6);
    constexpr int maximumBlock = 2048;

    for (const auto set : BitIdentity::simdSets())
    {
        SCOPED_TRACE (BitIdentity::nameOf (set));
        const BitIdentity::ScopedSimdLevel level (set);

        for (const auto numChannels : { 1, 2 })
        {
            for (const auto rate : { 44100.0, 48000.0, 96000.0 })
            {
                SCOPED_TRACE (testing::Message() << rate << " Hz, " << numChannels << " channels");
                std::array<std::array<juce::IIRFilter, 4>, 2> framework;
                std::array<std::array<ToneFilter, 4>, 2> ours;
                const auto cascade = [&ours] (size_t c) { return std::array<ToneFilter*, 4> { &ours[c][0], &ours[c][1], &ours[c][2], &ours[c][3] }; };
                juce::AudioBuffer<float> expected (numChannels, maximumBlock), actual (numChannels, maximumBlock);
                juce::ScopedNoDenormals noDenormals;
                bool withCoefficients = false;

                for (const auto n : BitIdentity::blockSizes (random, 24, maximumBlock))
                {
                    for (size_t c = 0; withCoefficients && c < (size_t) numChannels; ++c)
                    {
                        const auto bands = randomBands (rate, random);
                        for (size_t b = 0; b < bands.size(); ++b)
                        {
                            framework[c][b].setCoefficients (bands[b]);
                            ours[c][b].setCoefficients (bands[b]);
                        }
                    }

                    auto [expectedBlock, actualBlock] = BitIdentity::sameTestSignal (expected, actual, n, random);

                    for (int c = 0; c < numChannels; ++c)
                    {
                        for (auto& filter : framework[(size_t) c])
                        {
                            filter.processSamples (expected.getWritePointer (c), n);
                            FrameworkFlush::afterBlock (filter);
                        }
                    }

                    if (numChannels == 1)
                        ToneFilter::processCascade (cascade (0), actual.getWritePointer (0), n);
                    else
                        ToneFilter::processCascades (cascade (0), cascade (1), actual.getWritePointer (0), actual.getWritePointer (1), n);

                    ASSERT_TRUE (BitIdentity::sameBits (expectedBlock, actualBlock, (size_t) n)) << "block of " << n;
                    withCoefficients = true;
                }
            }
        }
    }
}

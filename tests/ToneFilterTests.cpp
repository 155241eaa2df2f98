#include "BitIdentity.h"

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

// Four filters in a cascade against four framework IIRFilters in turn, with new coefficients
// before every block as the engine gives them, blocks of 1 to 2048: the same bits. Before any
// coefficients arrive, both pass the signal unchanged.
TEST (ToneFilter, CascadeMatchesTheFrameworkFiltersBitForBit)
{
    juce::Random random (6);
    constexpr int maximumBlock = 2048;

    for (const auto rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (testing::Message() << rate << " Hz");
        std::array<juce::IIRFilter, 4> framework;
        std::array<ToneFilter, 4> ours;
        const std::array<ToneFilter*, 4> cascade { &ours[0], &ours[1], &ours[2], &ours[3] };
        juce::AudioBuffer<float> expected (1, maximumBlock), actual (1, maximumBlock);
        juce::ScopedNoDenormals noDenormals;
        bool withCoefficients = false;

        for (const auto n : BitIdentity::blockSizes (random, 24, maximumBlock))
        {
            if (withCoefficients)
            {
                const auto bands = randomBands (rate, random);
                for (size_t b = 0; b < bands.size(); ++b)
                {
                    framework[b].setCoefficients (bands[b]);
                    ours[b].setCoefficients (bands[b]);
                }
            }

            auto [expectedBlock, actualBlock] = BitIdentity::sameTestSignal (expected, actual, n, random);

            for (auto& filter : framework)
                filter.processSamples (expected.getWritePointer (0), n);
            ToneFilter::processCascade (cascade, actual.getWritePointer (0), n);

            ASSERT_TRUE (BitIdentity::sameBits (expectedBlock, actualBlock, (size_t) n)) << "block of " << n;
            withCoefficients = true;
        }
    }
}

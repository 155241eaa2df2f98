#include "engine/dsp/MixedRadixFft.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace
{
    enum class Values
    {
        audio,
        huge,
        special
    };

    // Audio-like noise at levels from tiny to loud; near the top of the range, where products
    // overflow and the complex multiplication's own handling of infinities takes over; or with
    // infinities, NaNs and zeros of both signs strewn in.
    float nextValue (juce::Random& random, Values values)
    {
        const auto noise = random.nextFloat() * 2.0f - 1.0f;

        switch (values)
        {
            case Values::audio:
                return noise * std::pow (10.0f, random.nextFloat() * 8.0f - 6.0f);
            case Values::huge:
                return noise * 3.0e38f;
            case Values::special:
            {
                const float specials[] = { std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(), 0.0f, -0.0f };
                return random.nextInt (8) == 0 ? specials[random.nextInt (5)] : noise;
            }
        }

        return noise;
    }

    // A NaN's sign and payload follow which operand the compiler happened to put first.
    testing::AssertionResult sameBits (const std::vector<float>& expected, const std::vector<float>& actual)
    {
        for (size_t i = 0; i < expected.size(); ++i)
            if (std::memcmp (&expected[i], &actual[i], sizeof (float)) != 0 && ! (std::isnan (expected[i]) && std::isnan (actual[i])))
                return testing::AssertionFailure() << "float " << i << ": expected " << expected[i] << ", found " << actual[i];

        return testing::AssertionSuccess();
    }
}

// Every order the convolution uses and beyond, forward and inverse, on random data of three
// kinds: the same bits as the framework's FFT, which on this platform is its fallback engine.
TEST (MixedRadixFft, MatchesTheFrameworkFftBitForBit)
{
    juce::Random random (23);

    for (int order = 2; order <= 13; ++order)
    {
        const juce::dsp::FFT framework (order);
        MixedRadixFft ours (order);
        const auto size = (size_t) 1 << order;

        for (const auto values : { Values::audio, Values::huge, Values::special })
        {
            for (const auto inverse : { false, true })
            {
                SCOPED_TRACE (testing::Message() << "order " << order << (inverse ? ", inverse" : ", forward") << ", values of kind " << (int) values);

                for (int trial = 0; trial < 3; ++trial)
                {
                    std::vector<float> expected (2 * size);

                    for (auto& x : expected)
                        x = nextValue (random, values);

                    auto actual = expected;

                    if (inverse)
                    {
                        framework.performRealOnlyInverseTransform (expected.data());
                        ours.performRealOnlyInverseTransform (actual.data());
                    }
                    else
                    {
                        framework.performRealOnlyForwardTransform (expected.data());
                        ours.performRealOnlyForwardTransform (actual.data());
                    }

                    ASSERT_TRUE (sameBits (expected, actual));
                }
            }
        }
    }
}

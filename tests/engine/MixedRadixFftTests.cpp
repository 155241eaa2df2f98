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
    testing::AssertionResult sameBits (const float* expected, const float* actual, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            if (std::memcmp (expected + i, actual + i, sizeof (float)) != 0 && ! (std::isnan (expected[i]) && std::isnan (actual[i])))
                return testing::AssertionFailure() << "float " << i << ": expected " << expected[i] << ", found " << actual[i];

        return testing::AssertionSuccess();
    }

    // What the framework's convolution keeps of a forward transform's interleaved output.
    std::vector<float> packAsTheFrameworkDoes (const std::vector<float>& transformed, size_t size)
    {
        const auto half = size / 2;
        std::vector<float> packed (size + 1);

        for (size_t i = 0; i < half; ++i)
            packed[i] = transformed[2 * i];

        for (size_t i = 1; i < half; ++i)
            packed[half + i] = -transformed[2 * (size - i) + 1];

        packed[size] = transformed[size];
        return packed;
    }

    // How the framework's convolution unpacks a spectrum in its buffer before the inverse.
    void unpackAsTheFrameworkDoes (std::vector<float>& samples, size_t size)
    {
        const auto half = size / 2;

        for (size_t i = 1; i < half; ++i)
        {
            samples[(size - i) << 1] = samples[i];
            samples[((size - i) << 1) + 1] = -samples[half + i];
        }

        samples[1] = 0.0f;

        for (size_t i = 1; i < half; ++i)
        {
            samples[i << 1] = samples[(size - i) << 1];
            samples[(i << 1) + 1] = -samples[((size - i) << 1) + 1];
        }
    }
}

// Every order the convolution uses and beyond, forward and inverse, on random data of three
// kinds: the same bits as the framework's FFT (on this platform its fallback engine) with the
// framework convolution's packing around it.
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
            SCOPED_TRACE (testing::Message() << "order " << order << ", values of kind " << (int) values);

            for (int trial = 0; trial < 3; ++trial)
            {
                std::vector<float> buffer (2 * size), actual (size + 1);

                for (auto& x : buffer)
                    x = nextValue (random, values);

                ours.forwardPacked (buffer.data(), actual.data());
                framework.performRealOnlyForwardTransform (buffer.data());
                ASSERT_TRUE (sameBits (packAsTheFrameworkDoes (buffer, size).data(), actual.data(), size + 1)) << "forward";

                // The framework's buffer holds the packed spectrum and, after it, the middle
                // bin's imaginary part left by the transform before.
                for (auto& x : buffer)
                    x = nextValue (random, values);

                const std::vector<float> packed (buffer.begin(), buffer.begin() + (std::ptrdiff_t) size + 1);
                const auto middleImaginary = buffer[size + 1];
                const auto returned = ours.inversePacked (packed.data(), middleImaginary, actual.data());
                unpackAsTheFrameworkDoes (buffer, size);
                framework.performRealOnlyInverseTransform (buffer.data());
                ASSERT_TRUE (sameBits (buffer.data(), actual.data(), size)) << "inverse";
                ASSERT_TRUE (sameBits (&buffer[size + 1], &returned, 1)) << "imaginary part left in the middle bin";
            }
        }
    }
}

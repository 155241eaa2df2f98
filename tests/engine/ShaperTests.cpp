#include "BitIdentity.h"
#include "reference/ReferenceShapers.h"

#include "engine/dsp/native/Shapers.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace
{
    using RunFunction = void (*) (float*, size_t);

    float shapeOne (RunFunction shaper, float x)
    {
        shaper (&x, 1);
        return x;
    }
}

TEST (Shapers, MatchTheirTableOfValues)
{
    struct Row
    {
        float x, biased, exponential, asymmetric;
    };

    const Row table[] = {
        { -20.0f, 1.0f, -1.0f, -1.1f },
        { -10.0f, 0.0f, -1.0f, -1.1f },
        { -5.0f, -0.986614f, -0.999955f, -1.1f },
        { -2.0f, -0.921669f, -0.981684f, -1.09926f },
        { -1.0f, -0.716298f, -0.864665f, -1.06043f },
        { -0.5f, -0.44223f, -0.632121f, -0.837754f },
        { -0.1f, -0.0986778f, -0.181269f, -0.217113f },
        { 0.0f, 0.0f, 0.0f, 0.0f },
        { 0.1f, 0.100658f, 0.181269f, 0.244919f },
        { 0.5f, 0.48155f, 0.632121f, 0.848284f },
        { 1.0f, 0.800499f, 0.864665f, 0.986614f },
        { 2.0f, 0.983675f, 0.981684f, 0.999909f },
        { 5.0f, 0.999999f, 0.999955f, 1.0f },
    };

    // The table's inputs as one run, so that every value takes its place in a chunk of four.
    std::vector<float> biased, exponential, asymmetric;
    for (const auto& row : table)
        biased.push_back (row.x);
    exponential = asymmetric = biased;
    Shapers::biasedTanh (biased.data(), biased.size());
    Shapers::exponentialSoftClip (exponential.data(), exponential.size());
    Shapers::asymmetricTanh (asymmetric.data(), asymmetric.size());

    // Six significant digits, as the table is rounded.
    const auto near = [] (float actual, float expected) {
        return std::abs (actual - expected) <= 5.0e-6f * std::max (1.0f, std::abs (expected));
    };

    for (size_t i = 0; i < std::size (table); ++i)
    {
        SCOPED_TRACE (table[i].x);
        EXPECT_PRED2 (near, biased[i], table[i].biased);
        EXPECT_PRED2 (near, exponential[i], table[i].exponential);
        EXPECT_PRED2 (near, asymmetric[i], table[i].asymmetric);
    }
}

TEST (Shapers, KeepSilenceExactAndReachTheirLimits)
{
    for (auto* shaper : { Shapers::biasedTanh, Shapers::exponentialSoftClip, Shapers::asymmetricTanh })
        EXPECT_EQ (shapeOne (shaper, 0.0f), 0.0f);

    // The soft clipper reaches full scale exactly only beyond about 8.66.
    EXPECT_EQ (shapeOne (Shapers::exponentialSoftClip, 9.0f), 1.0f);
    EXPECT_EQ (shapeOne (Shapers::exponentialSoftClip, -9.0f), -1.0f);
    EXPECT_LT (shapeOne (Shapers::exponentialSoftClip, 8.0f), 1.0f);
    EXPECT_GT (shapeOne (Shapers::exponentialSoftClip, -8.0f), -1.0f);

    // Heavily driven negative half-waves fold back towards +1.
    EXPECT_NEAR (shapeOne (Shapers::biasedTanh, -1000.0f), 1.0f, 1.0e-6f);
    EXPECT_NEAR (shapeOne (Shapers::asymmetricTanh, 1000.0f), 1.0f, 1.0e-6f);
    EXPECT_NEAR (shapeOne (Shapers::asymmetricTanh, -1000.0f), -1.1f, 1.0e-6f);
}

namespace
{
    struct ShaperPair
    {
        const char* name;
        RunFunction shaper;
        float (*reference) (float);
    };

    const ShaperPair shaperPairs[] = {
        { "biasedTanh", Shapers::biasedTanh, ReferenceShapers::biasedTanh },
        { "exponentialSoftClip", Shapers::exponentialSoftClip, ReferenceShapers::exponentialSoftClip },
        { "asymmetricTanh", Shapers::asymmetricTanh, ReferenceShapers::asymmetricTanh },
    };

    // How the shapers can run on this machine: each instruction set they can use, with denormals
    // flushed, as the engine runs, and not.
    struct Mode
    {
        SimdLevel::Set instructionSet;
        bool flushDenormals;
    };

    std::vector<Mode> modes()
    {
        std::vector<Mode> result;
        for (const auto set : BitIdentity::simdSets())
            for (const auto flush : { false, true })
                result.push_back ({ set, flush });
        return result;
    }

    // Compares the bits of each run function with the library or the plain formula for the inputs
    // whose bit patterns run from first to last in the given step, passed in runs of 1 to 67
    // samples so that every position in a chunk and every padding occurs. Returns the number of
    // mismatches, printing a few.
    std::uint64_t countMismatches (std::uint64_t first, std::uint64_t last, std::uint64_t step, Mode mode)
    {
        std::optional<juce::ScopedNoDenormals> noDenormals;
        if (mode.flushDenormals)
            noDenormals.emplace();

        const BitIdentity::ScopedSimdLevel level (mode.instructionSet);

        std::uint64_t mismatches = 0;
        std::vector<float> inputs, outputs;
        size_t runLength = 1;

        for (auto bits = first; bits <= last;)
        {
            inputs.clear();
            for (; bits <= last && inputs.size() < runLength; bits += step)
            {
                const auto pattern = (std::uint32_t) bits;
                float x;
                std::memcpy (&x, &pattern, sizeof (x));
                inputs.push_back (x);
            }

            runLength = runLength % 67 + 1;

            for (const auto& pair : shaperPairs)
            {
                outputs = inputs;
                pair.shaper (outputs.data(), outputs.size());

                for (size_t i = 0; i < inputs.size(); ++i)
                {
                    const auto expected = pair.reference (inputs[i]);

                    if (std::memcmp (&outputs[i], &expected, sizeof (float)) != 0 && mismatches++ < 5)
                        ADD_FAILURE() << pair.name << " (" << inputs[i] << "): " << outputs[i] << " instead of " << expected
                                      << " with " << BitIdentity::nameOf (mode.instructionSet)
                                      << (mode.flushDenormals ? ", denormals flushed" : "");
                }
            }
        }

        return mismatches;
    }

    // Where the shortcuts begin (tanh's argument at +-1 and +-10, expf's at -18, and the inputs
    // of each shaper that reach them), where expf's results turn from normal to denormal, and
    // where expm1f changes its reduction: ln 2 / 2, 1.5 ln 2, 27 ln 2, the overflow and 2^-25.
    const float edges[] = { 1.0f, -1.0f, 10.0f, -10.0f, 80.0f, -80.0f, 6.18034f, -16.18034f, 9.0f, -9.0f, 4.0f, -5.0f, 0.0f, 0x1.62e43p-2f, 0x1.0a2b24p+0f, 0x1.2b7088p+4f, 0x1.62e43p+6f, 0x1p-25f };
}

// A dense sample of all 2^32 inputs (every 4099th bit pattern) plus every input within 10^5
// steps of each edge: the same bits as the library and the plain formulas.
TEST (Shapers, MatchTheLibraryAndThePlainFormulasBitForBit)
{
    for (const auto mode : modes())
    {
        EXPECT_EQ (countMismatches (0, 0xffffffffu, 4099, mode), 0u);

        for (const auto edge : edges)
        {
            for (const auto sign : { 0u, 0x80000000u })
            {
                std::uint32_t bits;
                std::memcpy (&bits, &edge, sizeof (bits));
                bits ^= sign;
                EXPECT_EQ (countMismatches (bits < 100000u ? 0 : bits - 100000u, bits + 100000u, 1, mode), 0u) << "around " << edge;
            }
        }
    }
}

// Every one of the 2^32 inputs, in every mode; minutes of work, so it runs only under the label
// "exhaustive".
TEST (ShapersExhaustive, MatchTheLibraryAndThePlainFormulasForEveryInput)
{
    for (const auto mode : modes())
        EXPECT_EQ (countMismatches (0, 0xffffffffu, 1, mode), 0u);
}

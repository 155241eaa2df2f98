#include "engine/Shapers.h"
#include "reference/ReferenceShapers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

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

    // Six significant digits, as the table is rounded.
    const auto near = [] (float actual, float expected) {
        return std::abs (actual - expected) <= 5.0e-6f * std::max (1.0f, std::abs (expected));
    };

    for (const auto& row : table)
    {
        SCOPED_TRACE (row.x);
        EXPECT_PRED2 (near, biasedTanhShaper (row.x), row.biased);
        EXPECT_PRED2 (near, exponentialSoftClipper (row.x), row.exponential);
        EXPECT_PRED2 (near, asymmetricTanhShaper (row.x), row.asymmetric);
    }
}

TEST (Shapers, KeepSilenceExactAndReachTheirLimits)
{
    for (auto* shaper : { biasedTanhShaper, exponentialSoftClipper, asymmetricTanhShaper })
        EXPECT_EQ (shaper (0.0f), 0.0f);

    // The soft clipper reaches full scale exactly only beyond about 8.66.
    EXPECT_EQ (exponentialSoftClipper (9.0f), 1.0f);
    EXPECT_EQ (exponentialSoftClipper (-9.0f), -1.0f);
    EXPECT_LT (exponentialSoftClipper (8.0f), 1.0f);
    EXPECT_GT (exponentialSoftClipper (-8.0f), -1.0f);

    // Heavily driven negative half-waves fold back towards +1.
    EXPECT_NEAR (biasedTanhShaper (-1000.0f), 1.0f, 1.0e-6f);
    EXPECT_NEAR (asymmetricTanhShaper (1000.0f), 1.0f, 1.0e-6f);
    EXPECT_NEAR (asymmetricTanhShaper (-1000.0f), -1.1f, 1.0e-6f);
}

namespace
{
    struct ShaperPair
    {
        const char* name;
        float (*shaper) (float);
        float (*reference) (float);
    };

    const ShaperPair shaperPairs[] = {
        { "biasedTanhShaper", biasedTanhShaper, ReferenceShapers::biasedTanh },
        { "exponentialSoftClipper", exponentialSoftClipper, ReferenceShapers::exponentialSoftClip },
        { "asymmetricTanhShaper", asymmetricTanhShaper, ReferenceShapers::asymmetricTanh },
    };

    // Compares the bits of each shaper with its plain form for the inputs whose bit patterns run
    // from first to last in the given step; returns the number of mismatches, printing a few.
    std::uint64_t countMismatches (std::uint64_t first, std::uint64_t last, std::uint64_t step)
    {
        std::uint64_t mismatches = 0;

        for (auto bits = first; bits <= last; bits += step)
        {
            float x;
            const auto pattern = (std::uint32_t) bits;
            std::memcpy (&x, &pattern, sizeof (x));

            for (const auto& pair : shaperPairs)
            {
                const auto actual = pair.shaper (x);
                const auto expected = pair.reference (x);

                if (std::memcmp (&actual, &expected, sizeof (float)) != 0 && mismatches++ < 5)
                    ADD_FAILURE() << pair.name << " (" << x << "): " << actual << " instead of " << expected;
            }
        }

        return mismatches;
    }

    // The inputs where a shortcut begins: tanh's argument reaching +-10 and expf's -18.
    const float shortcutEdges[] = { 6.18034f, -16.18034f, 9.0f, -9.0f, 4.0f, -5.0f };
}

// A dense sample of all 2^32 inputs (every 4099th bit pattern) plus every input within 10^5
// steps of each place where a shortcut begins: the same bits as the plain formulas.
TEST (Shapers, MatchThePlainFormulasBitForBit)
{
    EXPECT_EQ (countMismatches (0, 0xffffffffu, 4099), 0u);

    for (const auto edge : shortcutEdges)
    {
        std::uint32_t bits;
        std::memcpy (&bits, &edge, sizeof (bits));
        EXPECT_EQ (countMismatches (bits - 100000u, bits + 100000u, 1), 0u) << "around " << edge;
    }
}

// Every one of the 2^32 inputs; minutes of work, so it runs only under the label "exhaustive".
TEST (ShapersExhaustive, MatchThePlainFormulasForEveryInput)
{
    EXPECT_EQ (countMismatches (0, 0xffffffffu, 1), 0u);
}

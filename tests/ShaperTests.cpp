#include "engine/Shapers.h"

#include <gtest/gtest.h>

#include <cmath>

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

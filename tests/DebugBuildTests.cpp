#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstdlib>

// Built into the sanitizer builds only, which are the debug builds: there the framework's
// assertions and leak detector must be live and report what they find, which fails the test.
namespace
{
    struct LeakedOnPurpose
    {
        JUCE_LEAK_DETECTOR (LeakedOnPurpose)
    };

    void failAnAssertion()
    {
        const volatile bool holds = false;
        jassert (holds);
    }
} // namespace

TEST (DebugBuild, AFailedAssertionIsReported)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            failAnAssertion();
            std::exit (0);
        },
        testing::ExitedWithCode (0),
        "JUCE Assertion failure in DebugBuildTests\\.cpp");
}

TEST (DebugBuild, AnObjectLeakedAtExitIsReported)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            new LeakedOnPurpose();
            std::exit (0);
        },
        testing::ExitedWithCode (0),
        "Leaked objects detected: 1 instance\\(s\\) of class LeakedOnPurpose");
}

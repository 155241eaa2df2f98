#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

    // Processors, editors and images need the framework's message manager and font system.
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

    // The panel is painted into images, which needs no X server (the app tests give the app they
    // start a display of its own). Without a display named, the framework connects to ":0.0",
    // which may be the virtual display of an app test running alongside: when that test stops
    // it, the connection's loss ends this whole process.
    ::setenv ("DISPLAY", ":none", 1);

    // Processors, editors and images need the framework's message manager and font system.
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}

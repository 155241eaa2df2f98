// The plug-in host tests run on an X display of their own (the editors need one) and with an
// empty home folder, so that plug-ins installed and presets saved by the user never stand in for
// the fresh ones.

#include "host/PluginHosting.h"
#include "tests/VirtualDisplay.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

namespace
{
    // Like a DAW, the host keeps going when a request fails: on a bare X server without a window
    // manager some of the framework's window properties name atoms that do not exist.
    int ignoreXError (Display*, XErrorEvent*) { return 0; }
}

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

    // Listing the tests needs neither a display nor the plug-ins.
    if (testing::GTEST_FLAG (list_tests))
        return RUN_ALL_TESTS();

    KestrunTest::VirtualDisplay display;
    if (! display.started)
    {
        std::fprintf (stderr, "Xvfb did not start\n");
        return 1;
    }

    const auto home = juce::File::createTempFile ("kestrun-host-home");
    home.createDirectory();
    setenv ("DISPLAY", display.name.toRawUTF8(), 1);
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    // User presets, too, are looked for in that home only.
    unsetenv ("XDG_DATA_HOME");

    // As in a DAW, the plug-ins' own copy of the framework shares the X library with the host's.
    XInitThreads();
    XSetErrorHandler (ignoreXError);

    int result = 1;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        PluginHosting hosting;
        result = RUN_ALL_TESTS();
    }

    home.deleteRecursively();
    return result;
}

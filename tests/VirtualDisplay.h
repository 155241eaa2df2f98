#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <functional>
#include <thread>

namespace KestrunTest
{
    inline juce::String run (const juce::StringArray& command)
    {
        juce::ChildProcess process;
        if (! process.start (command))
            return {};
        return process.readAllProcessOutput();
    }

    inline bool waitFor (const std::function<bool()>& condition, int milliseconds = 20000)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() > deadline)
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
        }
        return true;
    }

    /** An X server of the test's own, so that screen size and window placement are known. */
    struct VirtualDisplay
    {
        explicit VirtualDisplay (int width = 1920, int height = 1080)
        {
            // A missing Xvfb fails at once; a number taken meanwhile by another server is skipped.
            const auto first = 40 + juce::Random::getSystemRandom().nextInt (200);
            for (int number = first; ! started && number < first + 20; ++number)
            {
                if (juce::File ("/tmp/.X11-unix/X" + juce::String (number)).exists() || juce::File ("/tmp/.X" + juce::String (number) + "-lock").exists())
                    continue;

                name = ":" + juce::String (number);
                if (! server.start (juce::StringArray { "Xvfb", name, "-screen", "0", juce::String (width) + "x" + juce::String (height) + "x24", "-nolisten", "tcp" }, 0))
                    return;

                started = waitFor ([&] { return juce::File ("/tmp/.X11-unix/X" + juce::String (number)).exists(); },
                                   5000);
                if (! started)
                    server.kill();
            }
        }

        ~VirtualDisplay() { server.kill(); }

        juce::String xdotool (const juce::StringArray& arguments) const
        {
            juce::StringArray command { "env", "DISPLAY=" + name, "xdotool" };
            command.addArray (arguments);
            return run (command).trim();
        }

        juce::ChildProcess server;
        juce::String name;
        bool started = false;
    };
}

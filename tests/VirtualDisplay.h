#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <csignal>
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
            // Xvfb picks a free display number itself, taking over the locks of servers that
            // died, and writes the number to its output once it accepts connections. A missing
            // Xvfb fails at once.
            if (! server.start (juce::StringArray { "Xvfb", "-displayfd", "1", "-screen", "0", juce::String (width) + "x" + juce::String (height) + "x24", "-nolisten", "tcp" },
                                juce::ChildProcess::wantStdOut))
                return;

            char text[32] = {};
            const auto length = server.readProcessOutput (text, (int) sizeof (text) - 1);
            const auto number = juce::String (text, (size_t) juce::jmax (0, length)).trim();

            started = number.isNotEmpty() && number.containsOnly ("0123456789");
            if (started)
                name = ":" + number;
        }

        // Terminated rather than killed, so that the server removes its lock and socket files.
        ~VirtualDisplay()
        {
            const auto pid = started ? juce::File ("/tmp/.X" + name.substring (1) + "-lock").loadFileAsString().trim().getIntValue() : 0;

            if (pid > 0)
                ::kill ((pid_t) pid, SIGTERM);

            if (! server.waitForProcessToFinish (5000))
                server.kill();
        }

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

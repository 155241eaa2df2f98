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
            // Xvfb picks a free display number itself and writes it once it accepts connections;
            // the shell first writes its own process number, which Xvfb takes over. A missing
            // Xvfb fails at once.
            const auto size = juce::String (width) + "x" + juce::String (height) + "x24";
            if (! server.start (juce::StringArray { "sh", "-c", "echo $$; exec Xvfb -displayfd 1 -screen 0 " + size + " -nolisten tcp" },
                                juce::ChildProcess::wantStdOut))
                return;

            pid = readLine().getIntValue();
            const auto number = readLine();
            started = pid > 0 && number.isNotEmpty() && number.containsOnly ("0123456789");
            if (started)
                name = ":" + number;
        }

        // Terminated rather than killed, so that the server cleans up after itself.
        ~VirtualDisplay()
        {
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
        int pid = 0;
        bool started = false;

    private:
        // Byte by byte: a larger read would wait for more than the server ever writes.
        juce::String readLine()
        {
            juce::String line;
            for (char c = 0; line.length() < 16 && server.readProcessOutput (&c, 1) == 1 && c != '\n';)
                line += juce::String::charToString ((juce::juce_wchar) (unsigned char) c);
            return line;
        }
    };
}

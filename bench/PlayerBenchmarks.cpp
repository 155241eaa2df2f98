// What a player runs, beside Guitarix's stereo amplifier measured in the same run and on the
// same signal: the LV2 bundle the build makes, hosted with lilv by the very code that hosts
// Guitarix; the VST3 bundle hosted by the framework as a DAW hosts it, in a process of its own
// (the framework's hosting is built into another library than the engine); and kestrun-render
// on a two-minute take, as a whole process from start to exit.

#include "PlayerBenchmarks.h"

#include "BenchmarkSupport.h"
#include "TestFixtures.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>

#include <sys/resource.h>
#include <sys/wait.h>

namespace
{
    using namespace Benchmark;

    constexpr double rate = 48000.0;
    constexpr int blockSize = 128, numChannels = 2;
    constexpr double takeSeconds = 120.0;

    /** One run of Kestrun's side: seconds of audio per second of CPU, or 0 with the reason. */
    using Run = std::function<double (juce::String& problem)>;

    void printHeading (const char* what, const char* how)
    {
        std::printf ("\n%s.\nBeside Guitarix's gx_amp_stereo (its LV2 hosted with lilv, the CPU time of its run calls) on the same\n"
                     "signal: 48 kHz stereo, 128-sample blocks, default settings. %s. The medians of %d runs of\n"
                     "each, in turns; the ratio is the median of the runs' ratios, beside the lowest and the highest:\n\n",
                     what,
                     how,
                     3 * runsPerFigure);
        std::printf ("| Kestrun | real-time factor | Guitarix | ratio | ratios |\n|---|---|---|---|---|\n");
    }

    // Kestrun's side and Guitarix's in turns, so that a change in the machine's speed hits both.
    void printBesideGuitarix (const char* what, const Run& kestrun)
    {
        std::vector<double> ours, guitarix, ratios;

        for (int turn = 0; turn < 3 * runsPerFigure; ++turn)
        {
            juce::String problem;
            guitarix.push_back (lv2RealTimeFactorOfOneRun (guitarixUri, {}, rate, blockSize, numChannels, problem));

            if (guitarix.back() <= 0.0)
            {
                std::printf ("Guitarix's gx_amp_stereo not measured: %s (Debian's guitarix-lv2 provides it).\n", problem.toRawUTF8());
                return;
            }

            ours.push_back (kestrun (problem));

            if (ours.back() <= 0.0)
            {
                std::printf ("%s not measured: %s\n", what, problem.toRawUTF8());
                return;
            }

            ratios.push_back (ours.back() / guitarix.back());
            std::fflush (stdout);
        }

        const auto [lowest, highest] = std::minmax_element (ratios.begin(), ratios.end());
        std::printf ("| %s | %.1fx | %.1fx | %.2f | %.2f to %.2f |\n", what, median (ours), median (guitarix), median (ratios), *lowest, *highest);
    }

    /** A folder of temporary files, deleted with this object. */
    struct TemporaryFolder
    {
        TemporaryFolder() { folder.createDirectory(); }
        ~TemporaryFolder() { folder.deleteRecursively(); }

        const juce::File folder = juce::File::createTempFile ("kestrun-benchmark");
    };

    struct ProcessTimes
    {
        int exitCode = -1;
        double cpuSeconds = 0.0, wallSeconds = 0.0;
    };

    // Runs a program to its end with its output thrown away; its CPU time, user and system, is
    // the kernel's own account of the finished process.
    std::optional<ProcessTimes> runProcess (const juce::StringArray& arguments)
    {
        const auto started = std::chrono::steady_clock::now();
        const auto pid = AmpTest::startQuietly (arguments);

        if (pid < 0)
            return std::nullopt;

        int status = 0;
        rusage usage {};

        while (wait4 (pid, &status, 0, &usage) < 0)
            if (errno != EINTR)
                return std::nullopt;

        const auto seconds = [] (const timeval& t) { return (double) t.tv_sec + (double) t.tv_usec * 1.0e-6; };
        return ProcessTimes { WIFEXITED (status) ? WEXITSTATUS (status) : -1,
                              seconds (usage.ru_utime) + seconds (usage.ru_stime),
                              std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count() };
    }

    // One run of the build's LV2 bundle, by the code that runs Guitarix's.
    double kestrunLv2RealTimeFactorOfOneRun (juce::String& problem)
    {
#ifdef KESTRUN_LV2_BUNDLE
        return lv2RealTimeFactorOfOneRun (KESTRUN_LV2_URI, juce::File (KESTRUN_LV2_BUNDLE), rate, blockSize, numChannels, problem);
#else
        problem = "this build makes no LV2 bundle (sanitizer builds leave it out)";
        return 0.0;
#endif
    }

    // One run of kestrun-plugin-speed, which hosts the VST3 in a process of its own.
    double vst3RealTimeFactorOfOneRun (const juce::File& input, juce::String& problem)
    {
#ifdef KESTRUN_PLUGIN_SPEED_PATH
        juce::ChildProcess speed;
        const juce::StringArray command { KESTRUN_PLUGIN_SPEED_PATH, input.getFullPathName(), juce::String (blockSize), juce::String (audioSecondsPerRun) };

        if (! speed.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        {
            problem = "cannot start " + command[0];
            return 0.0;
        }

        const auto output = speed.readAllProcessOutput().trim();
        const auto measured = speed.getExitCode() == 0 && output.containsOnly ("0123456789.");
        problem = measured ? juce::String() : output;
        return measured ? output.getDoubleValue() : 0.0;
#else
        juce::ignoreUnused (input);
        problem = "this build has no plug-in hosting (sanitizer builds leave it out)";
        return 0.0;
#endif
    }
}

void PlayerBenchmarks::printLv2()
{
    printHeading ("The LV2 bundle the build makes, hosted with lilv by the same code", "Kestrun: the CPU time of its run calls");
    printBesideGuitarix ("LV2 (lilv)", kestrunLv2RealTimeFactorOfOneRun);
}

void PlayerBenchmarks::printVst3()
{
    printHeading ("The VST3 bundle the build makes, hosted by the framework as a DAW hosts it", "Kestrun: the CPU time of its processBlock calls");

    // The signal reaches the other process as a float file, bit for bit.
    const TemporaryFolder temporary;
    const auto input = AmpTest::writeWav (temporary.folder.getChildFile ("note.wav"), makeInput (rate, numChannels), rate, 32);
    printBesideGuitarix ("VST3 (framework's hosting)", [&] (juce::String& problem) { return vst3RealTimeFactorOfOneRun (input, problem); });
}

void PlayerBenchmarks::printRender()
{
    printHeading ("kestrun-render as a player runs it, with its default 512-sample blocks, on a 120 s stereo 24-bit take",
                  "Kestrun: the CPU time, user and system, of the whole process from start to exit: starting up, reading, rendering and writing");

    const TemporaryFolder temporary;
    const auto note = makeInput (rate, numChannels);
    juce::AudioBuffer<float> take (numChannels, (int) (takeSeconds * rate));

    for (int start = 0; start < take.getNumSamples(); start += note.getNumSamples())
        for (int c = 0; c < numChannels; ++c)
            take.copyFrom (c, start, note, c, 0, juce::jmin (note.getNumSamples(), take.getNumSamples() - start));

    const auto input = AmpTest::writeWav (temporary.folder.getChildFile ("take.wav"), take, rate, 24);
    const auto output = temporary.folder.getChildFile ("rendered.wav");
    std::vector<double> wall;

    printBesideGuitarix ("kestrun-render, whole process", [&] (juce::String& problem) {
        const auto times = runProcess ({ KESTRUN_RENDER_PATH, input.getFullPathName(), output.getFullPathName() });

        if (! times.has_value() || times->exitCode != 0)
        {
            problem = "kestrun-render failed on " + input.getFullPathName();
            return 0.0;
        }

        wall.push_back (takeSeconds / times->wallSeconds);
        return takeSeconds / times->cpuSeconds;
    });

    if (! wall.empty())
        std::printf ("\n(By wall time instead, the disk's sync included: %.1fx, the median of the same runs.)\n", median (wall));
}

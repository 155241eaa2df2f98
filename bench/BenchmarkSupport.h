#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <time.h>
#include <vector>

/** What the benchmark's sections share: the clock, the input, how long a run lasts, and an LV2
    plug-in hosted with lilv, as Guitarix's amplifier and Kestrun's bundle are.
*/
namespace Benchmark
{
    /** The time this thread spent on a core: the figure stays honest while other processes run. */
    inline double threadSeconds() noexcept
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
    }

    inline double median (std::vector<double> values)
    {
        std::sort (values.begin(), values.end());
        return values[values.size() / 2];
    }

    constexpr double audioSecondsPerRun = 6.0;
    constexpr int runsPerFigure = 3;
    constexpr const char* guitarixUri = "http://guitarix.sourceforge.net/plugins/gx_amp_stereo#GUITARIX_ST";

    /** The input: a plucked note repeated every second, so gate and sag keep working. */
    juce::AudioBuffer<float> makeInput (double sampleRate, int numChannels);

    /** Seconds of audio per second of CPU of one run of an LV2 plug-in on a fresh instance at its
        defaults: the host's loop of copying a block of the input in and calling run, timed as a
        whole. Looked for among the installed plug-ins, or in the bundle folder alone when one is
        given; 0 with the reason in problem when it cannot be run.
    */
    double lv2RealTimeFactorOfOneRun (const char* uri, const juce::File& bundle, double rate, int blockSize, int numChannels, juce::String& problem);
}

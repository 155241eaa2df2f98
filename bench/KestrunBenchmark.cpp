// Real-time factor of the amplifier (seconds of audio per second of one core) and where the
// time goes, for the device settings guitarists use.

#include "AmpTestHelpers.h"
#include "ProcessorStageProbe.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <thread>
#include <time.h>

namespace
{
    // The time this thread spent on a core: the figure stays honest while other processes run.
    struct Clock
    {
        using duration = std::chrono::nanoseconds;
        using time_point = std::chrono::time_point<Clock, duration>;

        static time_point now() noexcept
        {
            timespec t {};
            clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
            return time_point (duration ((std::int64_t) t.tv_sec * 1000000000 + t.tv_nsec));
        }
    };

    constexpr double audioSecondsPerRun = 10.0;
    constexpr int runsPerFigure = 3;

    // The input: a plucked note repeated every second, so gate and sag keep working.
    juce::AudioBuffer<float> makeInput (double sampleRate)
    {
        juce::AudioBuffer<float> input (2, (int) sampleRate);
        AmpTest::fillWithNote (input, sampleRate, 0, 0.5f);
        return input;
    }

    void copyInput (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& block, int position)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block.getNumSamples(); ++i)
                block.setSample (c, i, input.getSample (c, (position + i) % input.getNumSamples()));
    }

    struct Setup
    {
        Setup (double rate, int blockSize, const juce::File& impulseResponse)
            : amp (rate, blockSize), input (makeInput (rate))
        {
            if (impulseResponse != juce::File())
            {
                amp.processor.loadImpulseResponse (impulseResponse);
                juce::AudioBuffer<float> block (2, blockSize);
                for (int i = 0; i < 100; ++i)
                {
                    std::this_thread::sleep_for (std::chrono::milliseconds (5));
                    copyInput (input, block, i * blockSize);
                    amp.process (block);
                }
            }
        }

        AmpTest::PreparedAmp amp;
        juce::AudioBuffer<float> input;
    };

    double realTimeFactorOfOneRun (double rate, int blockSize, const juce::File& impulseResponse)
    {
        Setup setup (rate, blockSize, impulseResponse);
        juce::AudioBuffer<float> block (2, blockSize);
        const auto totalSamples = (int) (audioSecondsPerRun * rate);
        std::chrono::duration<double> busy {};

        for (int position = 0; position < totalSamples; position += blockSize)
        {
            copyInput (setup.input, block, position);
            const auto start = Clock::now();
            setup.amp.process (block);
            busy += Clock::now() - start;
        }

        return audioSecondsPerRun / busy.count();
    }

    // The median of a few runs, each on a fresh engine.
    double realTimeFactor (double rate, int blockSize, const juce::File& impulseResponse)
    {
        std::array<double, runsPerFigure> figures {};
        for (auto& figure : figures)
            figure = realTimeFactorOfOneRun (rate, blockSize, impulseResponse);

        std::sort (figures.begin(), figures.end());
        return figures[figures.size() / 2];
    }

    enum Stage
    {
        oversampling,
        driveChain,
        cabinet,
        toneStack,
        rest,
        numStages
    };

    // Runs processBlock's steps one by one and times each.
    std::array<double, numStages> stageShares (double rate, int blockSize)
    {
        Setup setup (rate, blockSize, {});
        ProcessorStageProbe probe (setup.amp.processor);
        juce::AudioBuffer<float> buffer (2, blockSize);
        std::array<std::chrono::duration<double>, numStages> spent {};
        const auto totalSamples = (int) (audioSecondsPerRun * rate);

        for (int position = 0; position < totalSamples; position += blockSize)
        {
            copyInput (setup.input, buffer, position);
            juce::ScopedNoDenormals noDenormals;
            juce::dsp::AudioBlock<float> block (buffer);

            auto mark = Clock::now();
            const auto lap = [&] (Stage stage) {
                const auto now = Clock::now();
                spent[(size_t) stage] += now - mark;
                mark = now;
            };

            probe.update();
            probe.gate (buffer);
            probe.sag (buffer);
            lap (rest);
            auto upBlock = probe.upsample (block);
            lap (oversampling);
            probe.ampChain (upBlock);
            lap (driveChain);
            probe.downsample (block);
            lap (oversampling);
            probe.cabinet (block);
            lap (cabinet);
            probe.toneStack (buffer);
            lap (toneStack);
            probe.trim (buffer);
            probe.master (block);
            probe.publish (buffer);
            lap (rest);
        }

        double total = 0.0;
        for (const auto& s : spent)
            total += s.count();

        std::array<double, numStages> shares {};
        for (size_t i = 0; i < shares.size(); ++i)
            shares[i] = 100.0 * spent[i].count() / total;
        return shares;
    }

    juce::String cpuName()
    {
        for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/cpuinfo").loadFileAsString()))
            if (line.startsWith ("model name"))
                return line.fromFirstOccurrenceOf (":", false, false).trim();
        return juce::SystemStats::getCpuModel();
    }
}

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;

    std::printf ("Machine: %s, %d cores; %s\n", cpuName().toRawUTF8(), juce::SystemStats::getNumCpus(), juce::SystemStats::getOperatingSystemName().toRawUTF8());
    std::printf ("Stereo, a plucked note; each figure the median of %d runs of %.0f s of audio.\n", runsPerFigure, audioSecondsPerRun);
    std::printf ("Real-time factor = seconds of audio per second of one core.\n\n");

    const double rates[] = { 44100.0, 48000.0, 96000.0 };
    const int blockSizes[] = { 64, 128, 256, 512 };

    std::printf ("| cabinet | rate | 64 | 128 | 256 | 512 |\n|---|---|---|---|---|---|\n");
    for (const bool withImpulseResponse : { false, true })
    {
        for (const auto rate : rates)
        {
            const auto ir = withImpulseResponse ? AmpTest::writeWav (juce::File::createTempFile (".wav"), AmpTest::decayingNoise ((int) rate, (float) rate * 0.2f, 11), rate)
                                                : juce::File();
            std::printf ("| %s | %.1f kHz |", withImpulseResponse ? "1 s stereo IR" : "built-in", rate / 1000.0);

            for (const auto blockSize : blockSizes)
            {
                std::printf (" %.1fx |", realTimeFactor (rate, blockSize, ir));
                std::fflush (stdout);
            }

            std::printf ("\n");
            ir.deleteFile();
        }
    }

    std::printf ("\nShare of the time per stage, built-in cabinet:\n\n");
    std::printf ("| rate | block | oversampling | drive chain | cabinet | tone stack | the rest |\n|---|---|---|---|---|---|---|\n");
    for (const auto rate : rates)
    {
        for (const auto blockSize : { 128, 512 })
        {
            const auto shares = stageShares (rate, blockSize);
            std::printf ("| %.1f kHz | %d | %.1f %% | %.1f %% | %.1f %% | %.1f %% | %.1f %% |\n",
                         rate / 1000.0,
                         blockSize,
                         shares[oversampling],
                         shares[driveChain],
                         shares[cabinet],
                         shares[toneStack],
                         shares[rest]);
        }
    }

    return 0;
}

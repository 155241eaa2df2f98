// How long processBlock takes in a DAW while the user switches sounds: the built VST3 and LV2
// plug-ins, hosted by the framework as a DAW hosts them, play 32-sample blocks at the pace of a
// 48 kHz device while the message thread loads saved states, some naming impulse responses, one
// every 5 to 20 ms. Beside it, the same with parameter changes only.

#include "host/PluginHosting.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace
{
    using Format = PluginHosting::Format;
    using Clock = std::chrono::steady_clock;

    constexpr double rate = 48000.0;
    constexpr int blockSize = 32;
    constexpr int changesPerRun = 300;
    const auto blockDuration = std::chrono::duration<double> (blockSize / rate);

    /** A stereo cabinet-like response: noise dying away, written as a 24-bit WAV file. */
    juce::File writeResponse (const juce::File& file, int length, juce::int64 seed)
    {
        juce::AudioBuffer<float> ir (2, length);
        juce::Random random (seed);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < length; ++i)
                ir.setSample (c, i, (random.nextFloat() - 0.5f) * std::exp (-5.0f * (float) i / (float) length));

        file.deleteFile();
        std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (new juce::FileOutputStream (file), rate, 2, 24, {}, 0));
        writer->writeFromAudioSampleBuffer (ir, 0, length);
        return file;
    }

    /** An engine state: drive at the given value and, unless empty, the response's path. */
    juce::MemoryBlock engineState (float drive, const juce::String& impulseResponse)
    {
        juce::XmlElement root ("Parameters");
        auto* child = root.createNewChildElement ("PARAM");
        child->setAttribute ("id", "drive");
        child->setAttribute ("value", drive);

        if (impulseResponse.isNotEmpty())
            root.setAttribute ("impulseResponse", impulseResponse);

        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (root, block);
        return block;
    }

    /** Plays blocks at a device's pace under the processor's callback lock, as the framework's
        processor player does, and keeps the time of every processBlock call.
    */
    class AudioThread
    {
    public:
        explicit AudioThread (juce::AudioPluginInstance& pluginToPlay)
            : plugin (pluginToPlay)
        {
            durations.reserve (1 << 20);
            thread = std::thread ([this] { run(); });
        }

        ~AudioThread() { stop(); }

        bool realtime = false;

        std::vector<double> stop()
        {
            running = false;
            if (thread.joinable())
                thread.join();
            return durations;
        }

    private:
        void run()
        {
            // A DAW's audio thread runs with real-time priority, so the host's other threads and
            // the plug-in's loaders do not preempt it; without the right to it, say so.
            sched_param parameters {};
            parameters.sched_priority = sched_get_priority_min (SCHED_FIFO) + 10;
            realtime = pthread_setschedparam (pthread_self(), SCHED_FIFO, &parameters) == 0;

            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;
            auto deadline = Clock::now();

            for (int position = 0; running; position += blockSize)
            {
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < blockSize; ++i)
                        buffer.setSample (c, i, 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * (position + i) / rate));

                const auto start = Clock::now();
                {
                    const juce::ScopedLock lock (plugin.getCallbackLock());
                    plugin.processBlock (buffer, midi);
                }
                const auto end = Clock::now();

                if (durations.size() < durations.capacity())
                    durations.push_back (std::chrono::duration<double, std::micro> (end - start).count());

                deadline += std::chrono::duration_cast<Clock::duration> (blockDuration);
                std::this_thread::sleep_until (deadline);
            }
        }

        juce::AudioPluginInstance& plugin;
        std::vector<double> durations;
        std::atomic<bool> running { true };
        std::thread thread;
    };

    void printDistribution (const char* format, const char* run, std::vector<double> durations)
    {
        if (durations.empty())
            return;

        std::sort (durations.begin(), durations.end());
        const auto at = [&] (double share) { return durations[(size_t) (share * (double) (durations.size() - 1))]; };
        const auto halfBlock = 0.5e6 * blockSize / rate;
        const auto over = std::count_if (durations.begin(), durations.end(), [=] (double d) { return d > halfBlock; });

        std::printf ("%-5s %-24s %8zu %7.1f %7.1f %8.1f %8.1f %9.3f %%\n",
                     format,
                     run,
                     durations.size(),
                     at (0.5),
                     at (0.99),
                     at (0.999),
                     durations.back(),
                     100.0 * (double) over / (double) durations.size());
    }

    /** One run: a fresh instance plays while the message thread makes its changes. */
    bool measure (Format format, const char* name, const std::vector<juce::MemoryBlock>& engineStates, bool stateLoads)
    {
        juce::String error;
        auto plugin = PluginHosting::get().load (format, rate, blockSize, error);

        if (plugin == nullptr)
        {
            std::fprintf (stderr, "%s\n", error.toRawUTF8());
            return false;
        }

        plugin->prepareToPlay (rate, blockSize);
        auto* drive = plugin->getParameters()[1];

        // Each host state is made before the clock runs, as a host has its presets ready.
        std::vector<juce::MemoryBlock> hostStates;
        for (const auto& state : engineStates)
            hostStates.push_back (PluginHosting::hostState (format, *plugin, state));

        std::vector<double> restores;
        AudioThread audio (*plugin);
        juce::Random random (5);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);

        for (int change = 0; change < changesPerRun; ++change)
        {
            if (stateLoads && change % 4 != 3)
            {
                const auto& state = hostStates[(size_t) change % hostStates.size()];
                const auto start = Clock::now();
                plugin->setStateInformation (state.getData(), (int) state.getSize());
                restores.push_back (std::chrono::duration<double, std::micro> (Clock::now() - start).count());
            }
            else
            {
                drive->setValueNotifyingHost (random.nextFloat());
            }

            juce::MessageManager::getInstance()->runDispatchLoopUntil (5 + random.nextInt (16));
        }

        const auto* formatName = format == Format::vst3 ? "VST3" : "LV2";
        printDistribution (formatName, name, audio.stop());

        if (! audio.realtime)
            std::printf ("      (the audio thread could not get real-time priority)\n");

        // The LV2 host holds the callback lock while the plug-in restores, so audio waits that long.
        if (! restores.empty())
            printDistribution (formatName, "  (setStateInformation)", restores);
        plugin->releaseResources();
        return true;
    }
}

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    PluginHosting hosting;

    const auto folder = juce::File::createTempFile ("kestrun-host-benchmark");
    folder.createDirectory();
    const auto damaged = folder.getChildFile ("damaged.wav");
    damaged.replaceWithText ("RIFF and nothing more");

    // Two responses, the built-in cabinet, a missing file and a damaged one, with parameter
    // changes in between.
    const std::vector<juce::MemoryBlock> states {
        engineState (3.0f, writeResponse (folder.getChildFile ("room.wav"), (int) rate, 1).getFullPathName()),
        engineState (6.0f, writeResponse (folder.getChildFile ("cab.wav"), (int) (rate * 0.2), 2).getFullPathName()),
        engineState (4.0f, {}),
        engineState (5.0f, folder.getChildFile ("missing.wav").getFullPathName()),
        engineState (7.0f, damaged.getFullPathName()),
    };

    std::printf ("processBlock at %d-sample blocks, %.0f Hz, paced like a device; %d changes one every 5 to 20 ms.\n", blockSize, rate, changesPerRun);
    std::printf ("A call over half a block (%.0f us) risks a dropout.\n\n", 0.5e6 * blockSize / rate);
    std::printf ("%-5s %-24s %8s %7s %7s %8s %8s %11s\n", "", "run", "calls", "p50 us", "p99 us", "p99.9 us", "max us", "over half");

    auto ok = true;
    for (const auto format : { Format::vst3, Format::lv2 })
    {
        ok = measure (format, "parameter changes only", states, false) && ok;
        ok = measure (format, "state loads", states, true) && ok;
    }

    folder.deleteRecursively();
    return ok ? 0 : 1;
}

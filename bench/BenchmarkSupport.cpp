/*
 * Builds the benchmark's shared one-second input and times an LV2 plug-in over it. The plug-in is
 * fed from the input block after block until the run's six audio seconds are covered, and this
 * thread's CPU time around the whole loop gives the real-time factor.
 */
#include "BenchmarkSupport.h"

#include "AmpTestHelpers.h"

#if KESTRUN_BENCHMARK_LV2
#include "Lv2PluginRunner.h"
#endif

namespace Benchmark
{
    juce::AudioBuffer<float> makeInput (double sampleRate, int numChannels)
    {
        juce::AudioBuffer<float> input (numChannels, (int) sampleRate);
        AmpTest::fillWithNote (input, sampleRate, 0, 0.5f);
        return input;
    }

    double lv2RealTimeFactorOfOneRun (const char* uri, const juce::File& bundle, double rate, int blockSize, int numChannels, juce::String& problem)
    {
#if KESTRUN_BENCHMARK_LV2
        const auto input = makeInput (rate, numChannels);
        const auto totalSamples = (int) (audioSecondsPerRun * rate);
        // Only whole blocks of the input are used: at 44.1 kHz with 128-sample blocks, 344 blocks
        // fit, so the last 68 samples are never read.
        const auto blocksPerInput = input.getNumSamples() / blockSize;
        Lv2PluginRunner plugin (uri, rate, blockSize, bundle);

        if (! plugin.isLoaded())
        {
            problem = plugin.error();
            return 0.0;
        }

        const auto started = threadSeconds();
        for (int position = 0, index = 0; position < totalSamples; position += blockSize, ++index)
            plugin.process (input, (index % blocksPerInput) * blockSize);

        return audioSecondsPerRun / (threadSeconds() - started);
#else
        juce::ignoreUnused (uri, bundle, rate, blockSize, numChannels);
        problem = "the benchmark was built without lilv (liblilv-dev)";
        return 0.0;
#endif
    }
}

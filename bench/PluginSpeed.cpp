// kestrun-plugin-speed INPUT BLOCK SECONDS: prints the real-time factor of the built VST3 bundle
// hosted by the framework as a DAW hosts it (seconds of audio per second of this thread's CPU
// over the processBlock calls of one run on a fresh instance at its defaults, the input looped
// for SECONDS of audio in BLOCK-sample blocks). kestrun-benchmark runs it beside Guitarix.

#include "BenchmarkSupport.h"
#include "host/PluginHosting.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdio>

namespace
{
    int fail (const juce::String& message)
    {
        std::printf ("%s\n", message.toRawUTF8());
        return 1;
    }
}

int main (int argc, char** argv)
{
    if (argc != 4)
        return fail ("usage: kestrun-plugin-speed INPUT BLOCK SECONDS");

    const juce::ScopedJuceInitialiser_GUI juce;
    PluginHosting hosting;

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (juce::File (argv[1])));
    const auto blockSize = juce::String (argv[2]).getIntValue();
    const auto seconds = juce::String (argv[3]).getDoubleValue();

    if (reader == nullptr || reader->numChannels != 2 || blockSize < 1 || reader->lengthInSamples < blockSize || ! (seconds > 0.0))
        return fail ("kestrun-plugin-speed: needs a stereo audio file longer than a block, a block size and a duration");

    juce::AudioBuffer<float> input (2, (int) reader->lengthInSamples);
    reader->read (input.getArrayOfWritePointers(), 2, 0, input.getNumSamples());

    juce::String error;
    auto plugin = hosting.load (PluginHosting::Format::vst3, reader->sampleRate, blockSize, error);

    if (plugin == nullptr)
        return fail (error);

    plugin->prepareToPlay (reader->sampleRate, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    const auto totalSamples = (int) (seconds * reader->sampleRate);
    const auto blocksPerInput = input.getNumSamples() / blockSize;

    // As the framework's processor player calls it: under the callback lock, the block copied in.
    const auto started = Benchmark::threadSeconds();

    for (int position = 0, index = 0; position < totalSamples; position += blockSize, ++index)
    {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, input, c, (index % blocksPerInput) * blockSize, blockSize);

        const juce::ScopedLock lock (plugin->getCallbackLock());
        plugin->processBlock (buffer, midi);
        midi.clear();
    }

    const auto busy = Benchmark::threadSeconds() - started;
    plugin->releaseResources();
    std::printf ("%.3f\n", (double) totalSamples / reader->sampleRate / busy);
    return 0;
}

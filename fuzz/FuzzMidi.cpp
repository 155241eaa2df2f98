// Plays any bytes as a block's MIDI events, cut into events and handed over as an LV2 host's
// events reach the engine: the engine must neither crash nor take a value outside a parameter's
// range, nor play a sample that is no finite number.
#include "FuzzEngine.h"

#include <cstdlib>
#include <memory>

namespace
{
    constexpr int blockSize = 64;

    struct Engine
    {
        juce::ScopedJuceInitialiser_GUI framework;
        VirtualAmplifierProcessor processor;
    };

    // Freed by an exit handler registered once prepared, so before the framework's leak counters
    // of the objects prepare makes, which are made later than a static engine would be.
    std::unique_ptr<Engine> engine;

    VirtualAmplifierProcessor& prepared()
    {
        if (engine != nullptr)
            return engine->processor;

        engine = std::make_unique<Engine>();
        auto& processor = engine->processor;
        processor.setRateAndBufferSizeDetails (48000.0, blockSize);
        processor.prepareToPlay (48000.0, blockSize);

        // A control on every kind of target, so that whatever is read reaches each.
        processor.midiControl.restore (juce::ValueTree::fromXml ("<MIDI><CONTROL cc='7' parameter='master'/><CONTROL cc='11' parameter='input'/>"
                                                                 "<CONTROL cc='64' parameter='power' mode='toggle'/><CONTROL cc='65' parameter='clean'/>"
                                                                 "<CONTROL cc='80' action='tuner' mode='toggle'/><CONTROL cc='81' action='nextPreset'/>"
                                                                 "<CONTROL cc='82' action='previousPreset'/><CONTROL cc='83' action='abSwitch'/></MIDI>"));
        std::atexit ([] { engine.reset(); });
        return processor;
    }
}

extern "C" int LLVMFuzzerTestOneInput (const juce::uint8* data, size_t size)
{
    auto& processor = prepared();
    juce::MidiBuffer midi;

    // Each event: a byte giving its length (0 to 15) and its place in the block, then its bytes.
    for (size_t at = 0; at < size;)
    {
        const auto length = (int) juce::jmin ((size_t) (data[at] & 0x0F), size - at - 1);
        const auto position = (int) (data[at] >> 4) * (blockSize / 16);

        // A learn now and then, so that the bytes can bind controllers too.
        if ((data[at] & 0x0F) == 0x0F)
            processor.midiControl.learn ((int) (data[at] >> 4) % MidiControl::numTargets);

        // The framework reads an event's first byte whatever its length; hosts send none empty.
        if (length > 0)
            midi.addEvent (data + at + 1, length, position);

        at += (size_t) length + 1;
    }

    juce::AudioBuffer<float> buffer (2, blockSize);
    buffer.clear();
    processor.processBlock (buffer, midi);
    processor.midiControl.handOver();

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < blockSize; ++i)
            if (! std::isfinite (buffer.getSample (channel, i)))
                std::abort();

    for (const auto& row : ParameterTable::rows)
        if (const auto value = processor.parameters.getRawParameterValue (row.id)->load(); ! (value >= row.minimum && value <= row.maximum))
            std::abort();

    FuzzEngine::abortUnlessFinite (processor);
    return 0;
}

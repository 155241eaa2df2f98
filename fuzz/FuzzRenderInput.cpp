// Opens any bytes as kestrun-render's INPUT and reads its first blocks as the renderer does.
#include "tools/render/RenderInput.h"

extern "C" int LLVMFuzzerTestOneInput (const juce::uint8* data, size_t size)
{
    // The formats are made while the manager is, so they go before the framework's leak
    // detector counts what is left at exit.
    struct BasicFormats : juce::AudioFormatManager
    {
        BasicFormats() { registerBasicFormats(); }
    };

    static BasicFormats formats;

    std::unique_ptr<juce::AudioFormatReader> reader;

    if (RenderInput::open (std::make_unique<juce::MemoryInputStream> (data, size, false), formats, reader).failed())
        return 0;

    constexpr int blockSize = 512;
    const auto length = juce::jmin (reader->lengthInSamples, (juce::int64) 16 * blockSize);
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, blockSize);

    for (juce::int64 position = 0; position < length; position += blockSize)
        reader->read (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), position, blockSize);

    return 0;
}

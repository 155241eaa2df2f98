#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** Reads an audio file with some of its chunks renamed 'JUNK', so the framework's readers skip
    them. Used for the chunks that hold only text or tags: the readers take such text as UTF-8
    (and stop on an assertion when it is not), read tags past the chunk's end, and nothing here
    uses any of it. Everything else reads byte for byte as the source.
*/
class TextChunkMask final : public juce::InputStream
{
public:
    /** `chunkStarts` are the positions of the chunk names to hide. */
    TextChunkMask (std::unique_ptr<juce::InputStream> source, std::vector<juce::int64> chunkStarts);

    juce::int64 getTotalLength() override;
    bool isExhausted() override;
    int read (void* destBuffer, int maxBytesToRead) override;
    juce::int64 getPosition() override;
    bool setPosition (juce::int64 newPosition) override;

private:
    std::unique_ptr<juce::InputStream> source;
    const std::vector<juce::int64> chunkStarts;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TextChunkMask)
};

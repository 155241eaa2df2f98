/*
 * Forwards every call to the source. After each read, it overwrites whichever of the four name
 * bytes at each listed chunk start landed in the bytes just read.
 */
#include "TextChunkMask.h"

TextChunkMask::TextChunkMask (std::unique_ptr<juce::InputStream> sourceToUse, std::vector<juce::int64> starts)
    : source (std::move (sourceToUse)), chunkStarts (std::move (starts))
{
}

juce::int64 TextChunkMask::getTotalLength() { return source->getTotalLength(); }
bool TextChunkMask::isExhausted() { return source->isExhausted(); }
juce::int64 TextChunkMask::getPosition() { return source->getPosition(); }
bool TextChunkMask::setPosition (juce::int64 newPosition) { return source->setPosition (newPosition); }

int TextChunkMask::read (void* destBuffer, int maxBytesToRead)
{
    const auto start = source->getPosition();
    const auto count = source->read (destBuffer, maxBytesToRead);
    auto* bytes = static_cast<char*> (destBuffer);

    // A name split across reads is masked piece by piece: a read ending two bytes into it gets
    // 'JU', and the next read gets 'NK'.
    for (const auto name : chunkStarts)
        for (int i = 0; i < 4; ++i)
            if (const auto at = name + i - start; at >= 0 && at < count)
                bytes[at] = "JUNK"[i];

    return count;
}

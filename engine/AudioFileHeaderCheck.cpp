/*
 * Walks the chunk headers of WAV, RF64 and AIFF files before any audio reader opens them. It fails
 * on a chunk that claims more bytes than follow it, or on a marker or comment chunk that counts
 * more entries than fit. check picks the format from the first 12 bytes and rewinds; checkChunks
 * records where the text-only chunks start, and open then wraps the stream in a TextChunkMask
 * given those positions. checkSampleSize is a separate test on a reader once it exists.
 */
#include "AudioFileHeaderCheck.h"

#include "TextChunkMask.h"

#include <algorithm>

namespace
{
    // Builds the four-byte chunk identifier for error text, showing each unprintable byte as '?'.
    juce::String chunkName (const char* bytes)
    {
        juce::String name;

        for (int i = 0; i < 4; ++i)
            name += juce::CharacterFunctions::isPrintable ((juce::juce_wchar) (juce::uint8) bytes[i]) ? juce::String::charToString ((juce::juce_wchar) (juce::uint8) bytes[i])
                                                                                                      : juce::String ("?");

        return name;
    }

    // The chunks whose text or tags the framework's readers parse, and that nothing here uses.
    bool holdsOnlyText (const char* name, bool bigEndian) noexcept
    {
        const auto any = [name] (std::initializer_list<const char*> names) {
            return std::any_of (names.begin(), names.end(), [name] (const char* each) { return std::memcmp (name, each, 4) == 0; });
        };

        // AIFF is the big-endian case; WAV and RF64 are the little-endian one.
        return bigEndian ? any ({ "MARK", "COMT", "cate" }) : any ({ "bext", "axml", "iXML", "LIST", "Trkn" });
    }

    juce::Result checkChunks (juce::InputStream& stream, bool bigEndian, juce::int64 rf64DataSize, std::vector<juce::int64>& textChunks)
    {
        const auto total = stream.getTotalLength();

        // Chunks start after the 12-byte file header; the loop stops once fewer than 8 bytes, one
        // chunk header, remain.
        for (auto position = (juce::int64) 12; total - position >= 8;)
        {
            char header[8];
            stream.setPosition (position);

            if (stream.read (header, 8) != 8)
                break;

            const auto size32 = bigEndian ? juce::ByteOrder::bigEndianInt (header + 4) : juce::ByteOrder::littleEndianInt (header + 4);
            // In RF64, a data chunk whose 32-bit size is all ones takes its size from ds64
            // instead; other formats pass -1, so this does not apply to them.
            const auto isRf64Data = rf64DataSize >= 0 && std::memcmp (header, "data", 4) == 0 && size32 == 0xffffffffu;
            const auto size = isRf64Data ? rf64DataSize : (juce::int64) size32;
            const auto remaining = total - position - 8;

            // Example: a chunk at position 12 in a 100-byte file has 80 bytes after its header, so
            // a claim of 90 fails with both numbers in the message.
            if (size > remaining)
                return juce::Result::fail ("its '" + chunkName (header) + "' chunk claims " + juce::String (size) + " bytes but only "
                                           + juce::String (remaining) + " follow");

            // The framework's AIFF reader loops over the markers and comments these chunks count,
            // whatever their size; each takes at least 8 bytes.
            if (bigEndian && (std::memcmp (header, "MARK", 4) == 0 || std::memcmp (header, "COMT", 4) == 0))
            {
                // The stream stands just after the header, so this reads the chunk's first two
                // bytes as an unsigned count. Example: with size 18, a count of 3 needs 24 bytes
                // but only 16 follow the count, so the check fails.
                const auto count = size >= 2 ? (juce::int64) (juce::uint16) stream.readShortBigEndian() : 0;

                if (count * 8 > size - 2)
                    return juce::Result::fail ("its '" + chunkName (header) + "' chunk counts " + juce::String (count) + " entries in "
                                               + juce::String (size) + " bytes");
            }

            // The WAV reader stops at an unknown chunk of no bytes, so an empty one keeps its name;
            // it holds no text. An empty AIFF marker chunk would count the next chunk's name.
            if (holdsOnlyText (header, bigEndian) && (bigEndian || size > 0))
                textChunks.push_back (position);

            // Chunks are padded to an even length: a 5-byte chunk at 12 puts the next header at 12
            // + 8 + 5 + 1 = 26.
            position += 8 + size + (size & 1);
        }

        return juce::Result::ok();
    }

    juce::Result check (juce::InputStream& stream, std::vector<juce::int64>& textChunks)
    {
        char start[12] = {};
        const auto startRead = stream.read (start, 12);
        auto result = juce::Result::ok();

        // A file shorter than 12 bytes, or in another format, passes with nothing checked and
        // nothing masked.
        if (startRead == 12)
        {
            const auto isWave = std::memcmp (start + 8, "WAVE", 4) == 0;

            if (isWave && std::memcmp (start, "RIFF", 4) == 0)
            {
                result = checkChunks (stream, false, -1, textChunks);
            }
            else if (isWave && std::memcmp (start, "RF64", 4) == 0)
            {
                // The real data size lives in the 'ds64' chunk that must come first.
                char ds64[36] = {};

                // ds64 is read whole, and its 64-bit value at offset 16 is taken as the data
                // chunk's size.
                if (stream.read (ds64, 36) != 36 || std::memcmp (ds64, "ds64", 4) != 0)
                    result = juce::Result::fail ("its RF64 header has no 'ds64' chunk");
                else
                    result = checkChunks (stream, false, (juce::int64) juce::ByteOrder::littleEndianInt64 (ds64 + 16), textChunks);
            }
            else if (std::memcmp (start, "FORM", 4) == 0 && (std::memcmp (start + 8, "AIFF", 4) == 0 || std::memcmp (start + 8, "AIFC", 4) == 0))
            {
                result = checkChunks (stream, true, -1, textChunks);
            }
        }

        // Rewinds whether or not the check passed, so the reader starts from the file's first
        // byte.
        stream.setPosition (0);
        return result;
    }
}

juce::Result AudioFileHeaderCheck::open (std::unique_ptr<juce::InputStream>& stream)
{
    std::vector<juce::int64> textChunks;

    // On failure the stream is returned unwrapped.
    if (const auto result = check (*stream, textChunks); result.failed())
        return result;

    if (! textChunks.empty())
        stream = std::make_unique<TextChunkMask> (std::move (stream), std::move (textChunks));

    return juce::Result::ok();
}

juce::Result AudioFileHeaderCheck::checkSampleSize (const juce::AudioFormatReader& reader)
{
    const auto bits = reader.bitsPerSample;
    // The format is matched by name against fresh WAV and AIFF format objects.
    const auto isWaveOrAiff = reader.getFormatName() == juce::WavAudioFormat().getFormatName()
                              || reader.getFormatName() == juce::AiffAudioFormat().getFormatName();
    // Any other format accepts every size from 8 to 64 bits.
    const auto readable = isWaveOrAiff ? (bits == 8 || bits == 16 || bits == 24 || bits == 32) : (bits >= 8 && bits <= 64);

    return readable ? juce::Result::ok() : juce::Result::fail ("it claims " + juce::String (bits) + " bits per sample");
}

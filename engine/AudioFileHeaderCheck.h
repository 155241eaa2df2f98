#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

/** Checks that the chunks of a WAV (RIFF or RF64) or AIFF file claim no more bytes than the
    file holds, before the framework's readers size their buffers from those claims. Other
    formats pass unchecked.
*/
class AudioFileHeaderCheck
{
public:
    /** Checks the file and, when it passes, replaces `stream` by one that hides the file's text
        chunks from the framework's readers (see TextChunkMask). Leaves the stream at its start;
        the error names the chunk that lies.
    */
    static juce::Result open (std::unique_ptr<juce::InputStream>& stream);

    /** Refuses a sample size the reader cannot copy. The framework's readers divide by the bytes
        of a frame and copy frames through a small buffer; its WAV and AIFF readers copy 8, 16,
        24 and 32 bits only and leave the destination as it was for any other size.
    */
    static juce::Result checkSampleSize (const juce::AudioFormatReader& reader);
};

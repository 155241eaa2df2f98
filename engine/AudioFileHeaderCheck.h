#pragma once

#include <juce_core/juce_core.h>

/** Checks that the chunks of a WAV (RIFF or RF64) or AIFF file claim no more bytes than the
    file holds, before the framework's readers size their buffers from those claims. Other
    formats pass unchecked.
*/
class AudioFileHeaderCheck
{
public:
    /** Leaves the stream at its start; the error names the chunk that lies. */
    static juce::Result check (juce::InputStream& stream);
};

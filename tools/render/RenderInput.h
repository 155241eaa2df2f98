#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

/** Opens kestrun-render's INPUT: a mono or stereo file in one of the basic formats whose header
    describes what the file holds.
*/
class RenderInput
{
public:
    /** On failure the message says what is wrong with the file, without naming it. */
    static juce::Result open (std::unique_ptr<juce::InputStream> stream,
                              juce::AudioFormatManager& formats,
                              std::unique_ptr<juce::AudioFormatReader>& reader);

    /** The same for a file; the message names it. */
    static juce::Result open (const juce::File& input,
                              juce::AudioFormatManager& formats,
                              std::unique_ptr<juce::AudioFormatReader>& reader);
};

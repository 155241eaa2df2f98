/*
 * Opens INPUT in stages, from cheap checks to decoding: existence, a buffered stream, header
 * sanity, a format reader, then channel count, sample size, rate and length. The stream overload
 * leaves reader empty unless every check passes. The file overload puts the file's name in front
 * of its messages.
 */
#include "RenderInput.h"

#include "engine/AudioFileHeaderCheck.h"

juce::Result RenderInput::open (std::unique_ptr<juce::InputStream> stream,
                                juce::AudioFormatManager& formats,
                                std::unique_ptr<juce::AudioFormatReader>& reader)
{
    // Cleared first, so a failure never leaves an earlier reader in place.
    reader.reset();

    if (stream == nullptr)
        return juce::Result::fail ("it cannot be opened");

    // A WAV or AIFF header that claims more than the file holds is damage, not audio to render.
    if (const auto header = AudioFileHeaderCheck::open (stream); header.failed())
        return juce::Result::fail ("its header is damaged: " + header.getErrorMessage());

    // Ownership of the stream passes to the call here.
    std::unique_ptr<juce::AudioFormatReader> opened (formats.createReaderFor (std::move (stream)));

    if (opened == nullptr)
        return juce::Result::fail ("unreadable or not in a known audio format (WAV, AIFF, FLAC, Ogg Vorbis)");

    if (opened->numChannels < 1 || opened->numChannels > 2)
        return juce::Result::fail ("it has " + juce::String (opened->numChannels) + " channels; only mono and stereo can be rendered");

    if (const auto sampleSize = AudioFileHeaderCheck::checkSampleSize (*opened); sampleSize.failed())
        return sampleSize;

    // Written as ! (rate > 0) so that a NaN rate is rejected too.
    if (! (opened->sampleRate > 0.0) || opened->lengthInSamples < 0)
        return juce::Result::fail ("it has no usable sample rate or length");

    reader = std::move (opened);
    return juce::Result::ok();
}

juce::Result RenderInput::open (const juce::File& input,
                                juce::AudioFormatManager& formats,
                                std::unique_ptr<juce::AudioFormatReader>& reader)
{
    const auto name = "'" + input.getFullPathName() + "'";

    if (! input.existsAsFile())
        return juce::Result::fail ("input file " + name + (input.isDirectory() ? " is a folder" : " does not exist"));

    // The readers fetch a few kilobytes at a time; through the buffer that is one system call
    // per megabyte instead of per fetch.
    std::unique_ptr<juce::InputStream> stream;

    // If the file cannot be opened, stream stays null and the stream overload reports it.
    if (auto file = input.createInputStream())
        stream = std::make_unique<juce::BufferedInputStream> (file.release(), 1 << 20, true);

    if (const auto result = open (std::move (stream), formats, reader); result.failed())
        return juce::Result::fail ("cannot read input " + name + ": " + result.getErrorMessage());

    return juce::Result::ok();
}

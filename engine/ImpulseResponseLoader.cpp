/*
 * Reads an impulse response file into at most two channels of floats, refusing files that are
 * unreadable or outside the bounds, and passes the result to the convolution. Each request takes a
 * number from latestRequest. install reads without a lock, then under handOverLock checks that no
 * newer request or cancel came before it loads the convolution and records the outcome. Background
 * requests pass through pendingLock to the run loop, which keeps only the newest; loadNow runs the
 * same install on the caller's thread. A failed read loads a one-sample unit response instead.
 */
#include "ImpulseResponseLoader.h"

#include "AudioFileHeaderCheck.h"

#include <cmath>
#include <filesystem>

namespace
{
    // Audio is read in blocks of this many frames, and the stop callback is asked before each
    // block.
    constexpr int framesPerChunk = 1 << 16;

    // Responses far from full scale are brought to it first: the convolution's own normalising
    // sums squares in single precision, which overflows near 1e19 and underflows near 1e-19.
    constexpr float quietestPeak = 1.0e-3f, loudestPeak = 1.0e3f, silentPeak = 1.0e-35f;
}

juce::Result ImpulseResponseLoader::read (std::unique_ptr<juce::InputStream> stream, Response& response, const std::function<bool()>& shouldStop)
{
    if (stream == nullptr)
        return juce::Result::fail ("it cannot be opened");

    if (const auto header = AudioFileHeaderCheck::open (stream); header.failed())
        return header;

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // The reader takes over the stream, which by now may be the TextChunkMask wrapper.
    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::move (stream)));

    if (reader == nullptr)
        return juce::Result::fail ("it is not audio in a known format");

    if (reader->numChannels < 1 || reader->numChannels > (unsigned int) mostChannels)
        return juce::Result::fail ("it has " + juce::String (reader->numChannels) + " channels");

    if (const auto sampleSize = AudioFileHeaderCheck::checkSampleSize (*reader); sampleSize.failed())
        return sampleSize;

    // Written as a negated range test so that a NaN rate also fails.
    if (! (reader->sampleRate >= lowestSampleRate && reader->sampleRate <= highestSampleRate))
        return juce::Result::fail ("its sample rate of " + juce::String (reader->sampleRate) + " Hz is outside "
                                   + juce::String (lowestSampleRate) + " to " + juce::String (highestSampleRate) + " Hz");

    if (reader->lengthInSamples < 1)
        return juce::Result::fail ("it holds no samples");

    // The length is the file's or longestSeconds at its rate, whichever is shorter: at 48000 Hz
    // the cap is 480000 frames.
    const auto length = (int) juce::jmin (reader->lengthInSamples, (juce::int64) std::ceil (longestSeconds * reader->sampleRate));
    // Files with more channels keep only their first two.
    const auto numChannels = (int) juce::jmin (2u, reader->numChannels);
    juce::AudioBuffer<float> samples (numChannels, length);

    for (int start = 0; start < length; start += framesPerChunk)
    {
        if (shouldStop && shouldStop())
            return juce::Result::fail ("reading was stopped");

        const auto count = juce::jmin (framesPerChunk, length - start);

        // The last two flags ask for the reader's left channel and, for stereo, its right one.
        if (! reader->read (&samples, start, count, start, true, numChannels > 1))
            return juce::Result::fail ("its audio data cannot be read");
    }

    float peak = 0.0f;

    for (int c = 0; c < numChannels; ++c)
    {
        const auto* channel = samples.getReadPointer (c);

        for (int i = 0; i < length; ++i)
        {
            if (! std::isfinite (channel[i]))
                return juce::Result::fail ("it holds samples that are not finite numbers");

            peak = juce::jmax (peak, std::abs (channel[i]));
        }
    }

    // Below this, 1 / peak would overflow: nothing a microphone records is that quiet.
    if (! (peak >= silentPeak))
        return juce::Result::fail ("it holds only silence");

    // Only peaks outside 0.001 to 1000 are scaled to exactly 1: a peak of 0.0005 gets a gain of
    // 2000, while a peak of 0.5 stays as it is.
    if (peak < quietestPeak || peak > loudestPeak)
        samples.applyGain (1.0f / peak);

    response.samples = std::move (samples);
    response.sampleRate = reader->sampleRate;
    return juce::Result::ok();
}

juce::Result ImpulseResponseLoader::read (const juce::File& file, Response& response, const std::function<bool()>& shouldStop)
{
    // Folders and non-regular files are refused before anything is opened.
    if (file.isDirectory())
        return juce::Result::fail ("it is a folder");

    // A pipe would block the reading thread until someone writes to it, a device never ends.
    std::error_code error;

    if (! std::filesystem::is_regular_file (file.getFullPathName().toStdString(), error))
        return juce::Result::fail ("it is not a regular file");

    auto stream = file.createInputStream();

    if (stream == nullptr)
        return juce::Result::fail ("it cannot be opened");

    return read (std::move (stream), response, shouldStop);
}

ImpulseResponseLoader::ImpulseResponseLoader (PartitionedConvolution& convolutionToFeed)
    : juce::Thread ("Impulse response reader"), convolution (convolutionToFeed)
{
}

ImpulseResponseLoader::~ImpulseResponseLoader()
{
    // Reading checks between chunks, so this returns within one chunk's read.
    stopThread (-1);
}

void ImpulseResponseLoader::loadInBackground (const juce::File& file, double sampleRate)
{
    {
        const juce::ScopedLock lock (pendingLock);
        pendingFile = file;
        pendingSampleRate = sampleRate;
        pendingRequest = ++latestRequest;
        hasPending = true;
    }

    if (! isThreadRunning())
        startThread();

    notify();
}

void ImpulseResponseLoader::loadNow (const juce::File& file, double sampleRate)
{
    // A new number is taken first, so any background read under way stops and cannot replace this
    // one.
    const auto request = ++latestRequest;
    install (file, sampleRate, request, {});
}

void ImpulseResponseLoader::cancel()
{
    // Under handOverLock, an install in progress has either finished its hand-over or will find
    // its request overtaken; the convolution keeps whatever it last received.
    const std::lock_guard<std::mutex> handOver (handOverLock);
    ++latestRequest;
    installedSeconds.store (0.0);
}

std::optional<bool> ImpulseResponseLoader::getOutcome (juce::uint64 request) const noexcept
{
    const auto last = outcome.load();

    // outcome packs request * 2 plus the read flag: request 7 read gives 15, so 15 / 2 = 7 matches
    // and 15 % 2 = 1 answers true; 14 would answer false.
    if (request == 0 || last / 2 != request)
        return std::nullopt;

    return last % 2 == 1;
}

void ImpulseResponseLoader::run()
{
    while (! threadShouldExit())
    {
        juce::File file;
        double sampleRate = 0.0;
        juce::uint64 request = 0;
        auto hasWork = false;

        {
            const juce::ScopedLock lock (pendingLock);
            // The swap takes and clears the flag under the lock, so a request arriving during
            // install sets it again and is handled on the next pass.
            std::swap (hasWork, hasPending);
            file = pendingFile;
            sampleRate = pendingSampleRate;
            request = pendingRequest;
        }

        if (hasWork)
            install (file, sampleRate, request, [this, request] { return threadShouldExit() || isSuperseded (request); });
        else
            wait (-1);
    }
}

void ImpulseResponseLoader::install (const juce::File& file, double sampleRate, juce::uint64 request, const std::function<bool()>& shouldStop)
{
    Response response;
    // The file is read before the lock is taken, so cancel and other hand-overs are not held up by
    // the read.
    const auto wasRead = read (file, response, shouldStop).wasOk();

    const std::lock_guard<std::mutex> handOver (handOverLock);

    // Checked again under the lock: a newer request or cancel that arrived during the read drops
    // this result, leaving outcome and the convolution as they were.
    if (isSuperseded (request) || (shouldStop && shouldStop()))
        return;

    outcome.store (request * 2 + (wasRead ? 1 : 0));

    if (wasRead)
    {
        // The length is taken before the convolution trims the response.
        installedSeconds.store ((double) response.samples.getNumSamples() / response.sampleRate);
        convolution.loadImpulseResponse (std::move (response.samples),
                                         response.sampleRate,
                                         PartitionedConvolution::Stereo::yes,
                                         PartitionedConvolution::Trim::yes,
                                         PartitionedConvolution::Normalise::yes);
        return;
    }

    installedSeconds.store (0.0);

    // Unreadable: a single unit sample at the convolution's rate passes the signal unchanged.
    juce::AudioBuffer<float> unit (1, 1);
    unit.setSample (0, 0, 1.0f);
    // A non-positive rate falls back to 44100 Hz; trimming and normalising are off, so the single
    // sample stays at 1.
    convolution.loadImpulseResponse (std::move (unit),
                                     sampleRate > 0.0 ? sampleRate : 44100.0,
                                     PartitionedConvolution::Stereo::yes,
                                     PartitionedConvolution::Trim::no,
                                     PartitionedConvolution::Normalise::no);
}

#pragma once

#include "dsp/PartitionedConvolution.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

/** Reads cabinet impulse responses with bounds of its own and hands them to a convolution.
    A file that cannot be read, whose header does not describe what it holds, or whose samples
    are not all finite gives the convolution a unit response instead.
*/
class ImpulseResponseLoader : private juce::Thread
{
public:
    /** Longer responses are cut: cabinets ring for milliseconds, long halls for a few seconds. */
    static constexpr double longestSeconds = 10.0;
    static constexpr double lowestSampleRate = 8000.0;
    static constexpr double highestSampleRate = 768000.0;
    static constexpr int mostChannels = 64;

    struct Response
    {
        juce::AudioBuffer<float> samples;
        double sampleRate = 0.0;
    };

    /** Reads at most two channels and longestSeconds of audio from the stream. shouldStop is
        asked between chunks; when it answers true the read fails.
    */
    static juce::Result read (std::unique_ptr<juce::InputStream> stream, Response& response, const std::function<bool()>& shouldStop = {});
    static juce::Result read (const juce::File& file, Response& response, const std::function<bool()>& shouldStop = {});

    explicit ImpulseResponseLoader (PartitionedConvolution& convolutionToFeed);
    ~ImpulseResponseLoader() override;

    /** Reads the file on the loader's own thread. A newer request, from either load function,
        replaces one not yet started and stops one being read, so the last request always wins.
        The sample rate is the convolution's, for the unit response of an unreadable file.
    */
    void loadInBackground (const juce::File& file, double sampleRate);

    /** Reads the file on the calling thread, for offline use or before audio runs. */
    void loadNow (const juce::File& file, double sampleRate);

    /** Stops whatever is being read from reaching the convolution, as a newer request would. */
    void cancel();

    /** The number of the latest request, counted from 1. */
    juce::uint64 getLatestRequest() const noexcept { return latestRequest.load(); }

    /** Whether the request's file was read (false: the unit response took its place); nullopt
        while it is being read, or when a newer request overtook it.
    */
    std::optional<bool> getOutcome (juce::uint64 request) const noexcept;

    /** Length of the response last handed to the convolution, before its trim; 0 for a unit
        response or none yet.
    */
    double getInstalledSeconds() const noexcept { return installedSeconds.load(); }

private:
    void run() override;
    void install (const juce::File& file, double sampleRate, juce::uint64 request, const std::function<bool()>& shouldStop);
    bool isSuperseded (juce::uint64 request) const noexcept { return latestRequest.load() != request; }

    PartitionedConvolution& convolution;
    juce::CriticalSection pendingLock;
    juce::File pendingFile;
    double pendingSampleRate = 0.0;
    juce::uint64 pendingRequest = 0;
    bool hasPending = false;

    // Numbers every request, so a read that a newer request overtook never reaches the
    // convolution; handOverLock keeps the check and the hand-over together.
    std::atomic<juce::uint64> latestRequest { 0 };
    std::mutex handOverLock;
    std::atomic<double> installedSeconds { 0.0 };

    // The last request that reached the convolution, times two, plus one when its file was read.
    std::atomic<juce::uint64> outcome { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImpulseResponseLoader)
};

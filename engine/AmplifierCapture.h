#pragma once

#include "capture/CaptureResampler.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

/** The gains around a capture played as the amp, in decibels.

    In front of the capture: the input knob's decibels, plus, when the interface's level is set
    and the capture names the level it was recorded at, interfaceFullScaleDbu - inputLevelDbu.
    A signal of L dBu reads L - interfaceFullScaleDbu dBFS on the player's interface and read
    L - inputLevelDbu dBFS on the interface the capture was recorded with, so the capture then
    hears a guitar as loud as the amplifier heard it.

    After it: with normalising on and the capture's loudness known, targetLoudnessDb - loudness,
    so that every capture plays the trainer's test signal at the same level and captures switch
    without a jump; without either, 0 dB.
*/
struct CaptureGains
{
    static constexpr double targetLoudnessDb = -18.0;

    double inputDb = 0.0, outputDb = 0.0;

    static CaptureGains compute (const CaptureInfo& info, double inputKnobDb, bool normalise, std::optional<double> interfaceFullScaleDbu) noexcept;
};

/** The amp the amplifier plays: the designed drive section, or a capture file read and built off
    the audio thread and handed to it without waiting.

    Every choice, the designed amp included, is an Amp made away from the audio thread. The audio
    thread takes the newest from a single slot and gives the one it stopped playing back through
    another; the front end's next request or prepare() frees it.
*/
class AmplifierCapture : private juce::Thread
{
public:
    static constexpr int maxChannels = 2;

    /** One choice of amp, built for the device. Without networks it is the designed amp. */
    class Amp
    {
    public:
        /** Reads and builds a capture file with a network for each channel; null with the file's
            name and the reason in error when it cannot be played. Stops early, giving null
            without an error, when stop answers true.
        */
        static std::unique_ptr<Amp> load (const juce::File& file, CaptureSize size, juce::String& error, const std::function<bool()>& stop = {});

        bool isCapture() const noexcept { return networks[0] != nullptr; }
        const juce::File& getFile() const noexcept { return file; }
        const CaptureInfo* getInfo() const noexcept { return isCapture() ? &networks[0]->getInfo() : nullptr; }

        /** Message thread, audio stopped; runs the warm-up. */
        void prepare (double deviceRate, int maxBlock);
        float getLatencyInSamples() const noexcept { return isCapture() ? (float) players[0]->getLatency() : 0.0f; }

        /** Audio thread: replaces each channel (at most maxChannels) with the capture's output. */
        void process (juce::dsp::AudioBlock<float>& block) noexcept;

        /** The gains of the last block, for the ramp to the next. */
        float lastInputGain = -1.0f, lastOutputGain = -1.0f;

    private:
        friend class AmplifierCapture;
        juce::File file;
        std::array<std::unique_ptr<Capture>, maxChannels> networks;
        std::array<std::unique_ptr<CaptureResampler>, maxChannels> players;
    };

    AmplifierCapture();
    ~AmplifierCapture() override;

    /** Message thread, audio stopped: the amp playing, the one waiting and every one built from
        now on are prepared for the device.
    */
    void prepare (double deviceRate, int maxBlock, Amp* playing);

    /** Reads and builds the file on the calling thread and queues it; the answer names the file
        and the reason when it cannot be played, and the amp then stays as it was.
    */
    juce::Result loadNow (const juce::File& file, CaptureSize size = CaptureSize::full);

    /** The same on the loader's own thread. A newer request of any kind overtakes one not yet
        handed over, so the last request always wins.
    */
    void loadInBackground (const juce::File& file, CaptureSize size = CaptureSize::full);

    /** Queues the designed amp; a read under way is dropped. */
    void useDesignedAmp();

    /** The number of the latest request, counted from 1. */
    juce::uint64 getLatestRequest() const noexcept { return latestRequest.load(); }

    /** For a finished request: empty when it was handed over, else why it could not be.
        nullopt while it is being built, or when a newer request overtook it.
    */
    std::optional<juce::String> getOutcome (juce::uint64 request) const;

    /** Whether the latest request that was handed over is a capture, and its delay in device
        samples (0 for the designed amp).
    */
    bool isCaptureChosen() const noexcept { return captureChosen.load(); }
    float getChosenLatencyInSamples() const noexcept { return chosenLatency.load(); }

    /** Capture's thread or the caller's: a request has been handed over. */
    std::function<void()> onHandedOver;

    /** Waits for a build under way and reads no more; for an owner going before the capture. */
    void stopReading() { stopThread (-1); }

    /** Audio thread: the newest amp handed over since the last call, or null. */
    Amp* takeNewest() noexcept { return incoming.exchange (nullptr); }

    /** Audio thread: gives back an amp no longer played; false while the last one given back
        has not been collected (keep it and try again next block).
    */
    bool giveBack (Amp* amp) noexcept;

    /** The designed amp, which every request for it hands over; it is never freed. */
    Amp* getDesignedAmp() noexcept { return &designed; }

    /** Audio stopped: frees an amp the audio thread held (null and the designed amp are kept). */
    void dispose (Amp* amp) noexcept
    {
        if (amp != &designed)
            delete amp;
    }

private:
    void run() override;
    void build (const juce::File& file, CaptureSize size, juce::uint64 request);
    void handOver (std::unique_ptr<Amp> amp, juce::uint64 request);
    void collect() noexcept;

    // Held while an amp is built and handed over, and by prepare(): an amp is always prepared for
    // the device the audio thread runs.
    std::mutex buildLock;
    double deviceRate = 0.0;
    int maxBlock = 0;

    Amp designed;
    std::atomic<Amp*> incoming { nullptr }, outgoing { nullptr };

    juce::CriticalSection pendingLock;
    juce::File pendingFile;
    CaptureSize pendingSize = CaptureSize::full;
    juce::uint64 pendingRequest = 0;
    bool hasPending = false;

    std::atomic<juce::uint64> latestRequest { 0 };
    mutable std::mutex outcomeLock;
    juce::uint64 outcomeRequest = 0;
    juce::String outcomeError;

    std::atomic<bool> captureChosen { false };
    std::atomic<float> chosenLatency { 0.0f };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AmplifierCapture)
};

/*
 * Builds the amp the audio thread plays and passes it across threads without locking the audio
 * side. Each request from loadNow, loadInBackground or useDesignedAmp takes a number from
 * latestRequest. build reads the file, and handOver, under buildLock, prepares the result for the
 * current device and puts it in the incoming slot unless a newer request came first. The audio
 * thread takes from incoming and returns old amps through outgoing, which collect frees on the
 * next hand-over or prepare. Errors are recorded per request number for getOutcome.
 */
#include "AmplifierCapture.h"

#include <filesystem>

// Starts from the knob's decibels and adds each level term only when both of its values are
// present. Example: knob 3 dB, interface full scale 18 dBu and a capture recorded at 12 dBu give
// inputDb 3 + 18 - 12 = 9; with normalising on and loudness -24, outputDb is -18 - (-24) = 6.
CaptureGains CaptureGains::compute (const CaptureInfo& info, double inputKnobDb, bool normalise, std::optional<double> interfaceFullScaleDbu) noexcept
{
    CaptureGains gains;
    gains.inputDb = inputKnobDb;

    if (interfaceFullScaleDbu.has_value() && info.inputLevelDbu.has_value())
        gains.inputDb += *interfaceFullScaleDbu - *info.inputLevelDbu;

    if (normalise && info.loudness.has_value())
        gains.outputDb = targetLoudnessDb - *info.loudness;

    return gains;
}

// Only players that exist are prepared, with a block size of at least 1, and both remembered gains
// go back to their starting value of -1.
void AmplifierCapture::Amp::prepare (double deviceRate, int maxBlockSize)
{
    for (auto& player : players)
        if (player != nullptr)
            player->prepare (deviceRate, (size_t) juce::jmax (1, maxBlockSize));

    lastInputGain = lastOutputGain = -1.0f;
}

void AmplifierCapture::Amp::process (juce::dsp::AudioBlock<float>& block) noexcept
{
    const auto numChannels = juce::jmin ((size_t) maxChannels, block.getNumChannels());

    for (size_t channel = 0; channel < numChannels; ++channel)
        players[channel]->process (block.getChannelPointer (channel), block.getNumSamples());
}

AmplifierCapture::AmplifierCapture() : juce::Thread ("Capture reader") {}

AmplifierCapture::~AmplifierCapture()
{
    // A build under way finishes first: the reader has no point to stop at.
    stopThread (-1);
    // Frees the amp still waiting in incoming and, through collect, the one given back in
    // outgoing; dispose leaves the designed amp alone.
    dispose (incoming.exchange (nullptr));
    collect();
}

void AmplifierCapture::prepare (double newDeviceRate, int newMaxBlock, Amp* playing)
{
    // Holding buildLock means a hand-over cannot prepare an amp with the old rate while this call
    // changes it.
    const std::lock_guard<std::mutex> lock (buildLock);
    deviceRate = newDeviceRate;
    maxBlock = newMaxBlock;
    collect();

    auto* const waiting = incoming.load();

    // Both the playing and the waiting amp are prepared, except null and the designed amp.
    for (auto* amp : { playing, waiting })
        if (amp != nullptr && amp != &designed)
            amp->prepare (deviceRate, maxBlock);

    // The waiting amp is the one the audio thread takes next, so its latency is reported ahead of
    // the playing one's; with neither, chosenLatency keeps its value.
    if (const auto* chosen = waiting != nullptr ? waiting : playing)
        chosenLatency.store (chosen->getLatencyInSamples());
}

juce::Result AmplifierCapture::loadNow (const juce::File& file, CaptureSize size)
{
    // Claiming a new number makes a background build under way stop at its next channel check and
    // drop its result.
    const auto request = ++latestRequest;
    build (file, size, request);

    const auto outcome = getOutcome (request);
    // A nullopt outcome, meaning a newer request overtook this one, is reported as success, as is
    // an empty error from a hand-over.
    return outcome.has_value() && outcome->isNotEmpty() ? juce::Result::fail (*outcome) : juce::Result::ok();
}

void AmplifierCapture::loadInBackground (const juce::File& file, CaptureSize size)
{
    {
        const juce::ScopedLock lock (pendingLock);
        pendingFile = file;
        pendingSize = size;
        // Only the newest pending request is kept: a second call before the thread picks it up
        // overwrites file, size and number.
        pendingRequest = ++latestRequest;
        hasPending = true;
    }

    if (! isThreadRunning())
        startThread();

    notify();
}

void AmplifierCapture::useDesignedAmp()
{
    const auto request = ++latestRequest;
    // A null capture makes handOver queue the designed amp; the new number also stops any build
    // under way.
    handOver (nullptr, request);
}

std::optional<juce::String> AmplifierCapture::getOutcome (juce::uint64 request) const
{
    const std::lock_guard<std::mutex> lock (outcomeLock);

    // Numbering starts at 1, so 0 cannot match the initial outcomeRequest of 0.
    if (request == 0 || request != outcomeRequest)
        return std::nullopt;

    return outcomeError;
}

bool AmplifierCapture::giveBack (Amp* amp) noexcept
{
    // The designed amp is not freed, so it needs no slot and is accepted at once.
    if (amp == &designed)
        return true;

    Amp* none = nullptr;
    // Succeeds only when outgoing is empty; until collect frees the previous amp, the caller keeps
    // this one and tries again.
    return outgoing.compare_exchange_strong (none, amp);
}

void AmplifierCapture::collect() noexcept { dispose (outgoing.exchange (nullptr)); }

void AmplifierCapture::run()
{
    while (! threadShouldExit())
    {
        juce::File file;
        auto size = CaptureSize::full;
        juce::uint64 request = 0;
        auto hasWork = false;

        {
            const juce::ScopedLock lock (pendingLock);
            // The swap takes the flag and clears it in one step under the lock, so a request
            // arriving during the build sets it again and is handled on the next pass.
            std::swap (hasWork, hasPending);
            file = pendingFile;
            size = pendingSize;
            request = pendingRequest;
        }

        if (hasWork)
            build (file, size, request);
        else
            wait (-1);
    }
}

std::unique_ptr<AmplifierCapture::Amp> AmplifierCapture::Amp::load (const juce::File& file, CaptureSize size, juce::String& error, const std::function<bool()>& stop)
{
    const auto path = file.getFullPathName().toStdString();
    const auto name = file.getFileName();
    std::error_code code;

    if (file.isDirectory())
        error = name + ": it is a folder";
    else if (! file.exists())
        error = name + ": the file does not exist";
    // A pipe would block the reader until someone writes to it, a device never ends.
    else if (! std::filesystem::is_regular_file (path, code))
        error = name + ": it is not a regular file";

    if (error.isNotEmpty())
        return nullptr;

    auto amp = std::make_unique<Amp>();
    amp->file = file;

    for (size_t channel = 0; channel < (size_t) maxChannels; ++channel)
    {
        // The stop check runs before each channel's load, so an overtaken build gives up within
        // one load and returns null with error left empty.
        if (stop && stop())
            return nullptr;

        auto loaded = Capture::loadFile (path, size);

        if (loaded.capture == nullptr)
        {
            error = juce::String (loaded.error);
            return nullptr;
        }

        // Each channel gets its own network, loaded from the same file, and its own player built
        // from that network.
        amp->players[channel] = std::make_unique<CaptureResampler> (*loaded.capture);
        amp->networks[channel] = std::move (loaded.capture);
    }

    return amp;
}

void AmplifierCapture::build (const juce::File& file, CaptureSize size, juce::uint64 request)
{
    juce::String error;
    // The stop callback compares this request with the newest number, so any later load or
    // useDesignedAmp call ends this read.
    auto amp = Amp::load (file, size, error, [this, request] { return latestRequest.load() != request; });

    if (amp != nullptr)
        return handOver (std::move (amp), request);

    const std::lock_guard<std::mutex> lock (outcomeLock);

    // An error is recorded only while this request is still the latest; an early stop leaves error
    // empty and records nothing, so getOutcome stays nullopt for it.
    if (error.isNotEmpty() && latestRequest.load() == request)
    {
        outcomeRequest = request;
        outcomeError = error;
    }
}

void AmplifierCapture::handOver (std::unique_ptr<Amp> capture, juce::uint64 request)
{
    const std::lock_guard<std::mutex> lock (buildLock);

    // A request overtaken after loading is dropped here, and its amp is freed when capture goes
    // out of scope.
    if (latestRequest.load() != request)
        return;

    // deviceRate is 0 until prepare runs; an amp built before then is queued unprepared, and
    // prepare readies it as the waiting amp.
    if (capture != nullptr && deviceRate > 0.0)
        capture->prepare (deviceRate, maxBlock);

    collect();
    captureChosen.store (capture != nullptr);
    chosenLatency.store (capture != nullptr ? capture->getLatencyInSamples() : 0.0f);
    // exchange returns an amp handed over earlier that the audio thread never took, which is freed
    // here so only the newest waits.
    dispose (incoming.exchange (capture != nullptr ? capture.release() : &designed));

    {
        const std::lock_guard<std::mutex> outcome (outcomeLock);
        outcomeRequest = request;
        outcomeError.clear();
    }

    // Runs on whichever thread made the hand-over, with buildLock still held.
    if (onHandedOver)
        onHandedOver();
}

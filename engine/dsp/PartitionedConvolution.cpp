/*
 * Convolves blocks with an impulse response that can be replaced while audio runs.
 * loadImpulseResponse stores a single pending request; the background thread, or prepare, takes it
 * under factoryLock, prepares the response (channels kept, trim, resampling, normalising), builds
 * an Engine and parks it in readyEngine under a spin lock. process try-locks to take a parked
 * engine, keeps the old one as previousEngine and crossfades from it over 50 ms. The old engine
 * then goes through a lock-free FIFO back to the background thread, which frees it on its next
 * loop.
 */
#include "PartitionedConvolution.h"

#include <numeric>

namespace
{
    using FVO = juce::FloatVectorOperations;

    constexpr double fadeSeconds = 0.05;

    // A single unit sample passes the input through unchanged; it serves before any load and in
    // place of an empty response.
    juce::AudioBuffer<float> unitResponse()
    {
        juce::AudioBuffer<float> result (1, 1);
        result.setSample (0, 0, 1.0f);
        return result;
    }

    // The responses below are prepared in the framework's order of operations, so that every
    // sample of them, and so every output sample, comes out the same.

    juce::AudioBuffer<float> keepChannels (const juce::AudioBuffer<float>& buffer, PartitionedConvolution::Stereo stereo)
    {
        // Mono keeps only the first channel; stereo keeps at most two.
        const auto numChannels = juce::jmin (buffer.getNumChannels(), stereo == PartitionedConvolution::Stereo::yes ? 2 : 1);
        const auto numSamples = buffer.getNumSamples();
        juce::AudioBuffer<float> result (numChannels, numSamples);

        for (int channel = 0; channel < numChannels; ++channel)
            result.copyFrom (channel, 0, buffer.getReadPointer (channel), numSamples);

        // A buffer with no channels or no samples falls back to the unit response, so an engine
        // can always be built.
        if (result.getNumSamples() == 0 || result.getNumChannels() == 0)
            return unitResponse();

        return result;
    }

    // Cuts what stays below -80 dB in every channel at both ends.
    juce::AudioBuffer<float> trimmed (const juce::AudioBuffer<float>& buffer)
    {
        const auto threshold = juce::Decibels::decibelsToGain (-80.0f);
        const auto numChannels = buffer.getNumChannels();
        const auto numSamples = buffer.getNumSamples();
        const auto isAudible = [threshold] (float sample) { return std::abs (sample) >= threshold; };

        // These count the inaudible samples at the front and at the back; each channel can only
        // lower them, so the earliest and latest audible samples of any channel survive.
        std::ptrdiff_t offsetBegin = numSamples, offsetEnd = numSamples;

        for (int channel = 0; channel < numChannels; ++channel)
        {
            const auto* begin = buffer.getReadPointer (channel);
            const auto* end = begin + numSamples;
            offsetBegin = juce::jmin (offsetBegin, std::distance (begin, std::find_if (begin, end, isAudible)));
            offsetEnd = juce::jmin (offsetEnd,
                                    std::distance (std::make_reverse_iterator (end),
                                                   std::find_if (std::make_reverse_iterator (end), std::make_reverse_iterator (begin), isAudible)));
        }

        // No channel reached the threshold: one silent sample keeps the buffer from being empty.
        if (offsetBegin == numSamples)
        {
            juce::AudioBuffer<float> silence (numChannels, 1);
            silence.clear();
            return silence;
        }

        // For example, 1000 samples with 100 quiet at the front and 300 at the back keep 600,
        // starting at sample 100.
        const auto newLength = juce::jmax (1, numSamples - (int) (offsetBegin + offsetEnd));
        juce::AudioBuffer<float> result (numChannels, newLength);

        for (int channel = 0; channel < numChannels; ++channel)
            result.copyFrom (channel, 0, buffer.getReadPointer (channel, (int) offsetBegin), newLength);

        return result;
    }

    // Scales so that the loudest channel's energy, summed in single precision, is 1/64.
    void normalise (juce::AudioBuffer<float>& buffer)
    {
        const auto numSamples = buffer.getNumSamples();
        auto maxSumSquared = 0.0f;

        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        {
            const auto* samples = buffer.getReadPointer (channel);
            const auto sumSquared = std::accumulate (samples, samples + numSamples, 0.0f, [] (float sum, float sample) { return sum + (sample * sample); });
            maxSumSquared = juce::jmax (maxSumSquared, sumSquared);
        }

        // 0.125 is the square root of 1/64. A response with energy below 1e-8 is left unscaled
        // rather than blown up.
        const auto factor = maxSumSquared < 1e-8f ? 1.0f : 0.125f / std::sqrt (maxSumSquared);

        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            FVO::multiply (buffer.getWritePointer (channel), factor, numSamples);
    }

    juce::AudioBuffer<float> resampled (const juce::AudioBuffer<float>& buffer, double sourceRate, double destinationRate)
    {
        if (sourceRate == destinationRate)
            return buffer;

        const auto factorReading = sourceRate / destinationRate;
        // The memory source needs a buffer it may write to, so it reads this copy.
        juce::AudioBuffer<float> original = buffer;
        juce::MemoryAudioSource memorySource (original, false);
        juce::ResamplingAudioSource resamplingSource (&memorySource, false, buffer.getNumChannels());

        // A ratio above 1 shortens the response: 48000 samples at 96 kHz going to 48 kHz read at
        // 2.0 and give 24000, and never fewer than one.
        const auto finalSize = juce::roundToInt (juce::jmax (1.0, buffer.getNumSamples() / factorReading));
        resamplingSource.setResamplingRatio (factorReading);
        resamplingSource.prepareToPlay (finalSize, sourceRate);

        juce::AudioBuffer<float> result (buffer.getNumChannels(), finalSize);
        // One block of finalSize samples fills the whole result in a single call.
        resamplingSource.getNextAudioBlock ({ &result, 0, result.getNumSamples() });
        return result;
    }
}

/** Two channel engines; with a mono response they share its spectra. */
struct PartitionedConvolution::Engine
{
    Engine (const juce::AudioBuffer<float>& buffer, size_t maxBlockSize)
        : irSize (buffer.getNumSamples())
    {
        // With a mono response the second channel shares the first's spectra through
        // withSameResponse instead of building them again.
        const auto makeChannel = [&] (int channel) { return std::make_unique<UniformConvolutionEngine> (buffer.getReadPointer (channel), (size_t) buffer.getNumSamples(), maxBlockSize); };

        channels[0] = makeChannel (0);
        channels[1] = buffer.getNumChannels() > 1 ? makeChannel (1) : channels[0]->withSameResponse();
    }

    void process (const juce::dsp::AudioBlock<const float>& input, juce::dsp::AudioBlock<float>& output) noexcept
    {
        // channels holds two entries, so at most two channels are convolved.
        const auto numChannels = juce::jmin (channels.size(), input.getNumChannels(), output.getNumChannels());
        const auto numSamples = juce::jmin (input.getNumSamples(), output.getNumSamples());

        for (size_t channel = 0; channel < numChannels; ++channel)
            channels[channel]->processSamples (input.getChannelPointer (channel), output.getChannelPointer (channel), numSamples);

        // Output channels past those convolved copy channel 0, which has already been written
        // above.
        for (auto channel = numChannels; channel < output.getNumChannels(); ++channel)
            output.getSingleChannelBlock (channel).copyFrom (output.getSingleChannelBlock (0));
    }

    const int irSize;
    std::array<std::unique_ptr<UniformConvolutionEngine>, 2> channels;
};

PartitionedConvolution::PartitionedConvolution()
    : juce::Thread ("Convolution background loader"), response (unitResponse())
{
    startThread();
}

PartitionedConvolution::~PartitionedConvolution()
{
    // A timeout of -1 waits until run has returned, so the thread never outlives the members it
    // uses.
    stopThread (-1);
}

void PartitionedConvolution::prepare (const juce::dsp::ProcessSpec& spec)
{
    // discarded takes any engine still parked in readyEngine; it and the replaced current and
    // previous engines are freed on this thread at the end of prepare, outside the locks.
    std::unique_ptr<Engine> engine, discarded;

    {
        // factoryLock keeps the background thread from building with the old spec at the same
        // time.
        const std::lock_guard<std::mutex> factory (factoryLock);

        if (auto request = takeRequest())
            applyRequest (std::move (*request));

        factorySpec = spec;
        engine = makeEngine();

        const juce::SpinLock::ScopedLockType ready (readyLock);
        // An engine the background thread built for the old spec must not be installed after this
        // one.
        discarded = std::move (readyEngine);
    }

    fade.reset (spec.sampleRate, fadeSeconds);
    // Current and target both at 1 means no smoothing, so process runs the new engine alone with
    // no crossfade.
    fade.setCurrentAndTargetValue (1.0f);
    // Sized to the largest block so processCrossfade never allocates; blocks must not exceed
    // maximumBlockSize.
    fadeGains.setSize (1, (int) spec.maximumBlockSize);
    previousOutput.setSize ((int) spec.numChannels, (int) spec.maximumBlockSize);

    currentSize.store (engine->irSize);
    currentEngine = std::move (engine);
    previousEngine = nullptr;
    isActive = true;
}

void PartitionedConvolution::process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept
{
    if (! isActive)
        return;

    // A new response waits while the previous one still fades out.
    if (previousEngine == nullptr)
        installReadyEngine();

    auto& block = context.getOutputBlock();

    if (fade.isSmoothing())
        processCrossfade (block);
    else
        currentEngine->process (block, block);
}

void PartitionedConvolution::processCrossfade (juce::dsp::AudioBlock<float>& block) noexcept
{
    const auto numSamples = (int) block.getNumSamples();
    auto* gains = fadeGains.getWritePointer (0);

    // The gains weight the outgoing engine and fall from just below 1 toward 0 over the fade.
    for (int i = 0; i < numSamples; ++i)
        gains[i] = fade.getNextValue();

    juce::dsp::AudioBlock<float> previousBlock (previousOutput);
    previousBlock.clear();

    // The previous engine must read the input before the current engine overwrites block below;
    // with no previous engine the dry input is faded out instead.
    if (previousEngine != nullptr)
        previousEngine->process (block, previousBlock);
    else
        previousBlock.copyFrom (block);

    for (size_t channel = 0; channel < block.getNumChannels(); ++channel)
        FVO::multiply (previousBlock.getChannelPointer (channel), gains, numSamples);

    // Turns each gain g into 1 - g, the incoming engine's weight, so the two weights sum to 1 at
    // every sample.
    FVO::multiply (gains, -1.0f, numSamples);
    FVO::add (gains, 1.0f, numSamples);

    currentEngine->process (block, block);

    for (size_t channel = 0; channel < block.getNumChannels(); ++channel)
    {
        FVO::multiply (block.getChannelPointer (channel), gains, numSamples);
        FVO::add (block.getChannelPointer (channel), previousBlock.getChannelPointer (channel), numSamples);
    }

    // Once the fade reaches 0 the old engine goes back to the background thread, and the empty
    // previousEngine lets process take the next ready one.
    if (! fade.isSmoothing())
        retire (std::move (previousEngine));
}

void PartitionedConvolution::installReadyEngine() noexcept
{
    std::unique_ptr<Engine> engine;

    {
        // A try-lock: if the background thread holds readyLock, this block keeps the current
        // engine and the next block tries again.
        const juce::SpinLock::ScopedTryLockType ready (readyLock);

        if (! ready.isLocked() || readyEngine == nullptr)
            return;

        engine = std::move (readyEngine);
    }

    currentSize.store (engine->irSize);
    previousEngine = std::move (currentEngine);
    currentEngine = std::move (engine);
    fade.setCurrentAndTargetValue (1.0f);
    // The fade restarts at 1 toward 0 over fadeSeconds; the gains it yields weight previousEngine.
    fade.setTargetValue (0.0f);
}

void PartitionedConvolution::loadImpulseResponse (juce::AudioBuffer<float>&& buffer, double sampleRate, Stereo stereo, Trim trim, Normalise normalise)
{
    {
        const std::lock_guard<std::mutex> lock (requestLock);
        // A newer request replaces one not yet taken, so only the latest load is built.
        pendingRequest = Request { std::move (buffer), sampleRate, stereo, trim, normalise };
    }

    // Wakes run from its wait so the build starts at once.
    notify();
}

int PartitionedConvolution::getCurrentIRSize() const noexcept
{
    return currentSize.load();
}

std::optional<PartitionedConvolution::Request> PartitionedConvolution::takeRequest()
{
    const std::lock_guard<std::mutex> lock (requestLock);
    // Leaves pendingRequest empty, so each request is applied once.
    return std::exchange (pendingRequest, std::nullopt);
}

// Called with factoryLock held; resampling waits for makeEngine, where the target rate is known.
void PartitionedConvolution::applyRequest (Request request)
{
    wantsNormalise = request.normalise;
    responseRate = request.sampleRate;
    auto kept = keepChannels (request.buffer, request.stereo);
    response = request.trim == Trim::yes ? trimmed (kept) : std::move (kept);
}

std::unique_ptr<PartitionedConvolution::Engine> PartitionedConvolution::makeEngine() const
{
    auto prepared = resampled (response, responseRate, factorySpec.sampleRate);

    if (wantsNormalise == Normalise::yes)
        normalise (prepared);
    else
        prepared.applyGain ((float) (responseRate / factorySpec.sampleRate));

    return std::make_unique<Engine> (prepared, (size_t) factorySpec.maximumBlockSize);
}

void PartitionedConvolution::retire (std::unique_ptr<Engine> engine) noexcept
{
    if (engine == nullptr)
        return;

    // Only with the background thread stalled and every slot taken is the engine freed here.
    retiredFifo.write (1).forEach ([this, &engine] (int index) { retired[(size_t) index] = std::move (engine); });
}

void PartitionedConvolution::freeRetired() noexcept
{
    // Frees every engine the audio thread has retired since the last pass.
    retiredFifo.read (retiredFifo.getNumReady()).forEach ([this] (int index) { retired[(size_t) index] = nullptr; });
}

void PartitionedConvolution::run()
{
    while (! threadShouldExit())
    {
        freeRetired();

        auto built = false;

        {
            const std::lock_guard<std::mutex> factory (factoryLock);

            // The engine is built here, with factoryLock holding off prepare, and parked for
            // process to take.
            if (auto request = takeRequest())
            {
                applyRequest (std::move (*request));
                auto engine = makeEngine();

                const juce::SpinLock::ScopedLockType ready (readyLock);
                // The swap leaves any engine the audio thread had not yet taken in engine, which
                // is freed after the spin lock is released, at the end of this block.
                std::swap (readyEngine, engine);
                built = true;
            }
        }

        // Freed engines come back within this wait.
        if (! built)
            wait (10);
    }
}

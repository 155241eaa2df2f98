#pragma once

#include "UniformConvolutionEngine.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

/** Stands in for the framework's Convolution as the engine uses it (no latency, uniform
    partitioning) and computes the same bits: the response is prepared the same way (channels,
    trim, resampling, normalising), each channel runs the same partitioned algorithm, and a new
    response fades in over 50 ms as there.

    Responses are built on a thread of its own. The audio thread takes a finished one with a
    try-lock and hands the one it replaces back to that thread, so it never waits or frees.
*/
class PartitionedConvolution : private juce::Thread
{
public:
    using Stereo = juce::dsp::Convolution::Stereo;
    using Trim = juce::dsp::Convolution::Trim;
    using Normalise = juce::dsp::Convolution::Normalise;

    PartitionedConvolution();
    ~PartitionedConvolution() override;

    /** Finishes any pending load on the calling thread and builds the response for these settings;
        it is used from the first processed block on, without a fade.
    */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Convolves the block in place; at most two channels are convolved, further ones get
        the first channel's result. Does nothing before prepare.
    */
    void process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept;

    /** Asks for a new response, built on the background thread and faded in once ready;
        returns at once.
    */
    void loadImpulseResponse (juce::AudioBuffer<float>&& buffer, double sampleRate, Stereo stereo, Trim trim, Normalise normalise);

    /** Length in samples of the response in use, after trimming and resampling. */
    int getCurrentIRSize() const noexcept;

private:
    struct Engine;

    struct Request
    {
        juce::AudioBuffer<float> buffer;
        double sampleRate;
        Stereo stereo;
        Trim trim;
        Normalise normalise;
    };

    void run() override;
    std::optional<Request> takeRequest();
    void applyRequest (Request request);
    std::unique_ptr<Engine> makeEngine() const;
    void retire (std::unique_ptr<Engine> engine) noexcept;
    void freeRetired() noexcept;
    void installReadyEngine() noexcept;
    void processCrossfade (juce::dsp::AudioBlock<float>& block) noexcept;

    // Guarded by requestLock: the latest request not yet taken up.
    std::mutex requestLock;
    std::optional<Request> pendingRequest;

    // Guarded by factoryLock: what the next engine is built from.
    std::mutex factoryLock;
    juce::dsp::ProcessSpec factorySpec { 44100.0, 128, 2 };
    juce::AudioBuffer<float> response;
    double responseRate = 44100.0;
    Normalise wantsNormalise = Normalise::no;

    // A finished engine waiting for the audio thread.
    juce::SpinLock readyLock;
    std::unique_ptr<Engine> readyEngine;

    // Engines the audio thread has let go of, freed on the background thread.
    static constexpr int retiredCapacity = 16;
    juce::AbstractFifo retiredFifo { retiredCapacity };
    std::array<std::unique_ptr<Engine>, retiredCapacity> retired;

    // Audio thread.
    std::unique_ptr<Engine> currentEngine, previousEngine;
    juce::LinearSmoothedValue<float> fade;
    juce::AudioBuffer<float> fadeGains, previousOutput;
    bool isActive = false;
    std::atomic<int> currentSize { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PartitionedConvolution)
};

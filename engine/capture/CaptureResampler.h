#pragma once

#include "Capture.h"

#include <cstddef>
#include <vector>

/** Converts a stream from one sample rate to another with a windowed-sinc interpolator: each
    output sample is the band-limited input at its own instant, delayed by a fixed half filter
    length. Allocates in prepare() only.
*/
class SincResampler
{
public:
    /** Sizes everything for input blocks of up to maxInput samples. */
    void prepare (double inputRate, double outputRate, size_t maxInput);

    /** Back to silence. */
    void reset() noexcept;

    /** Takes numInput samples and writes the outputs they complete (at most maxOutput()) to
        output; returns how many.
    */
    size_t process (const float* input, size_t numInput, float* output) noexcept;

    /** The most outputs one call can give. */
    size_t maxOutput() const noexcept { return maxOutputs; }

    /** The delay from input to output, in input samples. */
    double delayInInputSamples() const noexcept { return (double) halfWidth; }

private:
    std::vector<float> table, history;
    size_t halfWidth = 0, stored = 0, maxOutputs = 0;
    double step = 1.0, position = 0.0, phasesPerSample = 0.0;
};

/** A capture played at the device's sample rate: at another rate than the capture's own, the
    input is resampled to the capture's rate around it and back, which delays the sound by
    getLatencySamples(). At the capture's own rate it is the capture alone, with no delay.

    prepare() allocates; reset() and process() never allocate, lock or wait.
*/
class CaptureResampler
{
public:
    explicit CaptureResampler (Capture& captureToPlay) noexcept : capture (captureToPlay) {}

    void prepare (double deviceRate, size_t maxBlock);
    void reset() noexcept;

    /** Replaces numSamples (at most the prepared block size) with the capture's output. */
    void process (float* samples, size_t numSamples) noexcept;

    /** The delay the resampling adds, in device samples (0 at the capture's own rate). */
    double getLatency() const noexcept { return latency; }

    /** The delay rounded to whole samples, for a host's delay compensation. */
    int getLatencySamples() const noexcept { return (int) (latency + 0.5); }

    bool isResampling() const noexcept { return resampling; }

private:
    Capture& capture;
    SincResampler up, down;
    std::vector<float> atCaptureRate, queue;
    size_t queued = 0, maxDeviceBlock = 0;
    double latency = 0.0;
    bool resampling = false;
};

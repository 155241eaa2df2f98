#include "CaptureResampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
    // Zero crossings of the sinc on each side at full bandwidth: a stop band about 80 dB down.
    constexpr double zeroCrossings = 16.0;
    // The pass band's share of the narrower rate's Nyquist frequency (20.3 kHz at 44.1 kHz).
    constexpr double passBand = 0.92;
    constexpr double kaiserBeta = 8.0;
    constexpr int tablePhases = 512;

    double besselI0 (double x) noexcept
    {
        double sum = 1.0, term = 1.0;
        for (int k = 1; k < 50; ++k)
        {
            term *= (x / (2.0 * k)) * (x / (2.0 * k));
            sum += term;
        }
        return sum;
    }

    // Two samples the delay queue starts with, so that a block for which the down-converter
    // completes a sample less than usual still finds its samples waiting.
    constexpr size_t queueLead = 2;
}

void SincResampler::prepare (double inputRate, double outputRate, size_t maxInput)
{
    const auto cutoff = passBand * std::min (1.0, outputRate / inputRate);
    step = inputRate / outputRate;
    halfWidth = (size_t) std::ceil (zeroCrossings / cutoff);
    phasesPerSample = tablePhases;

    // h (x) = cutoff sinc (cutoff x) times a Kaiser window over [-halfWidth, halfWidth], sampled
    // tablePhases times per input sample (plus one for the interpolation at the end).
    const auto length = 2 * halfWidth * (size_t) tablePhases + 2;
    table.assign (length, 0.0f);
    const auto pi = 3.14159265358979323846;

    for (size_t i = 0; i < length; ++i)
    {
        const auto x = (double) i / tablePhases - (double) halfWidth;
        const auto r = x / (double) halfWidth;
        const auto window = std::abs (r) < 1.0 ? besselI0 (kaiserBeta * std::sqrt (1.0 - r * r)) / besselI0 (kaiserBeta) : 0.0;
        const auto sinc = x == 0.0 ? 1.0 : std::sin (pi * cutoff * x) / (pi * cutoff * x);
        table[i] = (float) (cutoff * sinc * window);
    }

    history.assign (2 * halfWidth + maxInput + 1, 0.0f);
    maxOutputs = (size_t) std::ceil ((double) maxInput / step) + 2;
    reset();
}

void SincResampler::reset() noexcept
{
    std::fill (history.begin(), history.end(), 0.0f);
    // The first 2 halfWidth samples are silence before the stream; output k stands at input
    // time k step and shows the input halfWidth samples earlier.
    stored = 2 * halfWidth;
    position = (double) stored;
}

size_t SincResampler::process (const float* input, size_t numInput, float* output) noexcept
{
    numInput = std::min (numInput, history.size() - stored);
    std::copy_n (input, numInput, history.begin() + (std::ptrdiff_t) stored);
    stored += numInput;
    size_t produced = 0;

    while (position <= (double) (stored - 1) && produced < maxOutputs)
    {
        // The band-limited input at centre = position - halfWidth, from the samples around it.
        const auto centre = position - (double) halfWidth;
        const auto first = (size_t) std::floor (centre) - halfWidth + 1;
        double sum = 0.0;

        for (size_t i = first; i <= first + 2 * halfWidth - 1; ++i)
        {
            const auto x = (centre - (double) i + (double) halfWidth) * phasesPerSample;
            const auto index = (size_t) x;
            const auto fraction = (float) (x - (double) index);
            const auto h = table[index] + fraction * (table[index + 1] - table[index]);
            sum += (double) (h * history[i]);
        }

        output[produced++] = (float) sum;
        position += step;
    }

    // Keep what later outputs still need: from 2 halfWidth samples before the next centre on.
    const auto keepFrom = std::min (stored, (size_t) std::floor (position) - 2 * halfWidth);
    std::memmove (history.data(), history.data() + keepFrom, (stored - keepFrom) * sizeof (float));
    stored -= keepFrom;
    position -= (double) keepFrom;
    return produced;
}

void CaptureResampler::prepare (double deviceRate, size_t maxBlock)
{
    maxDeviceBlock = std::max<size_t> (1, maxBlock);
    const auto captureRate = capture.getInfo().sampleRate;
    resampling = std::abs (deviceRate - captureRate) > 1.0e-6 * captureRate;

    if (! resampling)
    {
        capture.prepare (maxDeviceBlock);
        latency = 0.0;
        return;
    }

    up.prepare (deviceRate, captureRate, maxDeviceBlock);
    down.prepare (captureRate, deviceRate, up.maxOutput());
    capture.prepare (up.maxOutput());
    atCaptureRate.assign (up.maxOutput(), 0.0f);
    queue.assign (queueLead + maxDeviceBlock + down.maxOutput(), 0.0f);

    // Up: the capture-rate stream shows the input up.delay device samples late; down: the
    // device-rate result shows it down.delay capture samples late; then the queue's lead.
    latency = up.delayInInputSamples() + down.delayInInputSamples() * deviceRate / captureRate + (double) queueLead;
    reset();
}

void CaptureResampler::reset() noexcept
{
    capture.reset();

    if (! resampling)
        return;

    up.reset();
    down.reset();
    std::fill (queue.begin(), queue.end(), 0.0f);
    queued = queueLead;
}

void CaptureResampler::process (float* samples, size_t numSamples) noexcept
{
    if (! resampling)
    {
        capture.process (samples, numSamples);
        return;
    }

    const auto atRate = up.process (samples, numSamples, atCaptureRate.data());
    capture.process (atCaptureRate.data(), atRate);

    // The queue holds a couple of samples between blocks; were it ever to fill up, the oldest go.
    if (queued + down.maxOutput() > queue.size())
    {
        const auto excess = queued + down.maxOutput() - queue.size();
        std::memmove (queue.data(), queue.data() + excess, (queued - excess) * sizeof (float));
        queued -= excess;
    }

    queued += down.process (atCaptureRate.data(), atRate, queue.data() + queued);

    // Should the queue ever run short, the missing samples are silence rather than stale.
    const auto available = std::min (queued, numSamples);
    std::copy_n (queue.data(), available, samples);
    std::fill (samples + available, samples + numSamples, 0.0f);
    std::memmove (queue.data(), queue.data() + available, (queued - available) * sizeof (float));
    queued -= available;
}

#include "engine/capture/CaptureResampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
    // A capture that passes its input through unchanged (a one-tap impulse response at 48 kHz),
    // so that what comes out is the resampling alone.
    std::unique_ptr<Capture> identityCapture()
    {
        auto loaded = Capture::loadText (R"({"version":"0.5.4","sample_rate":48000,"architecture":"Linear","config":{"receptive_field":1,"bias":false},"weights":[1]})", "identity");
        EXPECT_NE (loaded.capture, nullptr) << loaded.error;
        return std::move (loaded.capture);
    }

    // Plays a sine through in blocks of varying size; returns the largest difference from the
    // sine delayed by the reported latency, after the filters have filled, relative to its level.
    double sineErrorDb (CaptureResampler& resampler, double rate, double frequency, size_t maxBlock)
    {
        const auto length = (size_t) rate;
        const auto omega = 2.0 * 3.14159265358979323846 * frequency / rate;
        std::vector<float> samples (length);
        for (size_t i = 0; i < length; ++i)
            samples[i] = (float) (0.5 * std::sin (omega * (double) i));

        std::mt19937 random (7);
        for (size_t start = 0; start < length;)
        {
            const auto size = std::min (length - start, (size_t) std::uniform_int_distribution<int> (1, (int) maxBlock) (random));
            resampler.process (samples.data() + start, size);
            start += size;
        }

        double worst = 0.0;
        for (size_t i = length / 4; i < length; ++i)
            worst = std::max (worst, std::abs (samples[i] - 0.5 * std::sin (omega * ((double) i - resampler.getLatency()))));

        return 20.0 * std::log10 (worst / 0.5 + 1.0e-30);
    }
}

TEST (CaptureResampler, AtTheCapturesOwnRateItIsTheCaptureAloneWithNoDelay)
{
    auto capture = identityCapture();
    CaptureResampler resampler (*capture);
    resampler.prepare (48000.0, 256);
    EXPECT_FALSE (resampler.isResampling());
    EXPECT_EQ (resampler.getLatencySamples(), 0);

    std::vector<float> samples { 0.25f, -1.0f, 0.5f, 0.0f, 0.125f };
    const auto input = samples;
    resampler.process (samples.data(), samples.size());
    EXPECT_EQ (samples, input);
}

TEST (CaptureResampler, OtherRatesGiveTheInputBackDelayedByTheReportedLatency)
{
    // Device rates around the capture's 48 kHz; tones across the pass band and block sizes from
    // one sample up. The reported delay is the one the tone comes out with (a wrong one shows as
    // a phase error far above the bound), and it stays below 1.5 ms.
    const struct
    {
        double rate, frequency;
        size_t maxBlock;
    } cases[] = {
        { 44100.0, 1000.0, 512 },
        { 44100.0, 15000.0, 64 },
        { 88200.0, 1000.0, 256 },
        { 96000.0, 5000.0, 1024 },
        { 32000.0, 3000.0, 32 },
    };

    for (const auto& c : cases)
    {
        auto capture = identityCapture();
        CaptureResampler resampler (*capture);
        resampler.prepare (c.rate, c.maxBlock);
        EXPECT_TRUE (resampler.isResampling());
        EXPECT_GT (resampler.getLatency(), 0.0);
        EXPECT_LT (resampler.getLatency() / c.rate, 0.0015) << c.rate;
        EXPECT_LT (sineErrorDb (resampler, c.rate, c.frequency, c.maxBlock), -60.0) << c.rate << " Hz device, " << c.frequency << " Hz tone";

        // After a reset it starts again from silence: the same figures.
        resampler.reset();
        EXPECT_LT (sineErrorDb (resampler, c.rate, c.frequency, c.maxBlock), -60.0) << c.rate << " Hz device after a reset";
    }
}

TEST (CaptureResampler, ToneAboveTheNarrowerRatesBandIsRemoved)
{
    // At 96 kHz a 30 kHz tone is above the 48 kHz capture's band: it must not fold back into it.
    auto capture = identityCapture();
    CaptureResampler resampler (*capture);
    resampler.prepare (96000.0, 128);

    std::vector<float> samples (96000);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = (float) (0.5 * std::sin (2.0 * 3.14159265358979323846 * 30000.0 * (double) i / 96000.0));
    for (size_t start = 0; start < samples.size(); start += 128)
        resampler.process (samples.data() + start, 128);

    double peak = 0.0;
    for (size_t i = samples.size() / 2; i < samples.size(); ++i)
        peak = std::max (peak, (double) std::abs (samples[i]));
    EXPECT_LT (20.0 * std::log10 (peak / 0.5 + 1.0e-30), -60.0);
}

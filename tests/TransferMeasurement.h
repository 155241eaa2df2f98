#pragma once

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <complex>
#include <vector>

namespace AmpTest
{
    /** The group delay in samples at one frequency of whatever process does to a block in place,
        channel 0, measured as a listener would: white noise of the given RMS level through it,
        block by block, and the transfer function taken from the cross-spectrum of input and
        output. The noise repeats with the FFT's period and has the same power in every bin, so
        that once the process has settled every period out is the circular response to the
        period in: no window biases the cross-spectrum and no bin lacks signal.
    */
    template <typename Process>
    double groupDelaySamples (Process&& process, double rate, int numChannels, int blockSize, double frequency, float rms = 0.01f)
    {
        const auto order = juce::roundToInt (std::log2 (rate / 48000.0)) + 13;
        const auto period = 1 << order;
        constexpr int numPeriods = 8;
        const auto settlingPeriods = (int) std::ceil (rate / period);
        const auto length = (settlingPeriods + numPeriods) * period;
        juce::dsp::FFT fft (order);

        // Unit magnitudes at random phases, transformed back and scaled to the RMS asked for.
        std::vector<std::complex<float>> spectrum ((size_t) period), noise ((size_t) period);
        juce::Random random (17);
        for (size_t k = 1; k < (size_t) period / 2; ++k)
        {
            spectrum[k] = std::polar (1.0f, juce::MathConstants<float>::twoPi * random.nextFloat());
            spectrum[(size_t) period - k] = std::conj (spectrum[k]);
        }
        fft.perform (spectrum.data(), noise.data(), true);
        const auto scale = rms / std::sqrt ((float) (period / 2 - 1) * 2.0f / ((float) period * (float) period));

        juce::AudioBuffer<float> output (numChannels, length);
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < length; ++i)
                output.setSample (c, i, scale * noise[(size_t) (i % period)].real());

        for (int start = 0; start < length; start += blockSize)
        {
            juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), numChannels, start, juce::jmin (blockSize, length - start));
            process (block);
        }

        std::vector<float> x ((size_t) period * 2, 0.0f), y ((size_t) period * 2);
        for (int i = 0; i < period; ++i)
            x[(size_t) i] = scale * noise[(size_t) i].real();
        fft.performRealOnlyForwardTransform (x.data(), true);

        // The cross-spectrum over the periods, in the bins a few steps either side of the frequency.
        constexpr int span = 4;
        const auto centre = juce::roundToInt (frequency * period / rate);
        std::vector<std::complex<double>> cross (2 * span + 1);

        for (int p = settlingPeriods; p < settlingPeriods + numPeriods; ++p)
        {
            std::fill (y.begin(), y.end(), 0.0f);
            std::copy_n (output.getReadPointer (0, p * period), period, y.begin());
            fft.performRealOnlyForwardTransform (y.data(), true);

            for (int j = -span; j <= span; ++j)
            {
                const auto k = (size_t) (centre + j);
                cross[(size_t) (j + span)] += std::conj (std::complex<double> (x[2 * k], x[2 * k + 1])) * std::complex<double> (y[2 * k], y[2 * k + 1]);
            }
        }

        // The phase's slope by least squares, each phase taken relative to the centre bin's.
        auto sum = 0.0, weights = 0.0;
        for (int j = -span; j <= span; ++j)
        {
            sum += j * std::arg (cross[(size_t) (j + span)] * std::conj (cross[(size_t) span]));
            weights += j * j;
        }

        return -(sum / weights) / (juce::MathConstants<double>::twoPi / period);
    }
} // namespace AmpTest

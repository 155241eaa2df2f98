#include "HalfBandStage.h"

#include "SimdLevel.h"

#include <cstring>

HalfBandStage::HalfBandFilter::HalfBandFilter (const juce::dsp::FIR::Coefficients<float>& coefficients)
    : order (coefficients.getFilterOrder())
{
    const auto* raw = coefficients.getRawCoefficients();
    const auto length = order + 1;
    const auto half = length / 2;

    for (size_t k = 0; k < half; k += 2)
        taps.push_back (raw[k]);

    centre = raw[half];
}

HalfBandStage::HalfBandStage (size_t channels, float transitionWidthUp, float stopbandDbUp, float transitionWidthDown, float stopbandDbDown)
    : numChannels (channels),
      up (*juce::dsp::FilterDesign<float>::designFIRLowpassHalfBandEquirippleMethod (transitionWidthUp, stopbandDbUp)),
      down (*juce::dsp::FilterDesign<float>::designFIRLowpassHalfBandEquirippleMethod (transitionWidthDown, stopbandDbDown)),
      upHistoryLength (2 * up.taps.size() - 1),
      downHistoryLength (2 * down.taps.size() - 1),
      oddDelayLength (down.taps.size())
{
}

void HalfBandStage::initProcessing (size_t maximumInputSamples)
{
    maximumInput = maximumInputSamples;
    buffer.setSize ((int) numChannels, (int) (2 * maximumInput), false, false, true);
    upHistory.assign (numChannels * (upHistoryLength + maximumInput), 0.0f);
    downHistory.assign (numChannels * (downHistoryLength + maximumInput), 0.0f);
    oddDelay.assign (numChannels * (oddDelayLength + maximumInput), 0.0f);
}

void HalfBandStage::reset() noexcept
{
    buffer.clear();
    std::fill (upHistory.begin(), upHistory.end(), 0.0f);
    std::fill (downHistory.begin(), downHistory.end(), 0.0f);
    std::fill (oddDelay.begin(), oddDelay.end(), 0.0f);
}

float HalfBandStage::getLatencyInSamples() const noexcept
{
    return static_cast<float> (up.order + down.order) * 0.5f;
}

juce::dsp::AudioBlock<float> HalfBandStage::getProcessedSamples (size_t numSamples) noexcept
{
    return juce::dsp::AudioBlock<float> (buffer).getSubBlock (0, numSamples);
}

namespace
{
    typedef float Floats4 __attribute__ ((vector_size (16)));
    typedef float Floats8 __attribute__ ((vector_size (32)));

    // Consecutive outputs from the first given on, two vectors of them at a time, each lane with
    // the multiplies and adds of the scalar loop in the same order; returns the first output
    // left over. Vector is a generic vector of floats, compiled for the instruction set of the
    // function it is inlined into; loads and stores go through memcpy, so no vector is passed in
    // a call.
    template <typename Vector>
    [[gnu::always_inline]] inline size_t filterInVectors (const float* taps, size_t numTaps, const float* history, float* output, size_t first, size_t numOutputs) noexcept
    {
        constexpr size_t lanes = sizeof (Vector) / sizeof (float);
        const auto newest = 2 * numTaps - 1;
        auto i = first;

        for (; i + 2 * lanes <= numOutputs; i += 2 * lanes)
        {
            Vector sums[2] {};

            for (size_t m = 0; m < numTaps; ++m)
            {
                const auto t = taps[m];
                Vector tap;
                if constexpr (lanes == 4)
                    tap = Vector { t, t, t, t };
                else
                    tap = Vector { t, t, t, t, t, t, t, t };

                for (size_t v = 0; v < 2; ++v)
                {
                    Vector older, newer;
                    std::memcpy (&older, history + i + m + lanes * v, sizeof (Vector));
                    std::memcpy (&newer, history + i + newest - m + lanes * v, sizeof (Vector));
                    sums[v] = sums[v] + (older + newer) * tap;
                }
            }

            std::memcpy (output + i, &sums[0], sizeof (Vector));
            std::memcpy (output + i + lanes, &sums[1], sizeof (Vector));
        }

        return i;
    }

    // Sixteen consecutive outputs at a time in two AVX registers; no fused multiply-adds.
    __attribute__ ((target ("avx"))) size_t filterSixteenAtATime (const float* taps, size_t numTaps, const float* history, float* output, size_t numOutputs) noexcept
    {
        return filterInVectors<Floats8> (taps, numTaps, history, output, 0, numOutputs);
    }
}

// output[i] = sum over m of (history[i + m] + history[i + 2n + 1 - m]) * taps[m], summed from
// m = 0 up, starting from zero: the oldest sample pairs with the newest as in the framework.
void HalfBandStage::filter (const HalfBandFilter& fir, const float* history, float* output, size_t numOutputs) noexcept
{
    const auto numTaps = fir.taps.size();
    const auto newest = 2 * numTaps - 1;
    const auto* taps = fir.taps.data();
    auto i = SimdLevel::current() == SimdLevel::Set::avx2 ? filterSixteenAtATime (taps, numTaps, history, output, numOutputs) : 0;
    i = filterInVectors<Floats4> (taps, numTaps, history, output, i, numOutputs);

    for (; i < numOutputs; ++i)
    {
        auto sum = 0.0f;

        for (size_t m = 0; m < numTaps; ++m)
            sum += (history[i + m] + history[i + newest - m]) * taps[m];

        output[i] = sum;
    }
}

void HalfBandStage::processSamplesUp (const juce::dsp::AudioBlock<const float>& input) noexcept
{
    const auto numSamples = input.getNumSamples();
    const auto stride = upHistoryLength + maximumInput;
    jassert (input.getNumChannels() <= numChannels && numSamples <= maximumInput);
    const auto middle = up.taps.size();

    for (size_t channel = 0; channel < input.getNumChannels(); ++channel)
    {
        const auto* samples = input.getChannelPointer (channel);
        auto* history = upHistory.data() + channel * stride;
        auto* newSamples = history + upHistoryLength;
        auto* even = buffer.getWritePointer ((int) channel);
        auto* interleaved = even;

        for (size_t i = 0; i < numSamples; ++i)
            newSamples[i] = 2 * samples[i];

        // The even outputs go to the upper half of the output first, then both phases are
        // interleaved from the front, which never overtakes the unread even outputs.
        even += numSamples;
        filter (up, history, even, numSamples);

        for (size_t i = 0; i < numSamples; ++i)
        {
            interleaved[2 * i] = even[i];
            interleaved[2 * i + 1] = history[i + middle] * up.centre;
        }

        std::memmove (history, history + numSamples, upHistoryLength * sizeof (float));
    }
}

void HalfBandStage::processSamplesDown (juce::dsp::AudioBlock<float>& output) noexcept
{
    const auto numSamples = output.getNumSamples();
    const auto evenStride = downHistoryLength + maximumInput;
    jassert (output.getNumChannels() <= numChannels && numSamples <= maximumInput);
    const auto oddStride = oddDelayLength + maximumInput;

    for (size_t channel = 0; channel < output.getNumChannels(); ++channel)
    {
        const auto* samples = buffer.getReadPointer ((int) channel);
        auto* history = downHistory.data() + channel * evenStride;
        auto* delay = oddDelay.data() + channel * oddStride;
        auto* result = output.getChannelPointer (channel);

        for (size_t i = 0; i < numSamples; ++i)
        {
            history[downHistoryLength + i] = samples[2 * i];
            delay[oddDelayLength + i] = samples[2 * i + 1];
        }

        filter (down, history, result, numSamples);

        for (size_t i = 0; i < numSamples; ++i)
            result[i] += delay[i] * down.centre;

        std::memmove (history, history + numSamples, downHistoryLength * sizeof (float));
        std::memmove (delay, delay + numSamples, oddDelayLength * sizeof (float));
    }
}

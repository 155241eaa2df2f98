/*
 * One 2x half-band stage that keeps a linear history per channel: the last historyLength inputs
 * followed by the current block, so filter reads every window without wrapping. processSamplesUp
 * filters the input into buffer at twice the rate. The even phase goes through the symmetric taps,
 * and the odd phase is the centre tap times a delayed sample. processSamplesDown splits buffer
 * into those two phases and sums them into the output. After each block the history tail moves to
 * the front; initProcessing sizes everything, and a block must not exceed maximumInput samples.
 */
#include "HalfBandStage.h"

#include "native/HalfBandKernels.h"

#include <cstring>

HalfBandStage::HalfBandFilter::HalfBandFilter (const juce::dsp::FIR::Coefficients<float>& coefficients)
    : order (coefficients.getFilterOrder())
{
    const auto* raw = coefficients.getRawCoefficients();
    const auto length = order + 1;
    const auto half = length / 2;

    // Only the taps at even indices below the centre are kept; the mirrored taps come from
    // symmetry in filter. For example, length 11 keeps raw[0], raw[2] and raw[4] and takes raw[5]
    // as the centre.
    for (size_t k = 0; k < half; k += 2)
        taps.push_back (raw[k]);

    centre = raw[half];
}

// A window spans 2 * taps.size() samples, so each history keeps one fewer old sample ahead of the
// block's new ones. The odd phase's delay is taps.size() samples.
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
    // At the higher rate a block of maximumInput samples doubles in length.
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

// output[i] = sum over m of (history[i + m] + history[i + 2n + 1 - m]) * taps[m], summed from
// m = 0 up, starting from zero: the oldest sample pairs with the newest as in the framework.
void HalfBandStage::filter (const HalfBandFilter& fir, const float* history, float* output, size_t numOutputs) noexcept
{
    const auto numTaps = fir.taps.size();
    const auto newest = 2 * numTaps - 1;
    const auto* taps = fir.taps.data();
    // The kernel returns how many outputs it has written, and the scalar loop completes the rest
    // in the same summing order.
    auto i = HalfBandKernels::filter (taps, numTaps, history, output, numOutputs);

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

        // Doubling makes up for the zeros in the stuffed odd phase, which would otherwise halve
        // the level.
        for (size_t i = 0; i < numSamples; ++i)
            newSamples[i] = 2 * samples[i];

        // The even outputs go to the upper half of the output first, then both phases are
        // interleaved from the front, which never overtakes the unread even outputs.
        even += numSamples;
        filter (up, history, even, numSamples);

        for (size_t i = 0; i < numSamples; ++i)
        {
            interleaved[2 * i] = even[i];
            // The odd output is the centre tap times the sample at the middle of the window, since
            // that phase's other taps are zero.
            interleaved[2 * i + 1] = history[i + middle] * up.centre;
        }

        // The last upHistoryLength samples become the next block's history. The two regions
        // overlap when the block is shorter than the history, hence memmove.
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
            // Even higher-rate samples feed the symmetric taps, and odd ones feed the delay line
            // read by the centre tap.
            history[downHistoryLength + i] = samples[2 * i];
            delay[oddDelayLength + i] = samples[2 * i + 1];
        }

        filter (down, history, result, numSamples);

        // delay[i] is the odd sample from oddDelayLength lower-rate samples before sample i, which
        // lines it up with the centre of the even window.
        for (size_t i = 0; i < numSamples; ++i)
            result[i] += delay[i] * down.centre;

        std::memmove (history, history + numSamples, downHistoryLength * sizeof (float));
        std::memmove (delay, delay + numSamples, oddDelayLength * sizeof (float));
    }
}

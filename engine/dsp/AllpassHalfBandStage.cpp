/*
 * Doubles and halves the sample rate of several channels with a half-band filter built from two
 * chains of first-order allpass sections per channel. processSamplesUp filters the input into the
 * stage's own buffer at twice the rate, getProcessedSamples exposes that buffer for work at the
 * higher rate, and processSamplesDown filters it back into the caller's block at the lower rate.
 * Channels are handled in pairs: each pair's section states are loaded into a Lanes object,
 * stepped sample by sample, then written back so the next block continues the recursion.
 * initProcessing must run before any processing, since it sizes the buffer and every state vector.
 */
#include "AllpassHalfBandStage.h"

namespace
{
    // Sections per chain; the framework's designs for any sensible width and stopband need fewer.
    constexpr size_t maximumSections = 16;

    using Design = juce::dsp::FilterDesign<float>;

    // Tiny states become zero after every block, as in the framework's oversampler, which does
    // so for every channel it was made for; NaN becomes zero too.
    void snapToZero (std::vector<float>& states) noexcept
    {
        // Any comparison with NaN is false, so the negated range test catches NaN as well as
        // values within 1e-8 of zero.
        for (auto& state : states)
            if (! (state < -1.0e-8f || state > 1.0e-8f))
                state = 0.0f;
    }

    // One first-order allpass section in z^2 as the framework steps it, on every lane alike.
    template <size_t endLane, size_t numLanes>
    inline void allpass (std::array<float, numLanes>& x, const std::array<float, numLanes>& alpha, std::array<float, numLanes>& state) noexcept
    {
        for (size_t lane = 0; lane < endLane; ++lane)
        {
            const auto output = alpha[lane] * x[lane] + state[lane];
            state[lane] = x[lane] - alpha[lane] * output;
            x[lane] = output;
        }
    }

    /** The sections of a channel group in registers: lanes 0 to n - 1 carry the channels' direct
        chains, lanes n to 2n - 1 their delayed chains.
    */
    template <size_t numChannels>
    struct Lanes
    {
        static constexpr size_t numLanes = 2 * numChannels;
        using Vector = std::array<float, numLanes>;

        Lanes (const std::vector<float>& direct, const std::vector<float>& delayed, const float* states) noexcept
            : numShared (delayed.size()), hasExtra (direct.size() > delayed.size())
        {
            // The sections are held in fixed arrays of maximumSections, and the direct chain has
            // either the same number of sections as the delayed one or exactly one more.
            jassert (direct.size() <= maximumSections && (direct.size() == delayed.size() || direct.size() == delayed.size() + 1));
            // Each channel's states lie together, direct ones first: with 3 direct and 2 delayed
            // sections, channel 1's first delayed state is at index 1 * 5 + 3 = 8.
            const auto perChannel = direct.size() + delayed.size();

            for (size_t c = 0; c < numChannels; ++c)
            {
                for (size_t k = 0; k < direct.size(); ++k)
                    std::tie (alpha[k][c], state[k][c]) = std::make_tuple (direct[k], states[c * perChannel + k]);

                for (size_t k = 0; k < delayed.size(); ++k)
                    std::tie (alpha[k][numChannels + c], state[k][numChannels + c]) = std::make_tuple (delayed[k], states[c * perChannel + direct.size() + k]);
            }
        }

        void store (const std::vector<float>& direct, const std::vector<float>& delayed, float* states) const noexcept
        {
            const auto perChannel = direct.size() + delayed.size();

            for (size_t c = 0; c < numChannels; ++c)
            {
                for (size_t k = 0; k < direct.size(); ++k)
                    states[c * perChannel + k] = state[k][c];

                for (size_t k = 0; k < delayed.size(); ++k)
                    states[c * perChannel + direct.size() + k] = state[k][numChannels + c];
            }
        }

        // Both chains of every channel through their sections; the direct chain's extra last
        // section on its lanes alone.
        void run (Vector& x) noexcept
        {
            // With 3 direct and 2 delayed sections, numShared is 2 and both run on every lane; the
            // third runs only on lanes 0 to n - 1.
            for (size_t k = 0; k < numShared; ++k)
                allpass<numLanes> (x, alpha[k], state[k]);

            if (hasExtra)
                allpass<numChannels> (x, alpha[numShared], state[numShared]);
        }

        const size_t numShared;
        const bool hasExtra;
        // Delayed lanes of alpha[numShared] stay zero when hasExtra is set, but run never steps
        // those lanes through that section.
        std::array<Vector, maximumSections> alpha {}, state {};
    };
}

AllpassHalfBandStage::Filter::Filter (const Design::IIRPolyphaseAllpassStructure& structure)
{
    // The delayed chain's first element is the pure delay of one sample at the higher rate,
    // which the interleaving of even and odd samples carries.
    for (auto* section : structure.directPath)
        direct.push_back (section->coefficients[0]);

    for (int i = 1; i < structure.delayedPath.size(); ++i)
        delayed.push_back (structure.delayedPath.getObjectPointer (i)->coefficients[0]);
}

AllpassHalfBandStage::AllpassHalfBandStage (size_t channels, float transitionWidthUp, float stopbandDbUp, float transitionWidthDown, float stopbandDbDown)
    : numChannels (channels),
      upFilter (Design::designIIRLowpassHalfBandPolyphaseAllpassMethod (transitionWidthUp, stopbandDbUp)),
      downFilter (Design::designIIRLowpassHalfBandPolyphaseAllpassMethod (transitionWidthDown, stopbandDbDown))
{
}

void AllpassHalfBandStage::initProcessing (size_t maximumInputSamples)
{
    // Twice the input length, because up-sampling writes two samples for each input sample.
    buffer.setSize ((int) numChannels, (int) (2 * maximumInputSamples), false, false, true);
    upStates.assign (numChannels * (upFilter.direct.size() + upFilter.delayed.size()), 0.0f);
    downStates.assign (numChannels * (downFilter.direct.size() + downFilter.delayed.size()), 0.0f);
    downDelays.assign (numChannels, 0.0f);
}

void AllpassHalfBandStage::reset() noexcept
{
    buffer.clear();
    std::fill (upStates.begin(), upStates.end(), 0.0f);
    std::fill (downStates.begin(), downStates.end(), 0.0f);
    std::fill (downDelays.begin(), downDelays.end(), 0.0f);
}

// At low frequencies a section with coefficient a delays by 2 (1 - a) / (1 + a) samples; the
// delayed chain adds its one sample, and the half-band filter, half of each chain, takes the
// mean of the two.
double AllpassHalfBandStage::delayOf (const Filter& filter) noexcept
{
    const auto chain = [] (const std::vector<float>& coefficients) {
        auto delay = 0.0;
        for (const auto a : coefficients)
            delay += 2.0 * (1.0 - a) / (1.0 + a);
        return delay;
    };

    // For direct {0.5} and no delayed sections: (2 * 0.5 / 1.5 + 1 + 0) / 2 = (0.667 + 1) / 2 =
    // 0.833.
    return (chain (filter.direct) + 1.0 + chain (filter.delayed)) / 2.0;
}

double AllpassHalfBandStage::getLatencyInSamples() const noexcept { return delayOf (upFilter) + delayOf (downFilter); }

juce::dsp::AudioBlock<float> AllpassHalfBandStage::getProcessedSamples (size_t numSamples) noexcept
{
    // numSamples counts samples at the higher rate, so it can be at most twice the maximum given
    // to initProcessing.
    return juce::dsp::AudioBlock<float> (buffer).getSubBlock (0, numSamples);
}

template <size_t groupSize>
void AllpassHalfBandStage::up (const Filter& filter, float* states, std::array<const float*, groupSize> input, std::array<float*, groupSize> output, size_t numSamples) noexcept
{
    // States stay in the Lanes copy for the whole block; without the store at the end, every block
    // would restart from the old states.
    Lanes<groupSize> lanes (filter.direct, filter.delayed, states);

    for (size_t i = 0; i < numSamples; ++i)
    {
        typename Lanes<groupSize>::Vector x;
        for (size_t c = 0; c < groupSize; ++c)
            x[c] = x[groupSize + c] = input[c][i];

        lanes.run (x);

        for (size_t c = 0; c < groupSize; ++c)
        {
            output[c][2 * i] = x[c];
            output[c][2 * i + 1] = x[groupSize + c];
        }
    }

    lanes.store (filter.direct, filter.delayed, states);
}

template <size_t groupSize>
void AllpassHalfBandStage::down (const Filter& filter, float* states, float* delays, std::array<const float*, groupSize> input, std::array<float*, groupSize> output, size_t numSamples) noexcept
{
    Lanes<groupSize> lanes (filter.direct, filter.delayed, states);
    std::array<float, groupSize> delay;
    std::copy_n (delays, groupSize, delay.begin());

    for (size_t i = 0; i < numSamples; ++i)
    {
        typename Lanes<groupSize>::Vector x;
        for (size_t c = 0; c < groupSize; ++c)
            std::tie (x[c], x[groupSize + c]) = std::make_tuple (input[c][2 * i], input[c][2 * i + 1]);

        lanes.run (x);

        for (size_t c = 0; c < groupSize; ++c)
        {
            // The delayed chain's output from the previous pair stands in for its one-sample
            // delay; the 0.5 halves the sum of the two chains.
            output[c][i] = (delay[c] + x[c]) * 0.5f;
            delay[c] = x[groupSize + c];
        }
    }

    lanes.store (filter.direct, filter.delayed, states);
    // The last odd output is kept so the first output of the next block pairs with it.
    std::copy_n (delay.begin(), groupSize, delays);
}

void AllpassHalfBandStage::processSamplesUp (const juce::dsp::AudioBlock<const float>& input) noexcept
{
    const auto numSamples = input.getNumSamples();
    const auto perChannel = upFilter.direct.size() + upFilter.delayed.size();
    jassert (input.getNumChannels() <= numChannels && 2 * numSamples <= (size_t) buffer.getNumSamples());

    // With 3 channels, channels 0 and 1 run together through up<2>, then channel 2 alone through
    // up<1>.
    for (size_t c = 0; c < input.getNumChannels(); c += 2)
    {
        // The offset c * perChannel is also where channel c + 1's states begin, since Lanes
        // indexes both channels of the pair from here.
        auto* states = upStates.data() + c * perChannel;

        if (c + 1 < input.getNumChannels())
            up<2> (upFilter, states, { input.getChannelPointer (c), input.getChannelPointer (c + 1) }, { buffer.getWritePointer ((int) c), buffer.getWritePointer ((int) c + 1) }, numSamples);
        else
            up<1> (upFilter, states, { input.getChannelPointer (c) }, { buffer.getWritePointer ((int) c) }, numSamples);
    }

    // Runs once over every channel's states after all groups, not per group.
    snapToZero (upStates);
}

void AllpassHalfBandStage::processSamplesDown (juce::dsp::AudioBlock<float>& output) noexcept
{
    const auto numSamples = output.getNumSamples();
    const auto perChannel = downFilter.direct.size() + downFilter.delayed.size();
    jassert (output.getNumChannels() <= numChannels && 2 * numSamples <= (size_t) buffer.getNumSamples());

    for (size_t c = 0; c < output.getNumChannels(); c += 2)
    {
        auto* states = downStates.data() + c * perChannel;
        // One delay per channel, so channel c's pair takes entries c and c + 1.
        auto* delays = downDelays.data() + c;

        if (c + 1 < output.getNumChannels())
            down<2> (downFilter, states, delays, { buffer.getReadPointer ((int) c), buffer.getReadPointer ((int) c + 1) }, { output.getChannelPointer (c), output.getChannelPointer (c + 1) }, numSamples);
        else
            down<1> (downFilter, states, delays, { buffer.getReadPointer ((int) c) }, { output.getChannelPointer (c) }, numSamples);
    }

    snapToZero (downStates);
}

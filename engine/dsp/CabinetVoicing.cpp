/*
 * Shapes audio like a speaker cabinet. Each channel passes through a state-variable low-cut, four
 * second-order peak filters and two state-variable top-cuts, and each sample goes through all
 * seven before the next sample starts. prepare sets every stage for the sample rate and sizes
 * peakStates, so it must run before process. process copies the coefficients and one channel's
 * histories at a time into flat CabinetKernels structs. It lets CabinetKernels::processPair take
 * channel pairs as far as it goes, finishes the remaining samples with processSample, then writes
 * the histories back and flushes tiny values.
 */
#include "CabinetVoicing.h"

#include "BelowNyquist.h"
#include "native/CabinetKernels.h"

// The loops below index the kernel struct's peaks with p < numPeaks, so a mismatch stops the build
// instead of overrunning the struct.
static_assert (std::size (CabinetKernels::Coefficients {}.peaks) == CabinetVoicing::numPeaks, "the vector code's layout holds every peak");

void CabinetVoicing::prepare (const juce::dsp::ProcessSpec& spec)
{
    highPass.prepare (spec);
    // This zeroes every peak history. process indexes peakStates by channel, so a block with more
    // channels than spec.numChannels would read past the end.
    peakStates.assign (spec.numChannels, {});
    lowPass1.prepare (spec);
    lowPass2.prepare (spec);

    const auto rate = spec.sampleRate;
    highPass.setCutoffFrequency ((float) belowNyquist (lowCutHz, rate));

    // The dB gain becomes a linear factor, e.g. 10 dB gives about 3.16. setPeak copies the five
    // coefficients out of the returned object.
    for (size_t p = 0; p < numPeaks; ++p)
        setPeak (p, *juce::dsp::IIR::Coefficients<float>::makePeakFilter (rate, (float) belowNyquist (peaks[p].frequency, rate), peakQ, juce::Decibels::decibelsToGain (peaks[p].gainDb)));

    for (auto* topCut : { &lowPass1, &lowPass2 })
        topCut->setCutoffFrequency ((float) belowNyquist (topCutHz, rate));
}

void CabinetVoicing::setPeak (size_t index, const juce::dsp::IIR::Coefficients<float>& coefficients) noexcept
{
    // Order 2 gives five raw values: processSample multiplies the input by c[0] to c[2] and
    // subtracts the output times c[3] and c[4]. The peak's histories are left untouched.
    jassert (coefficients.getFilterOrder() == 2);
    const auto* raw = coefficients.getRawCoefficients();
    std::copy (raw, raw + 5, peakCoefficients[index].begin());
}

CabinetVoicing::ChannelState CabinetVoicing::loadState (size_t channel) const noexcept
{
    ChannelState state;
    const auto lowCutState = highPass.getState (channel);
    const auto topCut1State = lowPass1.getState (channel);
    const auto topCut2State = lowPass2.getState (channel);
    state.lowCut[0] = lowCutState.s1;
    state.lowCut[1] = lowCutState.s2;
    state.topCut1[0] = topCut1State.s1;
    state.topCut1[1] = topCut1State.s2;
    state.topCut2[0] = topCut2State.s1;
    state.topCut2[1] = topCut2State.s2;

    for (size_t p = 0; p < numPeaks; ++p)
        std::copy (peakStates[channel][p].begin(), peakStates[channel][p].end(), state.peaks[p]);

    return state;
}

void CabinetVoicing::storeState (size_t channel, const ChannelState& state) noexcept
{
    highPass.setState (channel, { state.lowCut[0], state.lowCut[1] });
    lowPass1.setState (channel, { state.topCut1[0], state.topCut1[1] });
    lowPass2.setState (channel, { state.topCut2[0], state.topCut2[1] });

    for (size_t p = 0; p < numPeaks; ++p)
        std::copy (state.peaks[p], state.peaks[p] + 2, peakStates[channel][p].begin());
}

inline float CabinetVoicing::processSample (const Coefficients& coefficients, float input, ChannelState& state) noexcept
{
    const HighPass::Step lowCut { coefficients.lowCut[0], coefficients.lowCut[1], coefficients.lowCut[2] };
    const LowPass::Step topCut1 { coefficients.topCut1[0], coefficients.topCut1[1], coefficients.topCut1[2] };
    const LowPass::Step topCut2 { coefficients.topCut2[0], coefficients.topCut2[1], coefficients.topCut2[2] };
    // The stage order is fixed: low-cut, peaks 0 to 3, then both top-cuts, each feeding the next
    // within the same sample.
    auto x = lowCut.processSample (input, state.lowCut[0], state.lowCut[1]);

    // A second-order IIR::Filter step, in its order of operations.
    for (size_t p = 0; p < numPeaks; ++p)
    {
        const auto* c = coefficients.peaks[p];
        auto* s = state.peaks[p];
        const auto output = (x * c[0]) + s[0];
        s[0] = (x * c[1]) - (output * c[3]) + s[1];
        s[1] = (x * c[2]) - (output * c[4]);
        x = output;
    }

    x = topCut1.processSample (x, state.topCut1[0], state.topCut1[1]);
    return topCut2.processSample (x, state.topCut2[0], state.topCut2[1]);
}

void CabinetVoicing::process (juce::dsp::AudioBlock<float>& block) noexcept
{
    const auto numSamples = block.getNumSamples();
    Coefficients coefficients;
    // Each TPT step reduces to three floats in the order g, h, gPlusR2, the order in which
    // processSample rebuilds a Step.
    const auto copySteps = [] (auto step, float* c) {
        c[0] = step.g;
        c[1] = step.h;
        c[2] = step.gPlusR2;
    };
    copySteps (highPass.step(), coefficients.lowCut);
    copySteps (lowPass1.step(), coefficients.topCut1);
    copySteps (lowPass2.step(), coefficients.topCut2);

    for (size_t p = 0; p < numPeaks; ++p)
        std::copy (peakCoefficients[p].begin(), peakCoefficients[p].end(), coefficients.peaks[p]);

    // Channels go in pairs for the two-lane kernel, and an odd last channel runs alone. For
    // example, three channels give the pair 0, 1 and then channel 2 alone.
    for (size_t channel = 0; channel < block.getNumChannels(); channel += 2)
    {
        if (channel + 1 < block.getNumChannels())
        {
            auto* left = block.getChannelPointer (channel);
            auto* right = block.getChannelPointer (channel + 1);
            auto leftState = loadState (channel);
            auto rightState = loadState (channel + 1);

            // processPair returns how many samples it has filtered. The scalar loop carries on
            // from there with the same states, so the two paths together cover every sample once.
            for (auto i = CabinetKernels::processPair (coefficients, left, right, leftState, rightState, numSamples); i < numSamples; ++i)
            {
                const auto l = processSample (coefficients, left[i], leftState);
                const auto r = processSample (coefficients, right[i], rightState);
                left[i] = l;
                right[i] = r;
            }

            storeState (channel, leftState);
            storeState (channel + 1, rightState);
        }
        else
        {
            auto* samples = block.getChannelPointer (channel);
            auto state = loadState (channel);

            for (size_t i = 0; i < numSamples; ++i)
                samples[i] = processSample (coefficients, samples[i], state);

            storeState (channel, state);
        }
    }

    // The framework's filters flush tiny states after every block.
    highPass.snapStatesToZero();
    lowPass1.snapStatesToZero();
    lowPass2.snapStatesToZero();

    // Values within plus or minus 1e-8 are zeroed. A NaN fails both comparisons, so it is zeroed
    // too.
    for (auto& channelStates : peakStates)
        for (auto& peak : channelStates)
            for (auto& value : peak)
                if (! (value < -1.0e-8f || value > 1.0e-8f))
                    value = 0.0f;
}

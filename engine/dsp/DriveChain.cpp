#include "DriveChain.h"

#include "../Shapers.h"

void DriveChain::prepare (const juce::dsp::ProcessSpec& oversampledSpec)
{
    gain.prepare (oversampledSpec);
    highPass.prepare (oversampledSpec);
    lowPass1.prepare (oversampledSpec);
    lowPass2.prepare (oversampledSpec);
}

void DriveChain::process (const juce::dsp::AudioBlock<float>& block) noexcept
{
    const auto numSamples = block.getNumSamples();

    for (size_t channel = 0; channel < block.getNumChannels(); channel += 2)
    {
        if (channel + 1 < block.getNumChannels())
            processPair (block.getChannelPointer (channel), block.getChannelPointer (channel + 1), channel, numSamples);
        else
            processOne (block.getChannelPointer (channel), channel, numSamples);
    }

    highPass.snapStatesToZero();
    lowPass1.snapStatesToZero();
    lowPass2.snapStatesToZero();
}

DriveChain::ChannelStates DriveChain::loadStates (size_t channel) const noexcept
{
    return { highPass.getState (channel), lowPass1.getState (channel), lowPass2.getState (channel) };
}

void DriveChain::storeStates (size_t channel, const ChannelStates& states) noexcept
{
    highPass.setState (channel, states.highPass);
    lowPass1.setState (channel, states.lowPass1);
    lowPass2.setState (channel, states.lowPass2);
}

inline float DriveChain::processSample (float input, float gainFactor, ChannelStates& states) const noexcept
{
    // The gain stays fixed through a block: its ramp is zero, so the framework multiplies by
    // the target value too.
    auto x = input * gainFactor;
    x = highPass.processSample (x, states.highPass.s1, states.highPass.s2);
    x = biasedTanhShaper (x);
    x = lowPass1.processSample (x, states.lowPass1.s1, states.lowPass1.s2);
    x = exponentialSoftClipper (x);
    x = lowPass2.processSample (x, states.lowPass2.s1, states.lowPass2.s2);
    return asymmetricTanhShaper (x);
}

void DriveChain::processPair (float* left, float* right, size_t firstChannel, size_t numSamples) noexcept
{
    const auto gainFactor = gain.getGainLinear();
    auto leftStates = loadStates (firstChannel);
    auto rightStates = loadStates (firstChannel + 1);

    for (size_t i = 0; i < numSamples; ++i)
    {
        const auto l = processSample (left[i], gainFactor, leftStates);
        const auto r = processSample (right[i], gainFactor, rightStates);
        left[i] = l;
        right[i] = r;
    }

    storeStates (firstChannel, leftStates);
    storeStates (firstChannel + 1, rightStates);
}

void DriveChain::processOne (float* samples, size_t channel, size_t numSamples) noexcept
{
    const auto gainFactor = gain.getGainLinear();
    auto states = loadStates (channel);

    for (size_t i = 0; i < numSamples; ++i)
        samples[i] = processSample (samples[i], gainFactor, states);

    storeStates (channel, states);
}

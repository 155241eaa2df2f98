#include "DriveChain.h"

#include "../Shapers.h"

void DriveChain::prepare (const juce::dsp::ProcessSpec& oversampledSpec)
{
    gain.prepare (oversampledSpec);
    highPass.prepare (oversampledSpec);
    lowPass1.prepare (oversampledSpec);
    lowPass2.prepare (oversampledSpec);
}

template <typename Shaper>
void DriveChain::shape (float* samples, size_t numSamples, Shaper&& shaper) noexcept
{
    for (size_t i = 0; i < numSamples; ++i)
        samples[i] = shaper (samples[i]);
}

void DriveChain::process (juce::dsp::AudioBlock<float>& block) noexcept
{
    const juce::dsp::ProcessContextReplacing<float> context (block);
    const auto shapeAll = [&block] (auto&& shaper) {
        for (size_t channel = 0; channel < block.getNumChannels(); ++channel)
            shape (block.getChannelPointer (channel), block.getNumSamples(), shaper);
    };

    gain.process (context);
    highPass.process (context);
    shapeAll ([] (float x) { return biasedTanhShaper (x); });
    lowPass1.process (context);
    shapeAll ([] (float x) { return exponentialSoftClipper (x); });
    lowPass2.process (context);
    shapeAll ([] (float x) { return asymmetricTanhShaper (x); });
}

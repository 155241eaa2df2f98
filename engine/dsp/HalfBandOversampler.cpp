/*
 * Cascades HalfBandStage objects, one per doubling of the rate. Up passes each stage's output
 * buffer to the next stage. Down runs from the top stage to the first, each stage writing into the
 * buffer of the stage below. initProcessing must run before processing.
 */
#include "HalfBandOversampler.h"

HalfBandOversampler::HalfBandOversampler (size_t numChannels, size_t factorExponent)
{
    jassert (factorExponent > 0);

    // The framework's maximum-quality settings: the first stage filters twice as steeply.
    for (size_t n = 0; n < factorExponent; ++n)
    {
        // For n = 0 this gives widths 0.05 and 0.06 with stopbands of -90 and -75 dB. Later stages
        // use widths 0.10 and 0.12, each stage 10 dB less deep.
        const auto widthUp = 0.10f * (n == 0 ? 0.5f : 1.0f);
        const auto widthDown = 0.12f * (n == 0 ? 0.5f : 1.0f);
        stages.push_back (std::make_unique<HalfBandStage> (numChannels, widthUp, -90.0f + 10.0f * (float) n, widthDown, -75.0f + 10.0f * (float) n));
        factor *= 2;
    }
}

void HalfBandOversampler::initProcessing (size_t maximumNumberOfSamplesBeforeOversampling)
{
    auto numSamples = maximumNumberOfSamplesBeforeOversampling;

    for (auto& stage : stages)
    {
        stage->initProcessing (numSamples);
        numSamples *= 2;
    }

    reset();
}

void HalfBandOversampler::reset() noexcept
{
    for (auto& stage : stages)
        stage->reset();
}

juce::dsp::AudioBlock<float> HalfBandOversampler::processSamplesUp (const juce::dsp::AudioBlock<const float>& input) noexcept
{
    juce::dsp::AudioBlock<const float> block = input;
    juce::dsp::AudioBlock<float> result;

    for (auto& stage : stages)
    {
        stage->processSamplesUp (block);
        result = stage->getProcessedSamples (block.getNumSamples() * 2);
        block = result;
    }

    return result;
}

void HalfBandOversampler::processSamplesDown (juce::dsp::AudioBlock<float>& output) noexcept
{
    // This is the length of the second-highest stage's buffer. For 4x with N output samples it is
    // 2N, into which stage 1 reduces its 4N.
    auto numSamples = output.getNumSamples() * factor / 2;

    for (auto n = stages.size() - 1; n > 0; --n)
    {
        auto lower = stages[n - 1]->getProcessedSamples (numSamples).getSubsetChannelBlock (0, output.getNumChannels());
        stages[n]->processSamplesDown (lower);
        numSamples /= 2;
    }

    stages.front()->processSamplesDown (output);
}

float HalfBandOversampler::getLatencyInSamples() const noexcept
{
    auto latency = 0.0f;
    size_t order = 1;

    for (const auto& stage : stages)
    {
        order *= 2;
        // Each stage's delay is counted at its own higher rate, so it is divided by that rate's
        // ratio to the base rate: 2 for the first stage, 4 for the second.
        latency += stage->getLatencyInSamples() / static_cast<float> (order);
    }

    return latency;
}

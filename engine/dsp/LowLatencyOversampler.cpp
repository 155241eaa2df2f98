/*
 * Chains two AllpassHalfBandStage objects for fixed 4x oversampling. Up runs the second stage on
 * the first stage's buffer. Down runs the second stage into the first stage's buffer, then the
 * first stage into the output.
 */
#include "LowLatencyOversampler.h"

namespace
{
    AllpassHalfBandStage makeStage (size_t numChannels, const LowLatencyOversampler::Design& design)
    {
        // The braces follow the stage constructor's parameter order: up width and stopband, then
        // down width and stopband.
        return { numChannels, design.transitionWidthUp, design.stopbandDbUp, design.transitionWidthDown, design.stopbandDbDown };
    }
}

// The framework's standard-quality figures: its maximum-quality ones add a sample of delay and
// change no measured aliasing, which the shapers' own fold-back at the higher rate dominates.
LowLatencyOversampler::LowLatencyOversampler (size_t numChannels)
    : first (makeStage (numChannels, firstStage)), second (makeStage (numChannels, secondStage))
{
}

void LowLatencyOversampler::initProcessing (size_t maximumNumberOfSamplesBeforeOversampling)
{
    first.initProcessing (maximumNumberOfSamplesBeforeOversampling);
    second.initProcessing (2 * maximumNumberOfSamplesBeforeOversampling);
    reset();
}

void LowLatencyOversampler::reset() noexcept
{
    first.reset();
    second.reset();
}

juce::dsp::AudioBlock<float> LowLatencyOversampler::processSamplesUp (const juce::dsp::AudioBlock<const float>& input) noexcept
{
    const auto n = input.getNumSamples();
    first.processSamplesUp (input);
    second.processSamplesUp (first.getProcessedSamples (2 * n));
    return second.getProcessedSamples (4 * n);
}

void LowLatencyOversampler::processSamplesDown (juce::dsp::AudioBlock<float>& output) noexcept
{
    // The first stage's buffer, trimmed to the output's channels, takes the second stage's result
    // and then feeds the first stage.
    auto middle = first.getProcessedSamples (2 * output.getNumSamples()).getSubsetChannelBlock (0, output.getNumChannels());
    second.processSamplesDown (middle);
    first.processSamplesDown (output);
}

float LowLatencyOversampler::getLatencyInSamples() const noexcept
{
    // Each stage's delay is counted at its higher rate: 2x for the first stage, 4x for the second.
    return (float) (first.getLatencyInSamples() / 2.0 + second.getLatencyInSamples() / 4.0);
}

#include "LowLatencyOversampler.h"

LowLatencyOversampler::LowLatencyOversampler (size_t channels)
    : juce::dsp::Oversampling<float> (channels)
{
    clearOversamplingStages();

    // Up then down, each a normalised transition width and a stopband in dB: the framework's
    // standard-quality figures. Its maximum-quality ones add a sample of delay and change no
    // measured aliasing, which the shapers' own fold-back at the higher rate dominates.
    addOversamplingStage (filterHalfBandPolyphaseIIR, 0.06f, -70.0f, 0.075f, -60.0f);
    addOversamplingStage (filterHalfBandPolyphaseIIR, 0.12f, -62.0f, 0.15f, -52.0f);
}

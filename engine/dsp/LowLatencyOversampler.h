#pragma once

#include <juce_dsp/juce_dsp.h>

/** The framework's 4x oversampler built from two polyphase allpass (IIR) half-band stages,
    designed for a short delay: 3.4 samples at the lower rate up and down together, where the
    equiripple stages of HalfBandOversampler take 59.5. Its phase is not linear.
*/
class LowLatencyOversampler : public juce::dsp::Oversampling<float>
{
public:
    explicit LowLatencyOversampler (size_t channels);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LowLatencyOversampler)
};

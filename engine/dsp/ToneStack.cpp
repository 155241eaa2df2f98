/*
 * Designs the four tone bands from one Settings and runs them as per-channel cascades. setSettings
 * builds one set of coefficients and gives it to both channels, and skips the work when the rate
 * and settings equal the last design. process hands both channels to the two-lane cascade path
 * when at least two are asked for, and otherwise runs channel 0 alone.
 */
#include "ToneStack.h"

void ToneStack::setSettings (const Settings& settings, double sampleRate) noexcept
{
    // The match is exact, so any change to a frequency, q or gain redesigns. The first call
    // designs unless its rate is 0.0 and its settings are all zero.
    if (sampleRate == designedRate && settings == designed)
        return;

    designedRate = sampleRate;
    designed = settings;

    // Each entry's index is its band's slot in every channel: 0 bass, 1 mid, 2 treble, 3 presence.
    const std::array<juce::IIRCoefficients, 4> coefficients {
        juce::IIRCoefficients::makeLowShelf (sampleRate, settings.bass.frequency, settings.bass.q, settings.bass.gain),
        juce::IIRCoefficients::makePeakFilter (sampleRate, settings.mid.frequency, settings.mid.q, settings.mid.gain),
        juce::IIRCoefficients::makeHighShelf (sampleRate, settings.treble.frequency, settings.treble.q, settings.treble.gain),
        juce::IIRCoefficients::makeHighShelf (sampleRate, settings.presence.frequency, settings.presence.q, settings.presence.gain),
    };

    for (auto& channel : filters)
        for (size_t band = 0; band < coefficients.size(); ++band)
            channel[band].setCoefficients (coefficients[band]);
}

void ToneStack::process (juce::AudioBuffer<float>& buffer, int numChannels) noexcept
{
    // The pointers follow band order, and the cascade runs its filters in array order, so each
    // sample goes bass, mid, treble, then presence.
    const auto cascade = [this] (size_t channel) {
        auto& bands = filters[channel];
        return std::array<ToneFilter*, 4> { &bands[0], &bands[1], &bands[2], &bands[3] };
    };

    // With numChannels of 2 or more, the buffer must hold two channels. With 0 or fewer, nothing
    // is processed.
    if (numChannels >= 2)
        ToneFilter::processCascades (cascade (0), cascade (1), buffer.getWritePointer (0), buffer.getWritePointer (1), buffer.getNumSamples());
    else if (numChannels >= 1)
        ToneFilter::processCascade (cascade (0), buffer.getWritePointer (0), buffer.getNumSamples());
}

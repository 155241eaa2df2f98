#pragma once

#include "ToneFilter.h"

#include <array>

/** The four-band tone stack at the host rate: a bass low shelf, a mid peak, a treble high shelf
    and a presence high shelf, each a filter pair for channels 0 and 1.
*/
class ToneStack
{
public:
    /** One band's design: the filter's shape is fixed by the band. */
    struct Band
    {
        double frequency;
        double q;
        float gain; // linear

        bool operator== (const Band& other) const noexcept { return frequency == other.frequency && q == other.q && gain == other.gain; }
    };

    struct Settings
    {
        Band bass, mid, treble, presence;

        bool operator== (const Settings& other) const noexcept { return bass == other.bass && mid == other.mid && treble == other.treble && presence == other.presence; }
    };

    /** Designs the filters, unless they already have this design; their histories are kept. */
    void setSettings (const Settings& settings, double sampleRate) noexcept;

    /** Runs channels 0 and 1, among the first numChannels, in place; further channels pass. */
    void process (juce::AudioBuffer<float>& buffer, int numChannels) noexcept;

private:
    // Bass, mid, treble, presence: one cascade for each of the two channels.
    std::array<std::array<ToneFilter, 4>, 2> filters;
    double designedRate = 0.0;
    Settings designed {};

    // Lets tests read the filters' coefficients.
    friend class ProcessorStageProbe;
};

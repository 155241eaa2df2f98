#pragma once

#include "MixedRadixFft.h"

#include <juce_dsp/juce_dsp.h>

#include <memory>
#include <vector>

/** Finds the pitch of a single note, from A0 (27.5 Hz) to 1400 Hz, in a stream of samples.

    Every quarter frame (about 21 ms) it looks at the last frame (about 85 ms, low-passed above the
    highest fundamental, at 44.1 or 48 kHz also from higher rates) through the normalised square difference function: the
    shortest lag at which the frame nearly repeats gives the period, refined between samples.
    It gives no reading unless the frame is above the silence floor, the repetition is clear
    (not noise) and stays clear a few periods on (not two notes close enough to beat), and the
    spectrum has a fundamental at that period: two notes a fifth or a fourth apart repeat together
    at a period whose fundamental nobody plays, so a chord is not read as a note below it.
    Once read, a note is followed from hop to hop, as long as it rings on unstruck, with less
    clear a repetition asked of it, so that it is not lost while its overtones drift.

    Allocates only in prepare; push and getReading never do, nor lock.
*/
class PitchDetector
{
public:
    static constexpr float lowestFrequency = 27.5f;
    static constexpr float highestFrequency = 1400.0f;

    /** A frequency of 0 means no reading. */
    struct Reading
    {
        float frequency = 0.0f;
        float clarity = 0.0f; // the height of the chosen repetition, 1 for a perfect one

        bool hasPitch() const noexcept { return frequency > 0.0f; }
    };

    PitchDetector() = default;

    /** Sizes the frame for the rate and forgets what was heard. */
    void prepare (double sampleRate);

    /** Forgets what was heard: no reading until a whole new frame has come in. */
    void reset() noexcept;

    /** Takes samples in, analysing after every hop; the latest analysis is the reading. */
    void push (const float* samples, int numSamples) noexcept;

    Reading getReading() const noexcept { return reading; }

    /** Samples pushed from one analysis to the next. */
    int getHopSize() const noexcept { return frameSize / 4 * decimation; }

private:
    Reading analyse() noexcept;
    // Both start from the period choosePeriodLag found.
    Reading findNote (int lag) const noexcept;
    Reading followHeldNote (int lag) const noexcept;
    void computeDifferenceFunction() noexcept;
    int choosePeriodLag() const noexcept;
    int peakNear (int lag) const noexcept;
    float frequencyAt (int lag) const noexcept;
    bool repeatsSteadily (int lag) const noexcept;
    bool soundsAlone (float frequency) const noexcept;
    float spectrumPeakAround (float frequency, float relativeWidth) const noexcept;

    double rate = 0.0; // of the analysis, after decimation
    int decimation = 1, decimationPhase = 0;
    int frameSize = 0;
    int minimumLag = 0, maximumLag = 0;
    int written = 0, sinceAnalysis = 0, filled = 0;

    juce::IIRFilter lowPass;
    std::unique_ptr<MixedRadixFft> fft;
    std::vector<float> history, frame, padded, packed, autocorrelation, nsdf, spectrum;
    Reading reading;
    float heldFrequency = 0.0f; // the note being followed, 0 for none

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PitchDetector)
};

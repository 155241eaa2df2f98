#include "PitchDetector.h"

#include <cmath>
#include <complex>

namespace
{
    // A repetition must be this clear for a reading, at the period and a few periods on: noise
    // stays below it at once, two notes a semitone or so apart by the time they beat.
    constexpr float clarityNeeded = 0.9f;

    // Above the highest fundamental, harmonics only blur the repetition: a distorted or gliding
    // note's upper harmonics drift apart from one period to the next.
    constexpr double lowPassFrequency = 1500.0;

    // Of the repetitions, the shortest one this close to the clearest is the period, so that
    // a note is not read an octave low because its repetitions two periods apart happen to
    // be a little clearer.
    constexpr float peakShare = 0.93f;

    // Frames quieter than this (RMS, about -66 dBFS) are silence: the note has died.
    constexpr float silenceFloor = 5.0e-4f;

    // The fundamental must be within this of the strongest of the first eight harmonics; where
    // two notes repeat together, what is there is only their leakage.
    constexpr float fundamentalFloor = 0.02f;
    constexpr int harmonicsCompared = 8;

    // Where the second harmonic lies fewer than this many bins above the fundamental, its peak's
    // side lobes (some -31 dB) reach the fundamental's place, which must then stand above them.
    constexpr float lowFundamentalBins = 8.0f;
    constexpr float lowFundamentalFloor = 0.05f;

    // How much better a note must repeat at twice the period found to be read an octave lower;
    // the thump of a pluck repeats about as well both ways.
    constexpr float octaveGain = 0.02f;

    // Once a note has been read, it is followed while it rings on without a new stroke: its
    // period then needs to repeat only this clearly, and not for several periods, so that a
    // string whose overtones drift (an overdriven one, say) stays read. It must stay within
    // this many cents of the note read, and move no more than the next from hop to hop, so that
    // it never turns into another note or follows two that beat.
    constexpr float clarityFollowing = 0.8f;
    constexpr float followingCents = 50.0f;
    constexpr float followingStepCents = 3.0f;

    // A hop this much louder than the one before is a new stroke.
    constexpr double strikeRise = 1.4;

    // The readable range, with half a semitone to spare either side, so that a string tuned
    // a little below A0 or above the top still shows how far off it is.
    const float rangeMargin = std::pow (2.0f, 0.5f / 12.0f);
}

void PitchDetector::prepare (double sampleRate)
{
    // Above 48 kHz only every second (or third...) sample is analysed: the low-pass leaves
    // nothing there to fold down, and the cost stays that of 44.1 or 48 kHz.
    decimation = juce::jmax (1, (int) (sampleRate / 44100.0));
    rate = sampleRate / decimation;

    // Two periods of the lowest note, with room to spare.
    frameSize = juce::nextPowerOfTwo (juce::jmax (256, (int) std::ceil (rate * 0.08)));
    minimumLag = juce::jmax (2, (int) std::floor (rate / (highestFrequency * rangeMargin)));
    maximumLag = juce::jmin (frameSize / 2, (int) std::ceil (rate / (lowestFrequency / rangeMargin)));

    // Twice the frame, so that the autocorrelation does not wrap around.
    const auto order = juce::roundToInt (std::log2 ((double) frameSize)) + 1;
    fft = std::make_unique<MixedRadixFft> (order);

    // Rates too low to read the top notes still get a filter below their Nyquist frequency.
    lowPass.setCoefficients (juce::IIRCoefficients::makeLowPass (sampleRate, juce::jmin (lowPassFrequency, 0.45 * sampleRate)));
    history.assign ((size_t) frameSize, 0.0f);
    frame.assign ((size_t) frameSize, 0.0f);
    padded.assign ((size_t) (2 * frameSize), 0.0f);
    packed.assign ((size_t) (2 * frameSize + 1), 0.0f);
    autocorrelation.assign ((size_t) (2 * frameSize), 0.0f);
    // Three periods of notes down to about 47 Hz, for the steadiness check.
    nsdf.assign ((size_t) (frameSize * 3 / 4), 0.0f);
    spectrum.assign ((size_t) (frameSize + 1), 0.0f);

    reset();
}

void PitchDetector::reset() noexcept
{
    std::fill (history.begin(), history.end(), 0.0f);
    lowPass.reset();
    written = sinceAnalysis = filled = decimationPhase = 0;
    reading = {};
    heldFrequency = 0.0f;
}

void PitchDetector::push (const float* samples, int numSamples) noexcept
{
    if (frameSize == 0)
        return;

    const auto hop = frameSize / 4;

    for (int i = 0; i < numSamples; ++i)
    {
        // A damaged sample would stay in the filter for good.
        const auto filtered = lowPass.processSingleSampleRaw (std::isfinite (samples[i]) ? samples[i] : 0.0f);

        if (++decimationPhase < decimation)
            continue;

        decimationPhase = 0;
        history[(size_t) written] = filtered;
        written = (written + 1) % frameSize;
        filled = juce::jmin (frameSize, filled + 1);

        if (++sinceAnalysis >= hop)
        {
            sinceAnalysis = 0;
            reading = filled == frameSize ? analyse() : Reading {};
        }
    }
}

PitchDetector::Reading PitchDetector::analyse() noexcept
{
    // Oldest sample first, without its offset.
    double sum = 0.0;
    for (int i = 0; i < frameSize; ++i)
    {
        frame[(size_t) i] = history[(size_t) ((written + i) % frameSize)];
        sum += frame[(size_t) i];
    }

    const auto mean = (float) (sum / frameSize);
    const auto hop = frameSize / 4;
    double energy = 0.0, newestHop = 0.0, hopBefore = 0.0;
    for (int i = 0; i < frameSize; ++i)
    {
        auto& sample = frame[(size_t) i];
        sample -= mean;
        const auto squared = (double) sample * sample;
        energy += squared;
        if (i >= frameSize - hop)
            newestHop += squared;
        else if (i >= frameSize - 2 * hop)
            hopBefore += squared;
    }

    if (! std::isfinite (energy) || std::sqrt (energy / frameSize) < silenceFloor)
    {
        heldFrequency = 0.0f;
        return {};
    }

    // A string struck anew may be another note, or a chord: only what the frame shows counts.
    if (newestHop > strikeRise * hopBefore)
        heldFrequency = 0.0f;

    computeDifferenceFunction();

    const auto periodLag = choosePeriodLag();

    if (const auto found = findNote (periodLag); found.hasPitch())
    {
        heldFrequency = found.frequency;
        return found;
    }

    return followHeldNote (periodLag);
}

PitchDetector::Reading PitchDetector::findNote (int lag) const noexcept
{
    if (lag < minimumLag || lag > maximumLag || nsdf[(size_t) lag] < clarityNeeded || ! repeatsSteadily (lag))
        return {};

    // A note whose second harmonic outweighs its fundamental repeats nearly as well at half its
    // period: plainly better at twice that, with a fundamental to show for it, it is the lower.
    if (const auto doubled = peakNear (2 * lag); doubled <= maximumLag && nsdf[(size_t) doubled] > nsdf[(size_t) lag] + octaveGain && soundsAlone (frequencyAt (doubled)))
        lag = doubled;

    const auto frequency = frequencyAt (lag);
    if (! soundsAlone (frequency))
        return {};

    return { frequency, nsdf[(size_t) lag] };
}

PitchDetector::Reading PitchDetector::followHeldNote (int lag) const noexcept
{
    if (heldFrequency <= 0.0f || ! reading.hasPitch())
        return {};

    if (lag < minimumLag || lag > maximumLag || nsdf[(size_t) lag] < clarityFollowing)
        return {};

    const auto frequency = frequencyAt (lag);
    if (std::abs (1200.0f * std::log2 (frequency / heldFrequency)) > followingCents || std::abs (1200.0f * std::log2 (frequency / reading.frequency)) > followingStepCents
        || ! soundsAlone (frequency))
        return {};

    return { frequency, nsdf[(size_t) lag] };
}

int PitchDetector::peakNear (int lag) const noexcept
{
    const auto last = (int) nsdf.size() - 2;
    if (lag > last)
        return lag;

    // The function's peaks lie within a sample per period of the multiples of the period.
    auto best = lag;
    for (auto k = juce::jmax (1, lag - 2); k <= juce::jmin (last, lag + 2); ++k)
        if (nsdf[(size_t) k] > nsdf[(size_t) best])
            best = k;
    return best;
}

float PitchDetector::frequencyAt (int lag) const noexcept
{
    // The peak of the parabola through the lag and its neighbours.
    const auto before = nsdf[(size_t) lag - 1], at = nsdf[(size_t) lag], after = nsdf[(size_t) lag + 1];
    const auto curvature = before - 2.0f * at + after;
    const auto offset = curvature < 0.0f ? 0.5f * (before - after) / curvature : 0.0f;
    return (float) (rate / ((double) lag + offset));
}

void PitchDetector::computeDifferenceFunction() noexcept
{
    // One transform gives both the autocorrelation and, below, the frame's spectrum. The frame
    // is padded to twice its length, so that the autocorrelation does not wrap around.
    std::copy (frame.begin(), frame.end(), padded.begin());
    fft->forwardPacked (padded.data(), packed.data());

    // The transform is packed as real parts of bins 0 to frameSize - 1, then imaginary parts from
    // bin 1 on, then the real part of bin frameSize.
    const auto bin = [this] (int k) {
        const auto index = std::abs (k);
        const auto re = index < frameSize ? packed[(size_t) index] : packed[(size_t) (2 * frameSize)];
        const auto im = index == 0 || index >= frameSize ? 0.0f : packed[(size_t) (frameSize + index)];
        return std::complex<float> { re, k < 0 ? -im : im };
    };

    // A Hann window on the frame is, on this grid of twice its length, the bin less a quarter of
    // each bin two away.
    for (int k = 0; k + 2 <= frameSize; ++k)
    {
        const auto windowed = 0.5f * bin (k) - 0.25f * (bin (k - 2) + bin (k + 2));
        spectrum[(size_t) k] = std::sqrt (windowed.real() * windowed.real() + windowed.imag() * windowed.imag());
    }

    // The power spectrum, whose inverse is the autocorrelation.
    for (int k = 0; k < frameSize; ++k)
    {
        const auto value = bin (k);
        packed[(size_t) k] = value.real() * value.real() + value.imag() * value.imag();
    }
    packed[(size_t) (2 * frameSize)] *= packed[(size_t) (2 * frameSize)];
    std::fill (packed.begin() + frameSize, packed.begin() + 2 * frameSize, 0.0f);
    fft->inversePacked (packed.data(), 0.0f, autocorrelation.data());

    // n(t) = 2 r(t) / m(t), m(t) the energy of the two overlapping parts.
    double m = 0.0;
    for (const auto sample : frame)
        m += 2.0 * (double) sample * sample;

    const auto scale = m / (2.0 * (double) autocorrelation[0]);
    for (int lag = 0; lag < (int) nsdf.size(); ++lag)
    {
        if (lag > 0)
        {
            const auto leaving = (double) frame[(size_t) (lag - 1)], dropped = (double) frame[(size_t) (frameSize - lag)];
            m -= leaving * leaving + dropped * dropped;
        }

        nsdf[(size_t) lag] = m > 0.0 ? (float) (2.0 * scale * (double) autocorrelation[(size_t) lag] / m) : 0.0f;
    }
}

int PitchDetector::choosePeriodLag() const noexcept
{
    // The highest point of each stretch where the function is positive, past its first fall
    // below zero; the first within reach of the highest of them is the period.
    // Past the longest period by a quarter of it, so that its peak is seen whole.
    const auto last = juce::jmin ((int) nsdf.size(), maximumLag + maximumLag / 4 + 2) - 1;
    int lag = 1;
    while (lag < last && nsdf[(size_t) lag] > 0.0f)
        ++lag;

    int keyMaxima[128];
    int numKeyMaxima = 0;
    float highest = 0.0f;

    while (lag < last && numKeyMaxima < (int) std::size (keyMaxima))
    {
        while (lag < last && nsdf[(size_t) lag] <= 0.0f)
            ++lag;

        int best = lag;
        while (lag < last && nsdf[(size_t) lag] > 0.0f)
        {
            if (nsdf[(size_t) lag] > nsdf[(size_t) best])
                best = lag;
            ++lag;
        }

        // A stretch cut off by the end of the search may not hold its true peak yet.
        if (lag >= last)
            break;

        keyMaxima[numKeyMaxima++] = best;
        highest = juce::jmax (highest, nsdf[(size_t) best]);
    }

    for (int i = 0; i < numKeyMaxima; ++i)
        if (nsdf[(size_t) keyMaxima[i]] >= peakShare * highest)
            return keyMaxima[i];

    return 0;
}

bool PitchDetector::repeatsSteadily (int lag) const noexcept
{
    // Two notes closer than the frame can tell apart beat: the sum repeats well from one period
    // to the next, but less and less over several of them. One note keeps repeating; three
    // periods on tells them apart as well as four, and lets an overdriven string's drifting
    // overtones through.
    const auto last = (int) nsdf.size() - 2;
    const auto multiple = juce::jmin (3, last / lag);

    if (multiple < 2)
        return true;

    float peak = 0.0f;
    for (auto k = multiple * lag - multiple; k <= juce::jmin (last, multiple * lag + multiple); ++k)
        peak = juce::jmax (peak, nsdf[(size_t) k]);

    return peak >= clarityNeeded;
}

float PitchDetector::spectrumPeakAround (float frequency, float relativeWidth) const noexcept
{
    const auto binsPerHertz = (float) (2 * frameSize) / (float) rate;
    const auto low = juce::jlimit (0, frameSize, (int) std::floor (frequency * (1.0f - relativeWidth) * binsPerHertz));
    const auto high = juce::jlimit (0, frameSize, (int) std::ceil (frequency * (1.0f + relativeWidth) * binsPerHertz));

    float peak = 0.0f;
    for (int k = low; k <= high; ++k)
        peak = juce::jmax (peak, spectrum[(size_t) k]);
    return peak;
}

bool PitchDetector::soundsAlone (float frequency) const noexcept
{
    // Two notes that repeat together do so at a period of which they sound only some harmonics:
    // a fifth the 2nd, 3rd, 4th, 6th..., a fourth the 3rd, 4th, 6th, 8th..., a major third the
    // 4th, 5th, 8th... None sounds the first, which a single note does. Each is looked for
    // within a quarter of a semitone, away from the skirts of the notes.
    constexpr float width = 0.015f;
    const auto fundamental = spectrumPeakAround (frequency, width);
    auto strongest = fundamental;

    for (int harmonic = 2; harmonic <= harmonicsCompared && (float) harmonic * frequency < 0.45f * (float) rate; ++harmonic)
        strongest = juce::jmax (strongest, spectrumPeakAround ((float) harmonic * frequency, width));

    // Low down, two notes a fifth apart leave only those side lobes where their shared period's
    // fundamental would be.
    const auto binsApart = frequency * (float) (2 * frameSize) / (float) rate;
    const auto floor = binsApart < lowFundamentalBins ? lowFundamentalFloor : fundamentalFloor;
    return fundamental > floor * strongest;
}

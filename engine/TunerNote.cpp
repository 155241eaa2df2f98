/*
 * Turns a frequency into the nearest equal-tempered note name, octave and cents offset, measured
 * against a reference A4 clamped to 415–466 Hz.
 */
#include "TunerNote.h"

#include <cmath>
#include <juce_core/juce_core.h>

TunerNote TunerNote::fromFrequency (float frequency, float referenceA4) noexcept
{
    if (! (frequency > 0.0f) || ! std::isfinite (frequency))
        return {};

    static constexpr const char* names[] { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

    const auto reference = juce::jlimit (lowestReference, highestReference, referenceA4);
    // MIDI numbering: A4 is 69, C4 is 60, C-1 is 0.
    const auto semitones = 69.0 + 12.0 * std::log2 ((double) frequency / (double) reference);
    const auto nearest = (int) std::lround (semitones);
    // The double modulo keeps the class in 0 to 11 for negative note numbers: nearest -1 gives 11
    // (B), and octave (-1 - 11) / 12 - 1 = -2.
    const auto pitchClass = ((nearest % 12) + 12) % 12;

    TunerNote note;
    note.frequency = frequency;
    note.name = names[pitchClass];
    note.octave = (nearest - pitchClass) / 12 - 1;
    note.cents = (float) (100.0 * (semitones - nearest));
    return note;
}

#pragma once

/** A frequency as a tuner shows it: the nearest equal-tempered note to a reference A4, its
    octave (A4 in octave 4, a new octave from each C) and how far off it is, in cents.
*/
struct TunerNote
{
    static constexpr float defaultReference = 440.0f;
    static constexpr float lowestReference = 415.0f;
    static constexpr float highestReference = 466.0f;

    /** The frequency read, in Hz; 0 when there is no reading, and then nothing else counts. */
    float frequency = 0.0f;
    const char* name = "";
    int octave = 0;
    float cents = 0.0f; // -50 to +50, positive when sharp

    bool isValid() const noexcept { return frequency > 0.0f; }

    /** A reference outside 415 to 466 Hz is taken as the nearest end of that range. */
    static TunerNote fromFrequency (float frequency, float referenceA4) noexcept;
};

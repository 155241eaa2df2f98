#pragma once

#include "AmplifierParameters.h"
#include "ParameterTable.h"
#include "dsp/NoiseGate.h"
#include "dsp/Sag.h"
#include "dsp/ToneStack.h"

#include <array>
#include <atomic>

/** From the knobs and switches to the settings of every stage of the signal path: one pure
    function, which the engine calls for every block and the tests check against the amplifier's
    figures.
*/
class ParameterMapping
{
public:
    /** The positions of the knobs and switches, each in its parameter's own range. */
    struct Knobs
    {
        float input, drive, bass, mid, treble, presence, master, gate;
        bool power, clean;
    };

    /** The parameters' values in the table's order. */
    using Values = std::array<float, ParameterTable::rows.size()>;

    /** Reads the positions from the values a front end keeps. */
    class Reader
    {
    public:
        explicit Reader (const AmplifierParameters& parameters);

        Values values() const noexcept;
        Knobs read() const noexcept { return knobs (values()); }

    private:
        std::array<const std::atomic<float>*, ParameterTable::rows.size()> sources;
    };

    static Knobs knobs (const Values& values) noexcept;

    struct Settings
    {
        bool powerOn;
        NoiseGate::Settings gate;
        Sag::Settings sag;
        float driveGainDb;
        ToneStack::Settings toneStack;
        float outputTrim; // linear
        float masterGainDb;
    };

    static Settings map (const Knobs& knobs, double sampleRate) noexcept;
};

#include "ParameterMapping.h"

#include "dsp/BelowNyquist.h"

#include <cmath>
#include <stdexcept>

namespace
{
    // The gate knob's -100 to 0 becomes a threshold of -100 dB to -60 dB.
    constexpr struct
    {
        float floorDb = -100.0f, taper = 0.4f;
    } gateKnob;

    // The drive knob sets up to 61.76 dB of gain in front of the shapers; the input knob adds
    // three quarters of its decibels; the clean channel takes 35 dB away.
    constexpr struct
    {
        float dbPerStep = 6.175699f, cleanCutDb = 35.0f, inputShare = 0.75f;
    } driveKnob;

    // The master knob's -48 to 0 dB is tapered to -47.17 dB to -20.77 dB.
    constexpr struct
    {
        float floorDb = -48.0f, taper = 0.55f, offsetDb = 0.82785f;
    } masterKnob;

    // Every tone control is a logarithmic gain around the centre of its 0 to 10 range; bass and
    // mid first narrow their travel around it. The steps are log10 of a shelf's gain per step
    // (1.6 dB) and of the mid peak's (2 dB), before each band's span.
    constexpr struct
    {
        float centre = 5.0f, bassAndMidTaper = 0.55f, shelfLevelStep = 0.08f, peakLevelStep = 0.1f;
    } toneKnobs;

    struct Shelf
    {
        float span, lowestCornerHz, cornerHzPerStep;
        double q;
    };

    constexpr Shelf bassShelf { 3.0f, 120.0f, 4.0f, 0.707 };
    constexpr Shelf trebleShelf { 2.0f, 2200.0f, 15.0f, 0.6 };

    // The bass knob also moves the mid peak down and lowers it.
    constexpr struct
    {
        float span = 1.5f, highestCentreHz = 650.0f, centreHzPerBassStep = 10.0f, cutPerBassStep = 0.02f;
        double q = 0.5;
    } midPeak;

    constexpr struct
    {
        float span = 2.5f;
        double cornerHz = 5000.0, q = 0.6;
    } presenceShelf;

    // After the master, the output trim keeps the level about the same across the drive knob's
    // travel and between the channels.
    constexpr struct
    {
        float dbPerDriveStep = -1.53f, cleanBoostDb = 20.0f, padDb = 2.0f, cleanFactor = 0.9f;
    } outputTrim;

    float toneLevel (float position, float step, float span) noexcept
    {
        return std::pow (10.0f, (position - toneKnobs.centre) * step * span);
    }

    float taperedTone (float position) noexcept
    {
        return (position - toneKnobs.centre) * toneKnobs.bassAndMidTaper + toneKnobs.centre;
    }
}

ParameterMapping::Reader::Reader (const AmplifierParameters& parameters)
{
    for (size_t i = 0; i < sources.size(); ++i)
        sources[i] = &parameters.value (i);
}

ParameterMapping::Values ParameterMapping::Reader::values() const noexcept
{
    Values values;

    for (size_t i = 0; i < values.size(); ++i)
        values[i] = sources[i]->load();

    return values;
}

namespace
{
    // A parameter's row, found while compiling: an ID the table lacks does not compile.
    constexpr size_t row (std::string_view id)
    {
        return ParameterTable::indexOf (id) >= 0 ? (size_t) ParameterTable::indexOf (id) : throw std::logic_error ("no such parameter");
    }
}

ParameterMapping::Knobs ParameterMapping::knobs (const Values& values) noexcept
{
    constexpr size_t input = row ("input"), drive = row ("drive"), bass = row ("bass"), mid = row ("mid"), treble = row ("treble"),
                     presence = row ("presence"), master = row ("master"), gate = row ("gate"), power = row ("power"), clean = row ("clean");

    return { values[input], values[drive], values[bass], values[mid], values[treble], values[presence], values[master], values[gate], values[power] > 0.5f, values[clean] > 0.5f };
}

ParameterMapping::Settings ParameterMapping::map (const Knobs& knobs, double sampleRate) noexcept
{
    const auto fs = (float) sampleRate;

    float driveDb = knobs.drive * driveKnob.dbPerStep;
    if (knobs.clean)
        driveDb = driveDb - driveKnob.cleanCutDb;
    driveDb = driveDb + knobs.input * driveKnob.inputShare;

    const float masterDb = ((knobs.master - masterKnob.floorDb) * masterKnob.taper + masterKnob.floorDb) + masterKnob.offsetDb;

    const float bassScaled = taperedTone (knobs.bass);
    const ToneStack::Band bass { belowNyquist (knobs.bass * bassShelf.cornerHzPerStep + bassShelf.lowestCornerHz, sampleRate),
                                 bassShelf.q,
                                 toneLevel (bassScaled, toneKnobs.shelfLevelStep, bassShelf.span) };
    const ToneStack::Band mid { belowNyquist (midPeak.highestCentreHz - knobs.bass * midPeak.centreHzPerBassStep, sampleRate),
                                midPeak.q,
                                toneLevel (taperedTone (knobs.mid), toneKnobs.peakLevelStep, midPeak.span) * (1.0f - bassScaled * midPeak.cutPerBassStep) };
    const ToneStack::Band treble { belowNyquist (knobs.treble * trebleShelf.cornerHzPerStep + trebleShelf.lowestCornerHz, sampleRate),
                                   trebleShelf.q,
                                   toneLevel (knobs.treble, toneKnobs.shelfLevelStep, trebleShelf.span) };
    const ToneStack::Band presence { belowNyquist (presenceShelf.cornerHz, sampleRate),
                                     presenceShelf.q,
                                     toneLevel (knobs.presence, toneKnobs.shelfLevelStep, presenceShelf.span) };

    float trimDb = knobs.drive * outputTrim.dbPerDriveStep;
    if (knobs.clean)
        trimDb = trimDb + outputTrim.cleanBoostDb;
    trimDb = trimDb - outputTrim.padDb;

    float trim = juce::Decibels::decibelsToGain (trimDb);
    if (knobs.clean)
        trim *= outputTrim.cleanFactor;

    return { knobs.power,
             NoiseGate::settingsFor ((knobs.gate - gateKnob.floorDb) * gateKnob.taper + gateKnob.floorDb, fs),
             Sag::settingsFor (fs),
             driveDb,
             { bass, mid, treble, presence },
             trim,
             masterDb };
}

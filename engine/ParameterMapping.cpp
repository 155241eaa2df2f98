#include "ParameterMapping.h"

#include "dsp/BelowNyquist.h"

#include <cmath>

namespace
{
    // The gate knob's -100 to 0 becomes a threshold of -100 dB to -60 dB.
    constexpr float gateFloorDb = -100.0f;
    constexpr float gateTaper = 0.4f;

    // The drive knob sets up to 61.76 dB of gain in front of the shapers; the input knob adds
    // three quarters of its decibels; the clean channel takes 35 dB away.
    constexpr float driveDbPerStep = 6.175699f;
    constexpr float cleanDriveCutDb = 35.0f;
    constexpr float inputShareOfDrive = 0.75f;

    // The master knob's -48 to 0 dB is tapered to -47.17 dB to -20.77 dB.
    constexpr float masterFloorDb = -48.0f;
    constexpr float masterTaper = 0.55f;
    constexpr float masterOffsetDb = 0.82785f;

    // Every tone control is a logarithmic gain around the centre of its 0 to 10 range; bass and
    // mid first narrow their travel around it.
    constexpr float toneCentre = 5.0f;
    constexpr float bassAndMidTaper = 0.55f;
    // log10 of a shelf's gain per step (1.6 dB) and of the mid peak's (2 dB), before each band's span.
    constexpr float shelfLevelStep = 0.08f;
    constexpr float peakLevelStep = 0.1f;

    constexpr float bassSpan = 3.0f;
    constexpr float bassLowestCornerHz = 120.0f;
    constexpr float bassCornerHzPerStep = 4.0f;
    constexpr double bassQ = 0.707;

    // The bass knob also moves the mid peak down and lowers it.
    constexpr float midSpan = 1.5f;
    constexpr float midHighestCentreHz = 650.0f;
    constexpr float midCentreHzPerBassStep = 10.0f;
    constexpr float midCutPerBassStep = 0.02f;
    constexpr double midQ = 0.5;

    constexpr float trebleSpan = 2.0f;
    constexpr float trebleLowestCornerHz = 2200.0f;
    constexpr float trebleCornerHzPerStep = 15.0f;
    constexpr double trebleQ = 0.6;

    constexpr float presenceSpan = 2.5f;
    constexpr double presenceCornerHz = 5000.0;
    constexpr double presenceQ = 0.6;

    // After the master, the output trim keeps the level about the same across the drive knob's
    // travel and between the channels.
    constexpr float trimDbPerDriveStep = -1.53f;
    constexpr float cleanTrimBoostDb = 20.0f;
    constexpr float trimPadDb = 2.0f;
    constexpr float cleanTrimFactor = 0.9f;

    float toneLevel (float position, float step, float span) noexcept
    {
        return std::pow (10.0f, (position - toneCentre) * step * span);
    }

    float taperedTone (float position) noexcept
    {
        return (position - toneCentre) * bassAndMidTaper + toneCentre;
    }
}

ParameterMapping::Reader::Reader (const juce::AudioProcessorValueTreeState& state)
    : input (*state.getRawParameterValue ("input")),
      drive (*state.getRawParameterValue ("drive")),
      bass (*state.getRawParameterValue ("bass")),
      mid (*state.getRawParameterValue ("mid")),
      treble (*state.getRawParameterValue ("treble")),
      presence (*state.getRawParameterValue ("presence")),
      master (*state.getRawParameterValue ("master")),
      gate (*state.getRawParameterValue ("gate")),
      power (*state.getRawParameterValue ("power")),
      clean (*state.getRawParameterValue ("clean"))
{
}

ParameterMapping::Knobs ParameterMapping::Reader::read() const noexcept
{
    return { input.load(), drive.load(), bass.load(), mid.load(), treble.load(), presence.load(), master.load(), gate.load(), power.load() > 0.5f, clean.load() > 0.5f };
}

ParameterMapping::Settings ParameterMapping::map (const Knobs& knobs, double sampleRate) noexcept
{
    const auto fs = (float) sampleRate;

    float driveDb = knobs.drive * driveDbPerStep;
    if (knobs.clean)
        driveDb = driveDb - cleanDriveCutDb;
    driveDb = driveDb + knobs.input * inputShareOfDrive;

    const float masterDb = ((knobs.master - masterFloorDb) * masterTaper + masterFloorDb) + masterOffsetDb;

    const float bassScaled = taperedTone (knobs.bass);
    const ToneStack::Band bass { belowNyquist (knobs.bass * bassCornerHzPerStep + bassLowestCornerHz, sampleRate),
                                 bassQ,
                                 toneLevel (bassScaled, shelfLevelStep, bassSpan) };
    const ToneStack::Band mid { belowNyquist (midHighestCentreHz - knobs.bass * midCentreHzPerBassStep, sampleRate),
                                midQ,
                                toneLevel (taperedTone (knobs.mid), peakLevelStep, midSpan) * (1.0f - bassScaled * midCutPerBassStep) };
    const ToneStack::Band treble { belowNyquist (knobs.treble * trebleCornerHzPerStep + trebleLowestCornerHz, sampleRate),
                                   trebleQ,
                                   toneLevel (knobs.treble, shelfLevelStep, trebleSpan) };
    const ToneStack::Band presence { belowNyquist (presenceCornerHz, sampleRate),
                                     presenceQ,
                                     toneLevel (knobs.presence, shelfLevelStep, presenceSpan) };

    float trimDb = knobs.drive * trimDbPerDriveStep;
    if (knobs.clean)
        trimDb = trimDb + cleanTrimBoostDb;
    trimDb = trimDb - trimPadDb;

    float trim = juce::Decibels::decibelsToGain (trimDb);
    if (knobs.clean)
        trim *= cleanTrimFactor;

    return { knobs.power,
             NoiseGate::settingsFor ((knobs.gate - gateFloorDb) * gateTaper + gateFloorDb, fs),
             Sag::settingsFor (fs),
             driveDb,
             { bass, mid, treble, presence },
             trim,
             masterDb };
}

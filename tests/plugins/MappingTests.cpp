/*
 * Tests that ParameterMapping::map turns knob positions into drive and master gains, tone-stack
 * band designs, output trim, gate threshold and follower coefficients. It also checks through
 * ProcessorStageProbe that an engine applies the same mapping. measuredGainDb measures a designed
 * filter's real gain from sine energies. MappedAmp sets parameters on a prepared amplifier and
 * pushes them to the stages the probe reads. Most tests are tables of cases, each labelled with
 * SCOPED_TRACE so a failure names its case.
 */
#include "AmpTestHelpers.h"
#include "ProcessorStageProbe.h"

#include <gtest/gtest.h>

using Band = ProcessorStageProbe::Band;

namespace
{
    constexpr double sampleRate = 48000.0;

    // Steady-state gain of a filter with the given coefficients for a sine, in dB.
    double measuredGainDb (const juce::IIRCoefficients& coefficients, double frequency)
    {
        juce::IIRFilter filter;
        filter.setCoefficients (coefficients);

        // The first second of samples (48000 here) is skipped so the filter's start-up transient
        // has died away; only the following half second (24000 samples) is measured.
        const auto settle = (int) sampleRate;
        const auto length = settle + (int) sampleRate / 2;
        double inputEnergy = 0.0, outputEnergy = 0.0;

        for (int i = 0; i < length; ++i)
        {
            const auto x = AmpTest::sine (frequency, sampleRate, i);
            const auto y = filter.processSingleSampleRaw (x);

            if (i >= settle)
            {
                inputEnergy += (double) x * x;
                outputEnergy += (double) y * y;
            }
        }

        // Both sums cover the same samples, so their ratio is a power ratio and 10·log10 gives dB:
        // output energy twice the input's reads as about +3.01 dB.
        return 10.0 * std::log10 (outputEnergy / inputEnergy);
    }

    // The knobs at their defaults, as a new engine has them.
    ParameterMapping::Knobs defaultKnobs()
    {
        // The initializer is positional, so its order must follow the declaration of Knobs. The
        // tests below rely on these defaults giving drive 10, master -4.8, gate -50, power on and
        // clean off.
        return { 0.0f, 10.0f, 5.0f, 7.5f, 7.5f, 7.5f, -4.8f, -50.0f, true, false };
    }

    // Members initialize in declaration order, so the amplifier exists before the probe is bound
    // to its processor. The constructor body runs only after both exist.
    struct MappedAmp
    {
        explicit MappedAmp (std::initializer_list<std::pair<const char*, float>> settings)
        {
            for (const auto& [id, value] : settings)
                AmpTest::setParameter (amp.processor, id, value);

            // Parameter writes alone do not reach the stages; this call makes the probe see the
            // new settings, as the unprepared-engine test also does.
            probe.updateParameters();
        }

        AmpTest::PreparedAmp amp { sampleRate };
        ProcessorStageProbe probe { amp.processor };
    };
}

// The table shows drive at about 6.1757 dB per step (0, 30.878, 61.757 dB for 0, 5, 10). The
// master gain is not linear in its knob: -48, -4.8 and 0 give -47.17, -23.41 and -20.77 dB.
TEST (Mapping, DriveAndMasterGainsFollowTheirKnobs)
{
    struct Case
    {
        float drive, input;
        bool clean;
        float master;
        float driveDb, masterDb;
    };

    // The input knob's -24 to 24 adds -18 dB to +18 dB; the clean channel takes 35 dB away.
    const Case cases[] = {
        { 0.0f, 0.0f, false, -48.0f, 0.0f, -47.17215f },
        { 5.0f, 0.0f, false, -4.8f, 30.878495f, -23.41215f },
        { 10.0f, 0.0f, false, 0.0f, 61.75699f, -20.77215f },
        { 10.0f, -24.0f, false, 0.0f, 61.75699f - 18.0f, -20.77215f },
        { 10.0f, 24.0f, false, 0.0f, 61.75699f + 18.0f, -20.77215f },
        { 10.0f, 0.0f, true, -4.8f, 61.75699f - 35.0f, -23.41215f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("drive " + juce::String (c.drive) + ", input " + juce::String (c.input) + ", clean " + juce::String ((int) c.clean) + ", master " + juce::String (c.master));
        auto knobs = defaultKnobs();
        knobs.drive = c.drive;
        knobs.input = c.input;
        knobs.clean = c.clean;
        knobs.master = c.master;
        const auto settings = ParameterMapping::map (knobs, sampleRate);
        EXPECT_NEAR (settings.driveGainDb, c.driveDb, 1.0e-3f);
        EXPECT_NEAR (settings.masterGainDb, c.masterDb, 1.0e-3f);
    }
}

// These values are the baseline that the bass, tone and clean tests below step away from.
TEST (Mapping, DefaultsGiveTheAmplifiersOwnToneStack)
{
    const auto settings = ParameterMapping::map (defaultKnobs(), sampleRate);
    const auto& tone = settings.toneStack;

    EXPECT_TRUE (settings.powerOn);
    EXPECT_NEAR (settings.driveGainDb, 61.75699f, 1.0e-3f);
    EXPECT_NEAR (settings.masterGainDb, -23.41215f, 1.0e-3f);

    struct Case
    {
        const char* band;
        // A reference is safe here because it binds to a band inside tone, which lives until the
        // test ends.
        const ToneStack::Band& design;
        double frequency, q, gain;
    };

    // Gains are linear factors: 1.4471 is about +3.21 dB, 10^0.4 is +8 dB and 10^0.5 is +10 dB,
    // while bass at its centre is exactly 1.
    const Case cases[] = {
        { "bass shelf, flat", tone.bass, 140.0, 0.707, 1.0 },
        { "mid peak, +3.21 dB", tone.mid, 600.0, 0.5, 1.4471 },
        { "treble shelf, +8 dB", tone.treble, 2312.5, 0.6, std::pow (10.0, 0.4) },
        { "presence shelf, +10 dB", tone.presence, 5000.0, 0.6, std::pow (10.0, 0.5) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.band);
        EXPECT_NEAR (c.design.frequency, c.frequency, 1.0e-3);
        EXPECT_NEAR (c.design.q, c.q, 1.0e-6);
        EXPECT_NEAR (c.design.gain, c.gain, 2.0e-4);
    }
}

TEST (Mapping, BassSetsItsShelfAndMovesAndLowersTheMidPeak)
{
    auto knobs = defaultKnobs();
    knobs.bass = 0.0f;
    const auto bass0 = ParameterMapping::map (knobs, sampleRate).toneStack;
    knobs.bass = 10.0f;
    const auto bass10 = ParameterMapping::map (knobs, sampleRate).toneStack;

    // Bass moves its shelf corner 4 Hz per step around 140 Hz, from 120 at 0 to 160 at 10.
    EXPECT_NEAR (bass0.bass.frequency, 120.0, 1.0e-3);
    EXPECT_NEAR (bass10.bass.frequency, 160.0, 1.0e-3);
    EXPECT_NEAR (juce::Decibels::gainToDecibels (bass0.bass.gain), -13.2f, 1.0e-3f);
    EXPECT_NEAR (juce::Decibels::gainToDecibels (bass10.bass.gain), 13.2f, 1.0e-3f);

    EXPECT_NEAR (bass0.mid.frequency, 650.0, 1.0e-3);
    EXPECT_NEAR (bass10.mid.frequency, 550.0, 1.0e-3);
    // The ratio of the two mid gains isolates what the bass knob alone does to the mid level: here
    // -1.06 dB from bass 0 to bass 10.
    EXPECT_NEAR (juce::Decibels::gainToDecibels (bass10.mid.gain / bass0.mid.gain), -1.06f, 0.01f);

    // The other bands do not listen to the bass knob.
    EXPECT_TRUE (bass0.treble == bass10.treble);
    EXPECT_TRUE (bass0.presence == bass10.presence);
}

TEST (Mapping, ToneKnobsStepTheirLevelsAroundTheCentre)
{
    struct Case
    {
        const char* what;
        // Pointers to members let one table choose both the knob to write (through knobs.*c.knob)
        // and the band to read from the mapped settings.
        float ParameterMapping::Knobs::*knob;
        ToneStack::Band ToneStack::Settings::*band;
        float position, levelDb;
        double frequency;
    };

    // Bass 2.64 dB, mid 1.65 dB (before the bass knob's factor 0.9 at 5), treble 3.2 dB and
    // presence 4 dB per step from 5.
    const Case cases[] = {
        { "mid 0", &ParameterMapping::Knobs::mid, &ToneStack::Settings::mid, 0.0f, -8.25f + -0.9151f, 600.0 },
        { "mid 10", &ParameterMapping::Knobs::mid, &ToneStack::Settings::mid, 10.0f, 8.25f + -0.9151f, 600.0 },
        { "treble 0", &ParameterMapping::Knobs::treble, &ToneStack::Settings::treble, 0.0f, -16.0f, 2200.0 },
        { "treble 10", &ParameterMapping::Knobs::treble, &ToneStack::Settings::treble, 10.0f, 16.0f, 2350.0 },
        { "presence 0", &ParameterMapping::Knobs::presence, &ToneStack::Settings::presence, 0.0f, -20.0f, 5000.0 },
        { "presence 10", &ParameterMapping::Knobs::presence, &ToneStack::Settings::presence, 10.0f, 20.0f, 5000.0 },
        { "bass 7.5", &ParameterMapping::Knobs::bass, &ToneStack::Settings::bass, 7.5f, 6.6f, 150.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto knobs = defaultKnobs();
        knobs.*c.knob = c.position;
        const auto band = ParameterMapping::map (knobs, sampleRate).toneStack.*c.band;
        EXPECT_NEAR (juce::Decibels::gainToDecibels (band.gain), c.levelDb, 2.0e-3f);
        EXPECT_NEAR (band.frequency, c.frequency, 1.0e-3);
    }
}

TEST (Mapping, CleanSwitchLowersTheDriveByExactly35DbAndRaisesTheTrim)
{
    struct Case
    {
        float drive, trimDb;
    };

    // The trim is -1.53 dB per drive step and -2 dB; clean adds 20 dB and the factor 0.9.
    const Case cases[] = { { 10.0f, -17.3f }, { 0.0f, -2.0f }, { 5.0f, -9.65f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("drive " + juce::String (c.drive));
        auto knobs = defaultKnobs();
        knobs.drive = c.drive;
        const auto crunch = ParameterMapping::map (knobs, sampleRate);
        knobs.clean = true;
        const auto clean = ParameterMapping::map (knobs, sampleRate);

        // An exact 35 dB difference, to float precision, means clean subtracts a constant rather
        // than scaling the drive.
        EXPECT_FLOAT_EQ (crunch.driveGainDb - clean.driveGainDb, 35.0f);
        EXPECT_NEAR (juce::Decibels::gainToDecibels (crunch.outputTrim), c.trimDb, 1.0e-3f);
        // For drive 10 the crunch trim is 10 × -1.53 - 2 = -17.3 dB, and clean makes it -17.3 + 20
        // - 0.915 ≈ 1.785 dB.
        EXPECT_NEAR (juce::Decibels::gainToDecibels (clean.outputTrim), c.trimDb + 20.0f - 0.91515f, 1.0e-3f);

        // Clean may change only the drive gain and the trim; master and every tone band must come
        // out identical.
        EXPECT_EQ (clean.masterGainDb, crunch.masterGainDb);
        EXPECT_TRUE (clean.toneStack == crunch.toneStack);
    }
}

TEST (Mapping, GateThresholdAndFollowersKeepTheirTimesAtEveryRate)
{
    struct Case
    {
        float gate, thresholdDb;
    };

    // The knob's -100 to 0 is a threshold of -100 dB (none: any sound opens) to -60 dB.
    const Case cases[] = { { -50.0f, -80.0f }, { 0.0f, -60.0f }, { -75.0f, -90.0f } };

    for (const auto& c : cases)
    {
        auto knobs = defaultKnobs();
        knobs.gate = c.gate;
        // The threshold is -60 dB plus 0.4 dB per knob unit: -50 gives -80 dB and -75 gives -90
        // dB.
        EXPECT_NEAR (juce::Decibels::gainToDecibels (ParameterMapping::map (knobs, sampleRate).gate.threshold), c.thresholdDb, 1.0e-3f) << c.gate;
    }

    auto closed = defaultKnobs();
    closed.gate = -100.0f;
    // At the bottom of the knob the threshold is exactly zero, not -100 dB's linear 1e-5.
    EXPECT_EQ (ParameterMapping::map (closed, sampleRate).gate.threshold, 0.0f);

    // A one-pole follower with coefficient a covers 1 - 1/e of a step in n steps when
    // (1 - a)^n = 1/e: the gate's 5 ms and 150 ms per sample, the sag's 10 ms and 50 ms per step.
    const auto stepsToOneOverE = [] (float coefficient) { return -1.0 / std::log (1.0 - (double) coefficient); };

    // Checking three rates shows the coefficients are derived from the sample rate rather than
    // fixed. Each tolerance is 0.1 % of the expected step count.
    for (const auto rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        const auto settings = ParameterMapping::map (defaultKnobs(), rate);
        EXPECT_NEAR (stepsToOneOverE (settings.gate.attack), 0.005 * rate, 0.005 * rate * 1.0e-3);
        EXPECT_NEAR (stepsToOneOverE (settings.gate.release), 0.15 * rate, 0.15 * rate * 1.0e-3);
        EXPECT_NEAR (stepsToOneOverE (settings.sag.rise), 0.01 * rate, 0.01 * rate * 1.0e-3);
        EXPECT_NEAR (stepsToOneOverE (settings.sag.fall), 0.05 * rate, 0.05 * rate * 1.0e-3);
    }
}

TEST (Mapping, TheEngineAppliesTheMapping)
{
    // These knob values repeat a mapping case, so the engine's stages must report the same dB as
    // map gives directly.
    MappedAmp mapped { { "drive", 5.0f }, { "master", -48.0f } };
    EXPECT_NEAR (mapped.probe.driveGainDecibels(), 30.878495f, 1.0e-3f);
    EXPECT_NEAR (mapped.probe.masterGainDecibels(), -47.17215f, 1.0e-3f);
}

TEST (Mapping, ToneBandsHaveTheirShapesFrequenciesAndLevels)
{
    struct Case
    {
        const char* what;
        std::initializer_list<std::pair<const char*, float>> settings;
        Band band;
        double frequency, expectedDb, toleranceDb;
    };

    // Shelves reach half their level in dB at their corner frequency and the full level far beyond it.
    const Case cases[] = {
        { "bass 5 is flat at its corner", {}, Band::bass, 140.0, 0.0, 0.01 },
        { "bass 5 is flat far below", {}, Band::bass, 15.0, 0.0, 0.01 },
        { "bass 10 corner", { { "bass", 10.0f } }, Band::bass, 160.0, 6.6, 0.05 },
        { "bass 10 shelf", { { "bass", 10.0f } }, Band::bass, 10.0, 13.2, 0.1 },
        { "bass 0 corner", { { "bass", 0.0f } }, Band::bass, 120.0, -6.6, 0.05 },
        { "bass 0 shelf", { { "bass", 0.0f } }, Band::bass, 10.0, -13.2, 0.1 },
        { "default mid peak", {}, Band::mid, 600.0, 3.21, 0.02 },
        { "mid peak with bass 0", { { "bass", 0.0f } }, Band::mid, 650.0, 3.725, 0.02 },
        { "mid peak with bass 10", { { "bass", 10.0f } }, Band::mid, 550.0, 2.662, 0.02 },
        { "mid 0 with bass 5", { { "mid", 0.0f } }, Band::mid, 600.0, -9.165, 0.02 },
        { "default treble corner", {}, Band::treble, 2312.5, 4.0, 0.05 },
        { "treble 10 corner", { { "treble", 10.0f } }, Band::treble, 2350.0, 8.0, 0.05 },
        { "treble 10 shelf", { { "treble", 10.0f } }, Band::treble, 20000.0, 16.0, 0.5 },
        { "treble 0 corner", { { "treble", 0.0f } }, Band::treble, 2200.0, -8.0, 0.05 },
        { "default presence corner", {}, Band::presence, 5000.0, 5.0, 0.05 },
        { "presence 10 corner", { { "presence", 10.0f } }, Band::presence, 5000.0, 10.0, 0.05 },
        { "presence 0 corner", { { "presence", 0.0f } }, Band::presence, 5000.0, -10.0, 0.05 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        MappedAmp mapped { c.settings };

        // The left and right filters are measured separately, so both channels must be designed
        // alike.
        for (const auto right : { false, true })
            EXPECT_NEAR (measuredGainDb (mapped.probe.toneCoefficients (c.band, right), c.frequency), c.expectedDb, c.toleranceDb);
    }
}

TEST (Mapping, BassMovesTheMidPeakAndLowersIt)
{
    struct Case
    {
        float bass;
        double peakFrequency;
    };

    // The slots are filled in case order: index 0 for bass 0, index 1 for bass 10.
    double peakLevels[2] {};
    int index = 0;

    for (const auto& c : { Case { 0.0f, 650.0 }, Case { 10.0f, 550.0 } })
    {
        SCOPED_TRACE ("bass " + juce::String (c.bass));
        MappedAmp mapped { { "bass", c.bass } };
        const auto coefficients = mapped.probe.toneCoefficients (Band::mid, false);

        auto loudest = 0.0;
        // Starting below any real level means the first measured frequency always becomes the
        // loudest so far.
        auto loudestDb = -100.0;
        for (double frequency = 450.0; frequency <= 750.0; frequency += 5.0)
        {
            const auto db = measuredGainDb (coefficients, frequency);
            if (db > loudestDb)
            {
                loudestDb = db;
                loudest = frequency;
            }
        }

        // The sweep steps 5 Hz, so the peak can only be located to within one step.
        EXPECT_NEAR (loudest, c.peakFrequency, 5.0);
        peakLevels[index++] = loudestDb;
    }

    // This measured drop, 3.725 to 2.662 dB, must match the -1.06 dB the designed gains give.
    EXPECT_NEAR (peakLevels[1] - peakLevels[0], -1.06, 0.02);
}

TEST (Mapping, CleanSwitchAndDriveSetTheOutputTrim)
{
    struct Case
    {
        // clean is a float because it is written as a raw parameter value, 0 for off and 1 for on.
        float drive, clean, trimDb;
    };

    const Case cases[] = {
        { 10.0f, 0.0f, -17.3f },
        { 0.0f, 0.0f, -2.0f },
        { 10.0f, 1.0f, 2.7f - 0.91515f },
        { 0.0f, 1.0f, 18.0f - 0.91515f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("drive " + juce::String (c.drive) + ", clean " + juce::String (c.clean));
        MappedAmp mapped { { "drive", c.drive }, { "clean", c.clean } };
        juce::AudioBuffer<float> ones (2, 16);
        for (int channel = 0; channel < 2; ++channel)
            juce::FloatVectorOperations::fill (ones.getWritePointer (channel), 1.0f, 16);

        // Feeding a block of ones makes each output sample equal the trim gain applied to it; the
        // last sample of the second channel is read.
        mapped.probe.applyOutputTrim (ones);
        EXPECT_NEAR (juce::Decibels::gainToDecibels (ones.getSample (1, 15)), c.trimDb, 1.0e-3f);
    }
}

TEST (Mapping, NothingIsSetBeforeTheEngineKnowsItsSampleRate)
{
    // Unlike PreparedAmp, this processor is never prepared, so it has no sample rate.
    VirtualAmplifierProcessor processor;
    ProcessorStageProbe probe { processor };
    AmpTest::setParameter (processor, "bass", 10.0f);
    probe.updateParameters();

    // With no sample rate both gains stay at -100 dB even after updateParameters.
    EXPECT_EQ (probe.driveGainDecibels(), -100.0f);
    EXPECT_EQ (probe.masterGainDecibels(), -100.0f);

    juce::AudioBuffer<float> buffer (2, 64);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        for (int channel = 0; channel < 2; ++channel)
            buffer.setSample (channel, i, AmpTest::sine (100.0, sampleRate, i));

    juce::AudioBuffer<float> original (buffer);
    probe.processToneStack (buffer);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            ASSERT_EQ (buffer.getSample (channel, i), original.getSample (channel, i));
}

/*
 * Checks that knob settings reach the amplifier's stages as the expected drive and master gains,
 * tone-filter shapes and output trim. A filter's gain is measured by running a sine through it,
 * discarding a settling second and comparing the energy in and out. MappedAmp builds a prepared
 * amplifier, sets the knobs it is given and then asks its probe to update, so each case reads the
 * stages only after the mapping has run. A final case shows that an unprepared processor leaves
 * the gains at -100 dB and the tone stack transparent.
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

        // The first second (48000 samples) is dropped so the filter's start-up transient cannot
        // bias the result; the next half second (24000 samples) is measured, giving 72000 samples
        // in all.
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

        // Both sums cover the same samples, so their ratio is a power ratio and takes 10·log10.
        // For example, an output energy four times the input gives 6.02 dB.
        return 10.0 * std::log10 (outputEnergy / inputEnergy);
    }

    // amp is declared before probe, so it is built first; probe holds a reference to
    // amp.processor. The constructor body runs only after both exist, so the knobs are set before
    // probe.update() reads them.
    struct MappedAmp
    {
        explicit MappedAmp (std::initializer_list<std::pair<const char*, float>> settings)
        {
            for (const auto& [id, value] : settings)
                AmpTest::setParameter (amp.processor, id, value);

            probe.update();
        }

        AmpTest::PreparedAmp amp { sampleRate };
        ProcessorStageProbe probe { amp.processor };
    };
}

TEST (Mapping, DriveAndMasterGainsFollowTheirKnobs)
{
    struct Case
    {
        float drive, input, clean, master;
        float driveDb, masterDb;
    };

    // The rows show input at ±24 shifting the drive gain by ±18 dB (61.757 to 43.757 or 79.757).
    // At drive 10 the clean switch lowers the drive gain by 35 dB (to 26.757). Master runs from
    // -47.172 dB at -48 to -20.772 dB at 0.
    const Case cases[] = {
        { 0.0f, 0.0f, 0.0f, -48.0f, 0.0f, -47.17215f },
        { 5.0f, 0.0f, 0.0f, -4.8f, 30.878495f, -23.41215f },
        { 10.0f, 0.0f, 0.0f, 0.0f, 61.75699f, -20.77215f },
        { 10.0f, -24.0f, 0.0f, 0.0f, 43.75699f, -20.77215f },
        { 10.0f, 24.0f, 0.0f, 0.0f, 79.75699f, -20.77215f },
        { 10.0f, 0.0f, 1.0f, -4.8f, 26.75699f, -23.41215f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("drive " + juce::String (c.drive) + ", input " + juce::String (c.input) + ", clean " + juce::String (c.clean) + ", master " + juce::String (c.master));
        MappedAmp mapped { { "drive", c.drive }, { "input", c.input }, { "clean", c.clean }, { "master", c.master } };
        EXPECT_NEAR (mapped.probe.driveGainDecibels(), c.driveDb, 1.0e-3f);
        EXPECT_NEAR (mapped.probe.masterGainDecibels(), c.masterDb, 1.0e-3f);
    }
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
        // An empty settings list leaves every knob at its default, which the case names treat as
        // position 5.
        MappedAmp mapped { c.settings };

        // Both channels are measured, so the left and right filters of each band must have the
        // same response.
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

    // Filled in case order, so index 0 holds the bass-0 peak and index 1 the bass-10 peak.
    double peakLevels[2] {};
    int index = 0;

    for (const auto& c : { Case { 0.0f, 650.0 }, Case { 10.0f, 550.0 } })
    {
        SCOPED_TRACE ("bass " + juce::String (c.bass));
        MappedAmp mapped { { "bass", c.bass } };
        const auto coefficients = mapped.probe.toneCoefficients (Band::mid, false);

        auto loudest = 0.0;
        auto loudestDb = -100.0;
        // The sweep uses 5 Hz steps, so the loudest frequency can only be found to within one
        // step, which is the tolerance used below.
        for (double frequency = 450.0; frequency <= 750.0; frequency += 5.0)
        {
            const auto db = measuredGainDb (coefficients, frequency);
            if (db > loudestDb)
            {
                loudestDb = db;
                loudest = frequency;
            }
        }

        EXPECT_NEAR (loudest, c.peakFrequency, 5.0);
        peakLevels[index++] = loudestDb;
    }

    // This matches the table in the previous test: 2.662 dB at bass 10 minus 3.725 dB at bass 0
    // gives -1.063 dB.
    EXPECT_NEAR (peakLevels[1] - peakLevels[0], -1.06, 0.02);
}

TEST (Mapping, CleanSwitchAndDriveSetTheOutputTrim)
{
    struct Case
    {
        float drive, clean, trimDb;
    };

    // Clean raises the trim by 19.085 dB at both ends of drive (-17.3 to 1.785, and -2.0 to
    // 17.085). Drive 10 trims 15.3 dB below drive 0.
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

        mapped.probe.trim (ones);
        // The last sample of the second channel is read, after all 16 samples of both channels
        // have been trimmed.
        EXPECT_NEAR (juce::Decibels::gainToDecibels (ones.getSample (1, 15)), c.trimDb, 1.0e-3f);
    }
}

TEST (Mapping, NothingIsSetBeforeTheEngineKnowsItsSampleRate)
{
    VirtualAmplifierProcessor processor;
    ProcessorStageProbe probe { processor };
    AmpTest::setParameter (processor, "bass", 10.0f);
    probe.update();

    // With no sample rate known, both gain stages report -100 dB even though a knob was set and
    // update ran.
    EXPECT_EQ (probe.driveGainDecibels(), -100.0f);
    EXPECT_EQ (probe.masterGainDecibels(), -100.0f);

    juce::AudioBuffer<float> buffer (2, 64);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        for (int channel = 0; channel < 2; ++channel)
            buffer.setSample (channel, i, AmpTest::sine (100.0, sampleRate, i));

    juce::AudioBuffer<float> original (buffer);
    // ASSERT_EQ below stops at the first differing sample, so a failure names the exact channel
    // and position.
    probe.toneStack (buffer);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            ASSERT_EQ (buffer.getSample (channel, i), original.getSample (channel, i));
}

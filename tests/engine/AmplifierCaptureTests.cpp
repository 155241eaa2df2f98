// A capture played as the amp: its gains, its place in the signal path, loading and switching.

#include "PlainParameters.h"
#include "engine/Amplifier.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace
{
    float sine (int index, float amplitude) { return amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * 220.0 * index / 48000.0); }

    // A capture that passes its input unchanged, with the levels the metadata names.
    std::string unitCapture (const std::string& metadata)
    {
        return R"({"version":"0.5.4","architecture":"Linear","config":{"receptive_field":1,"bias":false},"weights":[1.0],"metadata":{)" + metadata + "}}";
    }

    struct Folder
    {
        Folder() { folder.createDirectory(); }
        ~Folder() { folder.deleteRecursively(); }

        juce::File write (const char* name, const std::string& text) const
        {
            const auto file = folder.getChildFile (name);
            file.replaceWithText (text);
            return file;
        }

        const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("kestrun-capture-amp", "");
    };

    // A quiet 220 Hz sine with the gate off: the gate stays open and passes it unchanged.
    juce::AudioBuffer<float> playSine (Amplifier& amplifier, PlainParameters& parameters, int numSamples, int blockSize = 480)
    {
        parameters.set ("gate", -100.0f);
        juce::AudioBuffer<float> output (1, numSamples), block (1, blockSize);

        for (int position = 0; position < numSamples; position += blockSize)
        {
            for (int i = 0; i < blockSize; ++i)
                block.setSample (0, i, sine (position + i, 0.1f));

            amplifier.process (block, 1, 1, {});
            output.copyFrom (0, position, block, 0, 0, blockSize);
        }

        return output;
    }

    float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, float gainOfB = 1.0f, int from = 0)
    {
        float largest = 0.0f;

        for (int i = from; i < a.getNumSamples(); ++i)
            largest = juce::jmax (largest, std::abs (a.getSample (0, i) - gainOfB * b.getSample (0, i)));

        return largest;
    }

    float dbToGain (double db) { return (float) std::pow (10.0, db / 20.0); }
}

// The figures worked by hand: -18 dB minus the loudness after the capture, the interface's full
// scale minus the recorded one in front of it, each only where both halves are known.
TEST (CaptureGains, FollowTheCapturesLevelsAndTheSettings)
{
    struct Case
    {
        std::optional<double> loudness, recordedDbu;
        double inputKnob;
        bool normalise;
        std::optional<double> interfaceDbu;
        double inputDb, outputDb;
    };

    for (const auto& c : { Case { -10.0, 12.2, 0.0, true, 18.0, 5.8, -8.0 },
                           Case { -25.5, 12.2, 3.0, true, 6.0, -3.2, 7.5 },
                           Case { -25.5, 12.2, -6.0, false, std::nullopt, -6.0, 0.0 },
                           Case { std::nullopt, std::nullopt, 0.0, true, 18.0, 0.0, 0.0 },
                           Case { -18.0, std::nullopt, 2.5, true, 10.0, 2.5, 0.0 } })
    {
        CaptureInfo info;
        info.loudness = c.loudness;
        info.inputLevelDbu = c.recordedDbu;
        const auto gains = CaptureGains::compute (info, c.inputKnob, c.normalise, c.interfaceDbu);
        EXPECT_NEAR (gains.inputDb, c.inputDb, 1.0e-9);
        EXPECT_NEAR (gains.outputDb, c.outputDb, 1.0e-9);
    }
}

// With a capture that passes its input and no cabinet, the amplifier is the capture's gains, the
// tone stack and the master (-23.41 dB at its default); drive and clean do nothing.
TEST (AmplifierCapture, PlaysInPlaceOfTheDriveSectionAtItsOwnLevels)
{
    const Folder folder;
    const auto file = folder.write ("unit.nam", unitCapture (R"("loudness":-10.0,"input_level_dbu":12.2)"));

    const auto render = [&] (std::function<void (Amplifier&, PlainParameters&)> setUp) {
        PlainParameters parameters;
        Amplifier amplifier (parameters);
        amplifier.prepare (48000.0, 480, 1);
        amplifier.useNoCabinet();
        const auto loaded = amplifier.loadCapture (file, true);
        EXPECT_TRUE (loaded.wasOk()) << loaded.getErrorMessage();
        setUp (amplifier, parameters);
        return playSine (amplifier, parameters, 48000);
    };

    const auto played = render ([] (auto&, auto&) {});

    // The tone stack alone, at the default knobs, fed the sine 8 dB down (normalised from -10 dB)
    // and the master's (-4.8 + 48) * 0.55 - 48 + 0.82785 dB.
    juce::AudioBuffer<float> expected (1, 48000);
    for (int i = 0; i < 48000; ++i)
        expected.setSample (0, i, sine (i, 0.1f) * dbToGain (-8.0 - 23.41215));
    PlainParameters defaults;
    ToneStack toneStack;
    toneStack.setSettings (ParameterMapping::map (ParameterMapping::Reader (defaults).read(), 48000.0).toneStack, 48000.0);
    toneStack.process (expected, 1);
    // From when the gate has opened; the filters' rounding stays below -80 dB.
    EXPECT_LE (largestDifference (played, expected, 1.0f, 4800), 1.0e-4f * expected.getMagnitude (0, 0, 48000));

    struct Case
    {
        const char* what;
        std::function<void (Amplifier&, PlainParameters&)> setUp;
        float gain;
    };

    const Case cases[] = {
        { "drive and clean", [] (auto&, auto& p) { p.set ("drive", 10.0f); p.set ("clean", 0.0f); }, 1.0f },
        { "normalising off", [] (auto& a, auto&) { a.setCaptureNormalised (false); }, dbToGain (8.0) },
        { "interface at +18 dBu", [] (auto& a, auto&) { a.setInterfaceFullScaleDbu (18.0); }, dbToGain (18.0 - 12.2) },
        { "input +6 dB", [] (auto&, auto& p) { p.set ("input", 6.0f); }, dbToGain (6.0) },
        { "master -10 dB", [] (auto&, auto& p) { p.set ("master", -4.8f - 10.0f); }, dbToGain (-10.0 * 0.55) },
    };

    for (const auto& c : cases)
        EXPECT_LE (largestDifference (render (c.setUp), played, c.gain), 1.0e-4f * c.gain * played.getMagnitude (0, 0, 48000)) << c.what;
}

// A file that cannot be played says which and why, and the amp plays on as it was, the designed
// one or the capture before.
TEST (AmplifierCapture, ABadFileLeavesTheAmpAsItWas)
{
    const Folder folder;
    const auto good = folder.write ("good.nam", unitCapture (R"("loudness":-18.0)"));

    struct Case
    {
        juce::File file;
        const char* message;
    };

    const Case cases[] = {
        { folder.write ("text.nam", "not a capture"), "text.nam: " },
        { folder.write ("short.nam", R"({"version":"0.5.4","architecture":"Linear","config":{"receptive_field":2,"bias":false},"weights":[0.5]})"), "short.nam: the file has 1 weights" },
        { folder.folder.getChildFile ("missing.nam"), "missing.nam: the file does not exist" },
        { folder.folder, "kestrun-capture-amp" },
    };

    for (const auto withCapture : { false, true })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.message);
            PlainParameters parameters, referenceParameters;
            Amplifier amplifier (parameters), reference (referenceParameters);

            for (auto* each : { &amplifier, &reference })
            {
                each->prepare (48000.0, 480, 1);
                if (withCapture)
                    ASSERT_TRUE (each->loadCapture (good, true).wasOk());
            }

            const auto result = amplifier.loadCapture (c.file, true);
            ASSERT_TRUE (result.failed());
            EXPECT_TRUE (result.getErrorMessage().startsWith (c.message)) << result.getErrorMessage();
            EXPECT_EQ (amplifier.getCapture().isCaptureChosen(), withCapture);
            EXPECT_EQ (largestDifference (playSine (amplifier, parameters, 9600), playSine (reference, referenceParameters, 9600)), 0.0f);
        }
    }
}

// Read on the capture's thread, the capture fades in while the audio runs: before it the
// designed amp plays unchanged, during the fade no step is larger than the steady sound's, after
// it the capture plays as one loaded before the first block. The way back fades too.
TEST (AmplifierCapture, ComesInFromItsOwnThreadAndSwitchesWithoutAClick)
{
    const Folder folder;
    const auto file = folder.write ("unit.nam", unitCapture (R"("loudness":-30.0)"));
    PlainParameters parameters, designedParameters, captureParameters;
    Amplifier amplifier (parameters), designed (designedParameters), captured (captureParameters);

    for (auto* p : { &parameters, &designedParameters, &captureParameters })
    {
        p->set ("clean", 1.0f);
        p->set ("drive", 0.0f);
    }

    for (auto* each : { &amplifier, &designed, &captured })
        each->prepare (48000.0, 480, 1);

    ASSERT_TRUE (captured.loadCapture (file, true).wasOk());

    const auto first = playSine (amplifier, parameters, 24000);
    EXPECT_EQ (largestDifference (first, playSine (designed, designedParameters, 24000)), 0.0f);
    playSine (captured, captureParameters, 24000);

    amplifier.loadCapture (file, false);
    const auto request = amplifier.getCapture().getLatestRequest();

    for (int wait = 0; wait < 500 && ! amplifier.getCapture().getOutcome (request).has_value(); ++wait)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));

    ASSERT_EQ (amplifier.getCapture().getOutcome (request), juce::String());
    EXPECT_TRUE (amplifier.getCapture().isCaptureChosen());

    const auto largestStep = [] (const juce::AudioBuffer<float>& b, int from, int to) {
        float largest = 0.0f;
        for (auto i = from + 1; i < to; ++i)
            largest = juce::jmax (largest, std::abs (b.getSample (0, i) - b.getSample (0, i - 1)));
        return largest;
    };

    const auto switching = playSine (amplifier, parameters, 48000);
    const auto steadyCapture = playSine (captured, captureParameters, 48000);
    const auto steady = juce::jmax (largestStep (first, 0, 24000), largestStep (switching, 24000, 48000));
    EXPECT_LE (largestStep (switching, 0, 4800), steady * 1.05f) << "steady: " << steady;

    // The filters' memory of the designed amp has died away half a second on, but for rounding.
    EXPECT_LE (largestDifference (switching, steadyCapture, 1.0f, 24000), 1.0e-3f * steadyCapture.getMagnitude (0, 0, 48000));

    amplifier.useDesignedAmp();
    EXPECT_FALSE (amplifier.getCapture().isCaptureChosen());
    const auto back = playSine (amplifier, parameters, 48000);
    EXPECT_LE (largestStep (back, 0, 4800), steady * 1.05f);
    EXPECT_NE (largestDifference (back, steadyCapture, 1.0f, 24000), 0.0f);
}

// The capture runs at its own 48 kHz: at 44.1 kHz the resampling delays it by 37.5 samples,
// which the amplifier reports in place of the drive section's oversampling; at 48 kHz nothing. Preparing for another rate reports that rate's.
TEST (AmplifierCapture, ReportsTheResamplingsLatencyInPlaceOfTheOversamplings)
{
    const Folder folder;
    const auto file = folder.write ("unit.nam", unitCapture (R"("loudness":-18.0)"));
    PlainParameters parameters;
    Amplifier amplifier (parameters);
    amplifier.prepare (44100.0, 512, 2);
    const auto designedLatency = amplifier.getLatencyInSamples();
    EXPECT_GT (designedLatency, 0.0f);

    ASSERT_TRUE (amplifier.loadCapture (file, true).wasOk());
    EXPECT_NEAR (amplifier.getLatencyInSamples(), 37.5f, 0.05f);

    amplifier.prepare (48000.0, 512, 2);
    EXPECT_EQ (amplifier.getLatencyInSamples(), 0.0f);

    amplifier.prepare (44100.0, 256, 2);
    EXPECT_NEAR (amplifier.getLatencyInSamples(), 37.5f, 0.05f);

    amplifier.useDesignedAmp();
    EXPECT_EQ (amplifier.getLatencyInSamples(), designedLatency);
}

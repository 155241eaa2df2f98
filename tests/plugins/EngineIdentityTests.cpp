/*
 * Renders the same random guitar take through the processor's engine and through
 * ReferenceAmplifier, and requires identical bits for every block. expectSameAsReference builds
 * both for one Run, loads the impulse response into each when asked, and sets every host parameter
 * at random at the start of each tenth of a second. Those settings are made only on the processor;
 * the reference is built from the processor's amplifier parameters. The test covers three rates
 * and three block sizes in stereo plus one mono run, each with and without a response file.
 */
#include "AmpTestHelpers.h"
#include "BitIdentity.h"
#include "reference/ReferenceAmplifier.h"

namespace
{
    // Twenty settings of 0.1 s each make a two-second take, for example 20 × 4800 = 96000 samples
    // at 48 kHz.
    constexpr int numSettings = 20;
    constexpr double secondsPerSetting = 0.1;

    void setRandomSettings (VirtualAmplifierProcessor& processor, juce::Random& random)
    {
        for (auto* parameter : processor.getParameters())
        {
            const auto& id = dynamic_cast<juce::RangedAudioParameter&> (*parameter).paramID;
            // Power gets only 0 or 1 and is off about one time in eight, so most settings play
            // while the off path is still exercised.
            const auto value = id == "power" ? (random.nextInt (8) == 0 ? 0.0f : 1.0f) : random.nextFloat();
            parameter->setValueNotifyingHost (value);
        }
    }

    struct Run
    {
        double rate;
        int blockSize;
        int numChannels;
        bool withImpulseResponse;
    };

    void expectSameAsReference (const Run& run, const juce::File& impulseResponse)
    {
        SCOPED_TRACE (testing::Message() << run.rate << " Hz, blocks of " << run.blockSize << ", " << run.numChannels << " channels" << (run.withImpulseResponse ? ", impulse response" : ""));

        // Seeded from the run, so each run's take and settings are repeatable.
        juce::Random random ((juce::int64) run.rate + run.blockSize);
        AmpTest::PreparedAmp amp (run.rate, run.blockSize, run.numChannels);
        ReferenceAmplifier reference (amp.processor.getAmplifierParameters());

        if (run.withImpulseResponse)
        {
            // Offline, the engine reads the response on this thread, so preparing installs it.
            amp.processor.setNonRealtime (true);
            amp.processor.loadImpulseResponse (impulseResponse);
            amp.processor.prepareToPlay (run.rate, run.blockSize);
            reference.loadImpulseResponse (impulseResponse);
        }

        reference.prepare (run.rate, run.blockSize, run.numChannels);

        const auto take = AmpTest::guitarTake (run.rate, (int) (run.rate * secondsPerSetting) * numSettings, run.numChannels, random);
        const auto samplesPerSetting = (int) (run.rate * secondsPerSetting);
        juce::AudioBuffer<float> expected (run.numChannels, run.blockSize), actual (run.numChannels, run.blockSize);

        for (int position = 0; position < take.getNumSamples(); position += run.blockSize)
        {
            // Fires on the first block at or after each setting boundary, once per boundary: with
            // blocks of 7 at 48 kHz, the boundary at 4800 is met at position 4802, since 4802 %
            // 4800 = 2 < 7.
            if (position % samplesPerSetting < run.blockSize)
                setRandomSettings (amp.processor, random);

            const auto n = juce::jmin (run.blockSize, take.getNumSamples() - position);
            expected.setSize (run.numChannels, n, false, false, true);
            actual.setSize (run.numChannels, n, false, false, true);
            for (int c = 0; c < run.numChannels; ++c)
            {
                expected.copyFrom (c, 0, take, c, position, n);
                actual.copyFrom (c, 0, take, c, position, n);
            }

            reference.process (expected);
            amp.process (actual);

            // Stops this run at the first differing block; the assertion returns only from this
            // function, so the remaining runs still go and the file is still deleted.
            ASSERT_TRUE (BitIdentity::sameBits (juce::dsp::AudioBlock<float> (expected), juce::dsp::AudioBlock<float> (actual), (size_t) n)) << "block at sample " << position;
        }
    }
}

// The whole engine against the framework-built chain it replaced: twenty random settings in one
// take, with and without an impulse response, three block sizes, three rates, and mono.
TEST (EngineIdentity, RendersTheSameBitsAsTheFrameworkChain)
{
    // One 2400-sample response at 48 kHz, written to a temporary file, serves every run whatever
    // its rate.
    const auto impulseResponse = AmpTest::writeWav (juce::File::createTempFile (".wav"), AmpTest::decayingNoise (2400, 500.0f, 3), 48000.0, 32);

    for (const auto withImpulseResponse : { false, true })
    {
        for (const auto rate : { 44100.0, 48000.0, 96000.0 })
            for (const auto blockSize : { 7, 128, 1000 })
                expectSameAsReference ({ rate, blockSize, 2, withImpulseResponse }, impulseResponse);

        expectSameAsReference ({ 48000.0, 64, 1, withImpulseResponse }, impulseResponse);
    }

    impulseResponse.deleteFile();
}

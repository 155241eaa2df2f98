/*
 * Checks the amplifier's audio path: power bypass, exact silence, the noise gate's threshold and
 * timing, the sag stage's per-block follower and floor, channel layouts, empty blocks, metering
 * above full scale and very low sample rates. Most tests build a PreparedAmp, set parameters, push
 * blocks through process and then read the output buffer, the outputLevelLeft/Right meters, or the
 * gate and sag state exposed by ProcessorStageProbe. playNote is the shared driver that feeds a
 * continuing note block by block.
 */
#include "AmpTestHelpers.h"
#include "ProcessorStageProbe.h"

#include <gtest/gtest.h>

using AmpTest::PreparedAmp;

namespace
{
    // A constant (DC) level on every channel, used to hold the gate detector at a known value.
    juce::AudioBuffer<float> constantBuffer (int channels, int samples, float value)
    {
        juce::AudioBuffer<float> buffer (channels, samples);
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), value, samples);
        return buffer;
    }

    // Any NaN or infinity on any channel fails; an empty buffer counts as finite.
    bool allFinite (const juce::AudioBuffer<float>& buffer)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (! std::isfinite (buffer.getSample (c, i)))
                    return false;
        return true;
    }

    // Runs a plucked note through the amp for the given time; returns the loudest output sample.
    float playNote (PreparedAmp& amp, double seconds, int channelsWithSignal = 2)
    {
        const auto channels = amp.processor.getTotalNumOutputChannels();
        // One buffer serves as input and output, so it is sized to the wider side, while loudness
        // is measured only over output channels.
        juce::AudioBuffer<float> buffer (juce::jmax (channels, amp.processor.getTotalNumInputChannels()), amp.blockSize);
        float loudest = 0.0f;

        // Whole blocks are run until the requested time is reached, so the last one may overrun:
        // 0.2 s at 48 kHz with 256-sample blocks is 9600 samples, giving 38 blocks, 9728 samples.
        for (int start = 0; start < (int) (seconds * amp.sampleRate); start += amp.blockSize)
        {
            // Passing start continues the note across blocks; clearing from channelsWithSignal up
            // with a value of 1 leaves a mono signal on a stereo layout.
            AmpTest::fillWithNote (buffer, amp.sampleRate, start);
            for (int c = channelsWithSignal; c < buffer.getNumChannels(); ++c)
                buffer.clear (c, 0, buffer.getNumSamples());

            amp.process (buffer);
            EXPECT_TRUE (allFinite (buffer));
            for (int c = 0; c < channels; ++c)
                loudest = juce::jmax (loudest, buffer.getMagnitude (c, 0, buffer.getNumSamples()));
        }

        return loudest;
    }
}

TEST (Processing, PowerOffPassesTheInputBitExactAndFreezesEverything)
{
    PreparedAmp amp;
    ProcessorStageProbe probe { amp.processor };
    playNote (amp, 0.2);
    // Captured while powered after a note, so the meters and the gate and sag states are all
    // nonzero before power goes off.
    const auto levels = std::make_pair (amp.processor.outputLevelLeft.load(), amp.processor.outputLevelRight.load());
    const auto gate = std::make_tuple (probe.gateEnvelope(), probe.gateGain(), probe.sagEnvelope());
    ASSERT_GT (levels.first, 0.0f);

    AmpTest::setParameter (amp.processor, "power", 0.0f);
    // A fixed seed keeps the input repeatable; values span -2 to 2, beyond full scale.
    juce::Random random (7);
    juce::AudioBuffer<float> buffer (2, amp.blockSize);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < amp.blockSize; ++i)
            buffer.setSample (c, i, random.nextFloat() * 4.0f - 2.0f);
    const juce::AudioBuffer<float> input (buffer);

    amp.process (buffer);

    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (std::memcmp (buffer.getReadPointer (c), input.getReadPointer (c), sizeof (float) * (size_t) amp.blockSize), 0);
    EXPECT_EQ (amp.processor.outputLevelLeft.load(), levels.first);
    EXPECT_EQ (amp.processor.outputLevelRight.load(), levels.second);
    EXPECT_EQ (std::make_tuple (probe.gateEnvelope(), probe.gateGain(), probe.sagEnvelope()), gate);
}

TEST (Processing, SilenceStaysExactlySilent)
{
    for (const bool clean : { false, true })
    {
        SCOPED_TRACE (clean ? "clean" : "crunch");
        PreparedAmp amp;
        AmpTest::setParameter (amp.processor, "clean", clean ? 1.0f : 0.0f);
        // Gate -100 removes the threshold (see the cases below), so exact zeros cannot come from
        // the gate muting the output.
        AmpTest::setParameter (amp.processor, "gate", -100.0f);

        for (int block = 0; block < 50; ++block)
        {
            juce::AudioBuffer<float> buffer (2, amp.blockSize);
            buffer.clear();
            amp.process (buffer);
            // This overload takes start and length and measures all channels at once.
            ASSERT_EQ (buffer.getMagnitude (0, amp.blockSize), 0.0f);
        }

        EXPECT_EQ (amp.processor.outputLevelLeft.load(), 0.0f);
        EXPECT_EQ (amp.processor.outputLevelRight.load(), 0.0f);
    }
}

TEST (Processing, GateOpensOnlyAboveItsThreshold)
{
    struct Case
    {
        float gate, inputLevel;
        bool opens;
    };

    // gate -100 maps to no threshold at all, -50 to -80 dB (0.0001), 0 to -60 dB (0.001).
    const Case cases[] = {
        { -100.0f, 1.0e-6f, true },
        { -50.0f, 2.0e-4f, true },
        { -50.0f, 0.5e-4f, false },
        { 0.0f, 2.0e-3f, true },
        { 0.0f, 0.5e-3f, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("gate " + juce::String (c.gate) + ", input " + juce::String (c.inputLevel));
        PreparedAmp amp;
        ProcessorStageProbe probe { amp.processor };
        AmpTest::setParameter (amp.processor, "gate", c.gate);

        // Fifty blocks of constant input let the detector settle at the input level; the cases
        // bracket each threshold by a factor of two either side.
        for (int block = 0; block < 50; ++block)
        {
            auto buffer = constantBuffer (2, amp.blockSize, c.inputLevel);
            amp.process (buffer);
        }

        if (c.opens)
            EXPECT_GT (probe.gateGain(), 0.99f);
        else
            EXPECT_EQ (probe.gateGain(), 0.0f);
    }
}

TEST (Processing, GateOpensInFiveMillisecondsAndClosesAfterTheLevelHasFallen)
{
    PreparedAmp amp;
    ProcessorStageProbe probe { amp.processor };
    // Truncates to whole samples; at 48 kHz ms (5) is 240 and ms (10) is 480.
    const auto ms = [&] (double milliseconds) { return (int) (milliseconds * amp.sampleRate / 1000.0); };

    auto note = constantBuffer (2, ms (5), 0.5f);
    amp.process (note);
    // One 5 ms block at 0.5 should raise the gain by one 5 ms time constant, to 1 - e^-1, about
    // 0.632.
    EXPECT_NEAR (probe.gateGain(), 1.0f - std::exp (-1.0f), 0.01f);

    for (int block = 0; block < 39; ++block)
    {
        auto more = constantBuffer (2, ms (5), 0.5f);
        amp.process (more);
    }
    // Forty 5 ms blocks, 200 ms in all, are forty time constants, so the gain is fully open.
    EXPECT_GT (probe.gateGain(), 0.999f);

    // The detector falls from 0.5 with 150 ms and crosses the -80 dB threshold after
    // 0.15 s x ln (5000) = 1278 ms; only then does the gain start to fall, also with 150 ms.
    double closedAt = -1.0;
    for (int tick = 1; tick <= 200 && closedAt < 0.0; ++tick)
    {
        auto silence = constantBuffer (2, ms (10), 0.0f);
        amp.process (silence);

        // 1270 ms is the last 10 ms tick before the computed 1278 ms crossing, so until then the
        // gate must hold fully open.
        if (tick * 10 <= 1270)
        {
            ASSERT_GT (probe.gateGain(), 0.99f) << "at " << tick * 10 << " ms";
        }
        // Falling below e^-1 marks one 150 ms time constant of release after the threshold
        // crossing; if that never happens within 2 s, closedAt stays -1 and the check below fails.
        if (probe.gateGain() < std::exp (-1.0f))
            closedAt = tick * 10.0;
    }

    EXPECT_NEAR (closedAt, 1278.0 + 150.0, 15.0);
}

TEST (Processing, SagStepsOncePerBlockAndNeverCutsBelowSevenTenths)
{
    for (const int blockSize : { 1, 64, 512 })
    {
        SCOPED_TRACE ("block of " + juce::String (blockSize));
        PreparedAmp amp;
        ProcessorStageProbe probe { amp.processor };

        // The follower's 10 ms coefficient applies per block: 480 blocks make one time constant at 48 kHz.
        for (int block = 0; block < 480; ++block)
        {
            // The gate envelope is set before every block so the sag follower sees a fixed target;
            // applySag is called directly, bypassing the rest of the chain.
            probe.setGateEnvelope (0.5f);
            auto buffer = constantBuffer (2, blockSize, 1.0f);
            probe.applySag (buffer);
        }
        // Because the follower steps once per block, 480 blocks reach 0.5 × (1 - e^-1), about
        // 0.316, whatever the block size of 1, 64 or 512.
        EXPECT_NEAR (probe.sagEnvelope(), 0.5f * (1.0f - std::exp (-1.0f)), 1.0e-3f);

        float lowest = 1.0f;
        for (int block = 0; block < 5000; ++block)
        {
            probe.setGateEnvelope (5.0f);
            auto buffer = constantBuffer (2, blockSize, 1.0f);
            probe.applySag (buffer);
            // With input 1.0 the last sample of the block shows the gain applied; its minimum must
            // reach exactly the 0.7 floor without going below it.
            lowest = juce::jmin (lowest, buffer.getSample (1, blockSize - 1));
        }
        EXPECT_GT (probe.sagEnvelope(), 0.6f);
        EXPECT_FLOAT_EQ (lowest, 0.7f);

        // Below 0.01 the reduction fades out.
        probe.setGateEnvelope (0.0f);
        for (int block = 0; block < 20000; ++block)
        {
            auto buffer = constantBuffer (2, blockSize, 1.0f);
            probe.applySag (buffer);
        }
        EXPECT_LT (probe.sagEnvelope(), 0.01f);
    }
}

TEST (Processing, MonoLayoutAndMonoSignalOnAStereoLayout)
{
    // On a mono layout the right meter mirrors the left.
    PreparedAmp mono (48000.0, 256, 1);
    EXPECT_GT (playNote (mono, 0.5), 0.01f);
    EXPECT_EQ (mono.processor.outputLevelRight.load(), mono.processor.outputLevelLeft.load());

    PreparedAmp stereo (48000.0, 256, 2);
    // Only channel 0 carries the note, so the right meter must stay exactly 0: no signal leaks
    // between channels.
    EXPECT_GT (playNote (stereo, 0.5, 1), 0.01f);
    EXPECT_GT (stereo.processor.outputLevelLeft.load(), 0.01f);
    EXPECT_EQ (stereo.processor.outputLevelRight.load(), 0.0f);
}

TEST (Processing, BothChannelsOfAStereoSignalGetTheWholeAmplifier)
{
    PreparedAmp amp;
    juce::AudioBuffer<float> buffer (2, amp.blockSize);

    for (int start = 0; start < 48000; start += amp.blockSize)
    {
        AmpTest::fillWithNote (buffer, amp.sampleRate, start);
        amp.process (buffer);
        // Identical input on both channels must give bit-identical output every block for one
        // second, so each channel runs the full chain with matching state.
        ASSERT_EQ (std::memcmp (buffer.getReadPointer (0), buffer.getReadPointer (1), sizeof (float) * (size_t) amp.blockSize), 0) << "at sample " << start;
    }

    EXPECT_GT (amp.processor.outputLevelLeft.load(), 0.0f);
    EXPECT_EQ (amp.processor.outputLevelRight.load(), amp.processor.outputLevelLeft.load());
}

TEST (Processing, AWiderInputThanOutputRunsOnlyTheOutputChannels)
{
    VirtualAmplifierProcessor processor;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::mono());
    // Stereo in, mono out; the processor still gets a two-channel buffer but only output channel 0
    // is measured, and the meters must agree.
    ASSERT_TRUE (processor.setBusesLayout (layout));
    processor.setRateAndBufferSizeDetails (48000.0, 128);
    processor.prepareToPlay (48000.0, 128);

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (2, 128);
    float loudest = 0.0f;
    for (int start = 0; start < 48000; start += 128)
    {
        AmpTest::fillWithNote (buffer, 48000.0, start);
        processor.processBlock (buffer, midi);
        ASSERT_TRUE (allFinite (buffer));
        loudest = juce::jmax (loudest, buffer.getMagnitude (0, 0, 128));
    }

    EXPECT_GT (loudest, 0.01f);
    EXPECT_EQ (processor.outputLevelRight.load(), processor.outputLevelLeft.load());
}

TEST (Processing, AnEmptyBlockStepsTheSagAndZeroesTheLevels)
{
    PreparedAmp amp;
    ProcessorStageProbe probe { amp.processor };
    playNote (amp, 0.3);
    ASSERT_GT (amp.processor.outputLevelLeft.load(), 0.0f);
    const auto sagBefore = probe.sagEnvelope();

    juce::AudioBuffer<float> empty (2, 0);
    // A zero-sample block still steps the sag follower once and resets both meters to 0; the note
    // played afterwards shows the processor still produces output.
    amp.process (empty);

    EXPECT_NE (probe.sagEnvelope(), sagBefore);
    EXPECT_EQ (amp.processor.outputLevelLeft.load(), 0.0f);
    EXPECT_EQ (amp.processor.outputLevelRight.load(), 0.0f);
    EXPECT_GT (playNote (amp, 0.1), 0.0f);
}

TEST (Processing, PeaksAboveFullScaleArePublishedAsTheyAre)
{
    PreparedAmp amp;
    // Clean channel, maximum input, treble and presence push the output above full scale.
    for (const auto& [id, value] : { std::pair { "drive", 0.0f }, { "clean", 1.0f }, { "input", 24.0f }, { "master", 0.0f }, { "treble", 10.0f }, { "presence", 10.0f } })
        AmpTest::setParameter (amp.processor, id, value);

    float loudest = 0.0f;
    juce::AudioBuffer<float> buffer (2, amp.blockSize);
    for (int start = 0; start < 48000; start += amp.blockSize)
    {
        for (int i = 0; i < amp.blockSize; ++i)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, i, AmpTest::sine (2500.0, amp.sampleRate, start + i));

        amp.process (buffer);
        const auto peak = buffer.getMagnitude (0, 0, amp.blockSize);
        // The left meter must equal the block's exact left peak, with no clamping at 1.0.
        EXPECT_EQ (amp.processor.outputLevelLeft.load(), peak);
        loudest = juce::jmax (loudest, peak);
    }

    EXPECT_GT (loudest, 1.0f);
}

TEST (Processing, VeryLowSampleRatesStayFiniteAndBounded)
{
    for (const double rate : { 11025.0, 8000.0, 4000.0, 1000.0 })
    {
        SCOPED_TRACE (rate);
        PreparedAmp amp (rate, 64);
        // playNote also checks every block for NaN and infinity; rates down to 1 kHz must keep the
        // output below 10.
        AmpTest::setParameter (amp.processor, "master", 0.0f);
        const auto loudest = playNote (amp, 3.0);
        EXPECT_LT (loudest, 10.0f);
    }
}

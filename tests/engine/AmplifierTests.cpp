// The amplifier as a front end without a processor drives it: plain values, blocks, MIDI.

#include "BitIdentity.h"
#include "PlainParameters.h"
#include "TestFixtures.h"
#include "engine/Amplifier.h"
#include "reference/ReferenceAmplifier.h"

#include <gtest/gtest.h>

namespace
{
    void setRandomValues (PlainParameters& parameters, juce::Random& random)
    {
        for (const auto& row : ParameterTable::rows)
        {
            const auto share = row.kind == ParameterTable::Kind::onOff ? (random.nextInt (8) == 0 ? 0.0f : 1.0f) : random.nextFloat();
            parameters.set (row.id, juce::NormalisableRange<float> (row.minimum, row.maximum, row.grid).convertFrom0to1 (share));
        }
    }

    juce::MidiBuffer controller (int number, int value)
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::controllerEvent (1, number, value), 0);
        return midi;
    }

    constexpr int row (const char* id) { return ParameterTable::indexOf (id); }
}

// The signal path against the framework-built chain it replaced, with the knobs moving at random.
TEST (Amplifier, WithoutAProcessorRendersTheSameBitsAsTheFrameworkChain)
{
    struct Case
    {
        double rate;
        int blockSize, numChannels;
    };

    for (const auto& c : { Case { 48000.0, 256, 2 }, Case { 44100.0, 1000, 2 }, Case { 96000.0, 7, 1 } })
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, blocks of " << c.blockSize << ", " << c.numChannels << " channels");
        PlainParameters parameters;
        Amplifier amplifier (parameters);
        ReferenceAmplifier reference (parameters);
        amplifier.prepare (c.rate, c.blockSize, c.numChannels);
        reference.prepare (c.rate, c.blockSize, c.numChannels);

        juce::Random random (7);
        const auto samplesPerSetting = (int) (c.rate * 0.1);
        const auto take = AmpTest::guitarTake (c.rate, samplesPerSetting * 8, c.numChannels, random);
        juce::AudioBuffer<float> expected (c.numChannels, c.blockSize), actual (c.numChannels, c.blockSize);

        for (int position = 0; position < take.getNumSamples(); position += c.blockSize)
        {
            if (position % samplesPerSetting < c.blockSize)
                setRandomValues (parameters, random);

            const auto n = juce::jmin (c.blockSize, take.getNumSamples() - position);
            expected.setSize (c.numChannels, n, false, false, true);
            actual.setSize (c.numChannels, n, false, false, true);
            for (int channel = 0; channel < c.numChannels; ++channel)
            {
                expected.copyFrom (channel, 0, take, channel, position, n);
                actual.copyFrom (channel, 0, take, channel, position, n);
            }

            reference.process (expected);
            amplifier.process (actual, c.numChannels, c.numChannels, {});
            ASSERT_TRUE (BitIdentity::sameBits (juce::dsp::AudioBlock<float> (expected), juce::dsp::AudioBlock<float> (actual), (size_t) n)) << "block at sample " << position;
        }
    }
}

// What a front end owes MIDI: the values MIDI plays reach it at the hand-over, and a value it
// writes itself afterwards, told to valueWritten, is not taken back by a later hand-over.
TEST (Amplifier, MidiPlaysIntoTheFrontEndsValuesAndTheLastWriterWins)
{
    PlainParameters parameters;
    Amplifier amplifier (parameters);
    amplifier.prepare (48000.0, 64, 2);
    juce::AudioBuffer<float> buffer (2, 64);
    const auto play = [&] (const juce::MidiBuffer& midi) {
        buffer.clear();
        amplifier.process (buffer, 2, 2, midi);
    };

    amplifier.midiControl.learn (row ("treble"));
    play (controller (30, 0));
    amplifier.midiControl.handOver();
    ASSERT_EQ (amplifier.midiControl.controllerFor (row ("treble")), 30);
    EXPECT_EQ (parameters.value ((size_t) row ("treble")).load(), 0.0f);

    // 127 is the top of the knob's range: 10.
    play (controller (30, 127));
    amplifier.midiControl.handOver();
    EXPECT_EQ (parameters.value ((size_t) row ("treble")).load(), 10.0f);

    // MIDI plays 0 in this block; the front end writes 4 before the hand-over, and wins.
    play (controller (30, 0));
    parameters.set ("treble", 4.0f);
    amplifier.midiControl.valueWritten ((size_t) row ("treble"));
    amplifier.midiControl.handOver();
    EXPECT_EQ (parameters.value ((size_t) row ("treble")).load(), 4.0f);
}

// A block with the power off leaves the input as it came; the output meter rests, as the
// amplifier did not run.
TEST (Amplifier, WithThePowerOffTheInputPassesUnchanged)
{
    PlainParameters parameters;
    parameters.set ("power", 0.0f);
    Amplifier amplifier (parameters);
    amplifier.prepare (48000.0, 128, 2);

    juce::Random random (3);
    const auto take = AmpTest::guitarTake (48000.0, 128, 2, random);
    auto buffer = take;
    amplifier.process (buffer, 2, 2, {});

    EXPECT_TRUE (BitIdentity::sameBits (juce::dsp::AudioBlock<const float> (take), juce::dsp::AudioBlock<const float> (buffer), 128));
    EXPECT_EQ (amplifier.outputLevelLeft.load(), 0.0f);
    EXPECT_EQ (amplifier.outputLevelRight.load(), 0.0f);
}

// The latency a host compensates: the linear-phase filters' 59.5 samples, the allpass ones' few.
TEST (Amplifier, ReportsTheLatencyOfTheOversamplingChosen)
{
    PlainParameters parameters;
    Amplifier amplifier (parameters);
    EXPECT_EQ (amplifier.getLatencyInSamples(), 0.0f) << "before prepare";
    EXPECT_FALSE (amplifier.setOversamplingMode (OversamplingChoice::Mode::lowLatency)) << "nothing to report before prepare";

    amplifier.prepare (48000.0, 256, 2);
    EXPECT_LT (amplifier.getLatencyInSamples(), 5.0f);
    EXPECT_TRUE (amplifier.setOversamplingMode (OversamplingChoice::Mode::linearPhase));
    EXPECT_FALSE (amplifier.setOversamplingMode (OversamplingChoice::Mode::linearPhase)) << "no change";
    EXPECT_FLOAT_EQ (amplifier.getLatencyInSamples(), 59.5f);
    EXPECT_FLOAT_EQ (amplifier.getLongestLatencyInSamples(), 59.5f);
}

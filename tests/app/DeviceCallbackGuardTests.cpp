// The app's device-callback guard, fed as device layers feed it: null channel pointers, fewer
// channels than the device announced, a device without an active output, callbacks longer
// than the block size it announced.

#include "app/DeviceCallbackGuard.h"
#include "tests/AmpTestHelpers.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <gtest/gtest.h>

#include <array>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int announcedBlockSize = 256;
    constexpr int maxChannels = 2;

    /** A device that only announces itself: its active channels, rate and block size. */
    class AnnouncingDevice : public juce::AudioIODevice
    {
    public:
        AnnouncingDevice (int numInputs, int numOutputs)
            : juce::AudioIODevice ("announcing", "test")
        {
            inputs.setRange (0, numInputs, true);
            outputs.setRange (0, numOutputs, true);
        }

        juce::BigInteger getActiveOutputChannels() const override { return outputs; }
        juce::BigInteger getActiveInputChannels() const override { return inputs; }
        int getCurrentBufferSizeSamples() override { return announcedBlockSize; }
        double getCurrentSampleRate() override { return sampleRate; }
        int getDefaultBufferSize() override { return announcedBlockSize; }
        juce::StringArray getOutputChannelNames() override { return { "out 1", "out 2" }; }
        juce::StringArray getInputChannelNames() override { return { "in 1", "in 2" }; }
        juce::Array<double> getAvailableSampleRates() override { return { sampleRate }; }
        juce::Array<int> getAvailableBufferSizes() override { return { announcedBlockSize }; }
        juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
        void close() override {}
        bool isOpen() override { return true; }
        void start (juce::AudioIODeviceCallback*) override {}
        void stop() override {}
        bool isPlaying() override { return true; }
        juce::String getLastError() override { return {}; }
        int getCurrentBitDepth() override { return 32; }
        int getOutputLatencyInSamples() override { return 0; }
        int getInputLatencyInSamples() override { return 0; }

    private:
        juce::BigInteger inputs, outputs;
    };

    /** One device callback as a device layer makes it: which channel pointers it fills and how
        many channels it says it passes. Pointer tables are null past the count, as the
        framework's JACK device keeps them.
    */
    struct DeviceCall
    {
        const char* name;
        int announcedInputs, announcedOutputs;
        std::array<bool, maxChannels> inputGiven, outputGiven;
        int numInputsPassed, numOutputsPassed;
        int numSamples;
    };

    /** The device's side of one call: a note on the inputs, garbage on the outputs beforehand. */
    struct DeviceBuffers
    {
        explicit DeviceBuffers (const DeviceCall& call)
            : input (maxChannels, call.numSamples), output (maxChannels, call.numSamples)
        {
            AmpTest::fillWithNote (input, sampleRate, 0);
            input.applyGain (1, 0, call.numSamples, 0.5f);
            output.clear();
            for (int c = 0; c < maxChannels; ++c)
                juce::FloatVectorOperations::fill (output.getWritePointer (c), 7.0f, call.numSamples);

            for (int c = 0; c < maxChannels; ++c)
            {
                inputs[(size_t) c] = call.inputGiven[(size_t) c] ? input.getReadPointer (c) : nullptr;
                outputs[(size_t) c] = call.outputGiven[(size_t) c] ? output.getWritePointer (c) : nullptr;
            }
        }

        void send (juce::AudioIODeviceCallback& callback, const DeviceCall& call, int startSample = 0)
        {
            std::array<const float*, maxChannels + 2> inputTable {};
            std::array<float*, maxChannels + 2> outputTable {};
            for (size_t c = 0; c < maxChannels; ++c)
            {
                inputTable[c] = inputs[c] != nullptr ? inputs[c] + startSample : nullptr;
                outputTable[c] = outputs[c] != nullptr ? outputs[c] + startSample : nullptr;
            }

            callback.audioDeviceIOCallbackWithContext (inputTable.data(), call.numInputsPassed, outputTable.data(), call.numOutputsPassed, call.numSamples - startSample, {});
        }

        juce::AudioBuffer<float> input, output;
        std::array<const float*, maxChannels> inputs {};
        std::array<float*, maxChannels> outputs {};
    };

    /** Stands where the processor player stands: copies each input channel to the output
        channel of the same number and notes what it was handed.
    */
    struct CopyingCallback : public juce::AudioIODeviceCallback
    {
        void audioDeviceAboutToStart (juce::AudioIODevice* device) override
        {
            announcedInputs = device->getActiveInputChannels().countNumberOfSetBits();
            announcedOutputs = device->getActiveOutputChannels().countNumberOfSetBits();
        }

        void audioDeviceIOCallbackWithContext (const float* const* ins, int numIns, float* const* outs, int numOuts, int numSamples, const juce::AudioIODeviceCallbackContext&) override
        {
            channelCountsMatch = channelCountsMatch && numIns == announcedInputs && numOuts == announcedOutputs;
            longestBlock = juce::jmax (longestBlock, numSamples);
            samplesSeen += numSamples;

            for (int c = 0; c < numIns; ++c)
                sawNull = sawNull || ins[c] == nullptr;
            for (int c = 0; c < numOuts; ++c)
            {
                sawNull = sawNull || outs[c] == nullptr;
                if (outs[c] != nullptr && c < numIns && ins[c] != nullptr)
                    juce::FloatVectorOperations::copy (outs[c], ins[c], numSamples);
            }
        }

        void audioDeviceStopped() override {}

        int announcedInputs = -1, announcedOutputs = -1;
        bool channelCountsMatch = true, sawNull = false;
        int longestBlock = 0, samplesSeen = 0;
    };

    const DeviceCall deviceCalls[] = {
        { "a null input channel", 2, 2, { true, false }, { true, true }, 2, 2, announcedBlockSize },
        { "a null output channel", 2, 2, { true, true }, { true, false }, 2, 2, announcedBlockSize },
        { "every channel null", 2, 2, { false, false }, { false, false }, 2, 2, announcedBlockSize },
        { "fewer channels passed than announced", 2, 2, { true, false }, { true, false }, 1, 1, announcedBlockSize },
        { "no active output", 1, 0, { true, false }, { false, false }, 1, 0, announcedBlockSize },
        { "a callback longer than announced, with a null output", 2, 2, { true, true }, { false, true }, 2, 2, 1000 },
    };

    // The engine as the app plays it: through the framework's processor player, which a
    // device, or a guard in front of it, starts.
    struct PlayedEngine
    {
        PlayedEngine() { player.setProcessor (&engine); }

        ~PlayedEngine()
        {
            player.audioDeviceStopped();
            player.setProcessor (nullptr);
        }

        VirtualAmplifierProcessor engine;
        juce::AudioProcessorPlayer player;
    };

    bool channelsEqual (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int channel)
    {
        return std::equal (a.getReadPointer (channel), a.getReadPointer (channel) + a.getNumSamples(), b.getReadPointer (channel));
    }
}

TEST (DeviceCallbackGuard, HandsOnWholeBlocksWithSilenceForWhatIsMissing)
{
    for (const auto& call : deviceCalls)
    {
        SCOPED_TRACE (call.name);
        AnnouncingDevice device (call.announcedInputs, call.announcedOutputs);
        CopyingCallback inner;
        DeviceCallbackGuard guard (inner);
        guard.audioDeviceAboutToStart (&device);
        EXPECT_EQ (inner.announcedInputs, call.announcedInputs);
        EXPECT_EQ (inner.announcedOutputs, juce::jmax (1, call.announcedOutputs));

        DeviceBuffers buffers (call);
        buffers.send (guard, call);

        EXPECT_FALSE (inner.sawNull);
        EXPECT_TRUE (inner.channelCountsMatch);
        EXPECT_LE (inner.longestBlock, announcedBlockSize);
        EXPECT_EQ (inner.samplesSeen, call.numSamples);

        // Each output the device gave and passed carries its input, or silence where the
        // input was missing: pieces joined at the right places, nothing left of the garbage.
        for (int c = 0; c < call.numOutputsPassed; ++c)
        {
            if (! call.outputGiven[(size_t) c])
                continue;

            const auto inputArrived = c < call.numInputsPassed && call.inputGiven[(size_t) c];
            for (int i = 0; i < call.numSamples; ++i)
                ASSERT_EQ (buffers.output.getSample (c, i), inputArrived ? buffers.input.getSample (c, i) : 0.0f) << "channel " << c << " sample " << i;
        }
    }
}

// The engine behind the guard plays exactly what it plays when the device hands over silence
// in place of the missing input and real buffers for every output.
TEST (DeviceCallbackGuard, TheEngineHearsSilenceInPlaceOfAMissingChannel)
{
    constexpr int numCallbacks = 12;

    for (const auto& call : deviceCalls)
    {
        SCOPED_TRACE (call.name);
        AnnouncingDevice device (call.announcedInputs, call.announcedOutputs);
        PlayedEngine guarded;
        DeviceCallbackGuard guard (guarded.player);
        guard.audioDeviceAboutToStart (&device);

        // A device without outputs would leave the engine on a stale layout with more channels
        // than the player hands it.
        EXPECT_EQ (guarded.engine.getTotalNumOutputChannels(), juce::jmax (1, call.announcedOutputs));

        DeviceCall complete = call;
        complete.announcedOutputs = juce::jmax (1, call.announcedOutputs);
        complete.numOutputsPassed = complete.announcedOutputs;
        complete.outputGiven = { true, true };
        complete.inputGiven = { true, true };
        complete.numInputsPassed = call.announcedInputs;

        AnnouncingDevice completeDevice (complete.announcedInputs, complete.announcedOutputs);
        PlayedEngine reference;
        reference.player.audioDeviceAboutToStart (&completeDevice);

        for (int n = 0; n < numCallbacks; ++n)
        {
            DeviceBuffers played (call), expected (complete);
            played.send (guard, call);
            // Silence where the guarded call had nothing, in blocks of the announced size.
            for (int c = 0; c < maxChannels; ++c)
                if (! (call.inputGiven[(size_t) c] && c < call.numInputsPassed))
                    expected.input.clear (c, 0, call.numSamples);
            for (int start = 0; start < call.numSamples; start += announcedBlockSize)
            {
                auto piece = complete;
                piece.numSamples = juce::jmin (call.numSamples, start + announcedBlockSize);
                expected.send (reference.player, piece, start);
            }

            for (int c = 0; c < call.numOutputsPassed; ++c)
            {
                if (call.outputGiven[(size_t) c])
                {
                    ASSERT_TRUE (channelsEqual (played.output, expected.output, c)) << "callback " << n << " channel " << c;
                }
            }

            if (n == numCallbacks - 1 && call.outputGiven[0])
            {
                EXPECT_GT (played.output.getMagnitude (0, 0, call.numSamples), 1.0e-3f) << "the amplifier played nothing";
            }
        }
    }
}

// Handed straight to the framework's player, as the standalone holder does, a null output
// channel brings the app down; the guard is what keeps it up.
TEST (DeviceCallbackGuardDeathTest, ANullChannelCrashesThePlayerWithoutTheGuard)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    const auto& call = deviceCalls[1];
    AnnouncingDevice device (call.announcedInputs, call.announcedOutputs);

    EXPECT_DEATH ({
        PlayedEngine unguarded;
        unguarded.player.audioDeviceAboutToStart (&device);
        DeviceBuffers buffers (call);
        buffers.send (unguarded.player, call);
    },
                  "");
}

// The app's MIDI inputs feed the framework's player, which hands the engine each block's
// messages through the guard's pieces.
TEST (DeviceCallbackGuard, MidiFromTheAppsInputsReachesTheEngine)
{
    const DeviceCall call { "a whole callback", 2, 2, { true, true }, { true, true }, 2, 2, 3 * announcedBlockSize };
    AnnouncingDevice device (call.announcedInputs, call.announcedOutputs);
    PlayedEngine played;
    DeviceCallbackGuard guard (played.player);
    guard.audioDeviceAboutToStart (&device);

    const auto gate = ParameterTable::indexOf ("gate");
    played.engine.midiControl.learn (gate);
    auto controller = juce::MidiMessage::controllerEvent (1, 20, 0);
    controller.setTimeStamp (juce::Time::getMillisecondCounterHiRes() * 0.001);
    played.player.handleIncomingMidiMessage (nullptr, controller);

    DeviceBuffers buffers (call);
    buffers.send (guard, call);
    EXPECT_EQ (played.engine.midiControl.controllerFor (gate), 20);
}

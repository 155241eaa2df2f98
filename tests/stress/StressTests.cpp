#include "AmpTestHelpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <thread>

namespace
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;

    /** Plays a guitar-like take, with a NaN now and then, at the pace of a 48 kHz device. */
    class AudioThread
    {
    public:
        explicit AudioThread (VirtualAmplifierProcessor& processorToRun)
            : processor (processorToRun), thread ([this] { run(); }) {}

        ~AudioThread()
        {
            running = false;
            thread.join();
        }

        std::atomic<int> blocks { 0 }, nonFiniteBlocks { 0 };

    private:
        void run()
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;
            const auto blockDuration = std::chrono::microseconds ((int) (blockSize * 1.0e6 / rate));
            auto deadline = std::chrono::steady_clock::now();

            for (int start = 0; running; start += blockSize)
            {
                AmpTest::fillWithNote (buffer, rate, start % 24000);
                if (blocks % 97 == 0)
                    buffer.setSample (0, 7, std::numeric_limits<float>::quiet_NaN());

                processor.processBlock (buffer, midi);

                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < blockSize; ++i)
                        if (! std::isfinite (buffer.getSample (c, i)))
                            ++nonFiniteBlocks;

                ++blocks;
                deadline += blockDuration;
                std::this_thread::sleep_until (deadline);
            }
        }

        VirtualAmplifierProcessor& processor;
        std::atomic<bool> running { true };
        std::thread thread;
    };

    /** What the app, the panel and hosts do to the engine, one step every few milliseconds on
        the message thread, until the time is up.
    */
    class MessageThreadChanges : private juce::Timer
    {
    public:
        MessageThreadChanges (VirtualAmplifierProcessor& processorToChange, juce::Array<juce::File> responses, int milliseconds)
            : processor (processorToChange), impulseResponses (std::move (responses)), end (juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds)
        {
            startTimer (3);
        }

        ~MessageThreadChanges() override { stopTimer(); }

        int steps = 0;

    private:
        void timerCallback() override
        {
            if (juce::Time::getMillisecondCounter() > end)
            {
                stopTimer();
                closeEditor();
                juce::MessageManager::getInstance()->stopDispatchLoop();
                return;
            }

            auto& parameters = processor.getParameters();
            parameters[random.nextInt (parameters.size())]->setValueNotifyingHost (random.nextFloat());

            if (steps % 40 == 0)
                processor.loadImpulseResponse (impulseResponses[(steps / 40) % impulseResponses.size()]);

            if (steps % 15 == 0)
            {
                juce::MemoryBlock state;
                processor.getStateInformation (state);
                processor.setStateInformation (state.getData(), (int) state.getSize());
            }

            // The panel opens and closes; while open, its meter timer reads the output levels.
            if (steps % 100 == 0)
                editor.reset (processor.createEditorIfNeeded());
            else if (steps % 100 == 50)
            {
                closeEditor();
            }

            ++steps;
        }

        // As a host does: the processor is told before its editor goes.
        void closeEditor()
        {
            if (editor != nullptr)
                processor.editorBeingDeleted (editor.get());

            editor.reset();
        }

        VirtualAmplifierProcessor& processor;
        const juce::Array<juce::File> impulseResponses;
        const juce::uint32 end;
        std::unique_ptr<juce::AudioProcessorEditor> editor;
        juce::Random random { 11 };
    };
}

TEST (Stress, TenSecondsOfAudioWhileTheMessageThreadChangesEverything)
{
    const auto folder = juce::File::createTempFile ("kestrun-stress");
    folder.createDirectory();

    juce::AudioBuffer<float> notFinite (1, 64);
    notFinite.clear();
    notFinite.setSample (0, 0, 1.0f);
    notFinite.setSample (0, 3, std::numeric_limits<float>::infinity());
    const auto lying = folder.getChildFile ("lying.wav");
    const char lyingHeader[] = "RIFF\xff\xff\xff\x7fWAVEfmt \x10\x00\x00\x00";
    lying.replaceWithData (lyingHeader, sizeof (lyingHeader) - 1);

    const juce::Array<juce::File> responses {
        AmpTest::writeWav (folder.getChildFile ("cab.wav"), AmpTest::decayingNoise (4800, 400.0f, 5), rate, 32),
        AmpTest::writeWav (folder.getChildFile ("inf.wav"), notFinite, rate, 32),
        lying,
        AmpTest::writeWav (folder.getChildFile ("room.wav"), AmpTest::decayingNoise (48000, 8000.0f, 6), 44100.0, 24),
    };

    VirtualAmplifierProcessor processor;
    processor.setRateAndBufferSizeDetails (rate, blockSize);
    processor.prepareToPlay (rate, blockSize);

    int steps = 0;
    int blocks = 0, nonFiniteBlocks = 0;
    {
        AudioThread audio (processor);
        MessageThreadChanges changes (processor, responses, 10000);
        juce::MessageManager::getInstance()->runDispatchLoop();
        steps = changes.steps;
        blocks = audio.blocks;
        nonFiniteBlocks = audio.nonFiniteBlocks;
    }

    folder.deleteRecursively();

    EXPECT_EQ (nonFiniteBlocks, 0);
    EXPECT_GT (blocks, 100);
    EXPECT_GT (steps, 100);
}

/*
 * Two stress tests run VirtualAmplifierProcessor from several threads at once. In the first, each
 * of two processors gets an AudioThread calling processBlock at real-time pace and a
 * MessageThreadChanges changing it on the message thread's timer. The test runs the dispatch loop
 * until both changers report done, then checks that every output block stayed finite and that both
 * sides did enough work. The second test creates, plays and frees processors on a separate host
 * thread while the message thread runs its loop.
 */
#include "AmpTestHelpers.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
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
        // The thread starts inside the initialiser list, so processor and running must stay
        // declared before thread to be set up when run() begins.
        explicit AudioThread (VirtualAmplifierProcessor& processorToRun)
            : processor (processorToRun), thread ([this] { run(); }) {}

        // Clearing running ends run() after its current block and sleep; joining keeps the
        // processor referenced until the loop has really stopped.
        ~AudioThread()
        {
            running = false;
            thread.join();
        }

        // Atomic because the test reads them on the message thread while run() is still counting.
        std::atomic<int> blocks { 0 }, nonFiniteBlocks { 0 };

    private:
        void run()
        {
            juce::AudioBuffer<float> buffer (2, blockSize);

            // A foot controller at work: controllers, bank selects and program changes.
            std::array<juce::MidiBuffer, 4> messages;
            for (int number = 1; number < 12; ++number)
                messages[0].addEvent (juce::MidiMessage::controllerEvent (1, number, (number * 37) % 128), number);
            // The fourth buffer stays empty, so one block in four carries no MIDI.
            messages[1].addEvent (juce::MidiMessage::controllerEvent (1, 0, 0), 0);
            messages[1].addEvent (juce::MidiMessage::controllerEvent (1, 32, 1), 0);
            messages[1].addEvent (juce::MidiMessage::programChange (1, 3), 1);
            messages[2].addEvent (juce::MidiMessage::controllerEvent (1, 32, 0), 0);
            messages[2].addEvent (juce::MidiMessage::programChange (1, 7), 0);
            // 512 × 1 000 000 / 48000 = 10666.67, truncated to 10666 µs per block.
            const auto blockDuration = std::chrono::microseconds ((int) (blockSize * 1.0e6 / rate));
            auto deadline = std::chrono::steady_clock::now();

            for (int start = 0; running; start += blockSize)
            {
                AmpTest::fillWithNote (buffer, rate, start % 24000);
                // blocks is 0 on the first pass, so the first block and every 97th after it get a
                // NaN at sample 7 of channel 0; the output must still come out finite.
                if (blocks % 97 == 0)
                    buffer.setSample (0, 7, std::numeric_limits<float>::quiet_NaN());

                processor.processBlock (buffer, messages[(size_t) (blocks % 4)]);

                auto finite = true;
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < blockSize; ++i)
                        finite = finite && std::isfinite (buffer.getSample (c, i));

                if (! finite)
                    ++nonFiniteBlocks;

                ++blocks;
                // Deadlines advance from the start rather than from each wake-up, so late wake-ups
                // do not add up, and after a slow block the next sleep returns at once.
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
        MessageThreadChanges (VirtualAmplifierProcessor& processorToChange, juce::Array<juce::File> responses, int milliseconds, std::function<void()> whenDone)
            : processor (processorToChange), impulseResponses (std::move (responses)), end (juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds), onDone (std::move (whenDone))
        {
            startTimer (3);
        }

        ~MessageThreadChanges() override { stopTimer(); }

        int steps = 0;

    private:
        void timerCallback() override
        {
            // Past end, the changer stops, closes any open editor, then reports through onDone,
            // which may stop the dispatch loop.
            if (juce::Time::getMillisecondCounter() > end)
            {
                stopTimer();
                closeEditor();
                onDone();
                return;
            }

            auto& parameters = processor.getParameters();
            parameters[random.nextInt (parameters.size())]->setValueNotifyingHost (random.nextFloat());

            // Responses in turn: step 0 cab.wav, 40 inf.wav, 80 lying.wav, 120 room.wav, 160
            // cab.wav again.
            if (steps % 40 == 0)
                processor.loadImpulseResponse (impulseResponses[(steps / 40) % impulseResponses.size()]);

            // MIDI learn, forget, and new programs to select from.
            if (steps % 7 == 0)
                processor.midiControl.learn (random.nextInt (MidiControl::numTargets));
            if (steps % 23 == 0)
                processor.midiControl.forget (random.nextInt (MidiControl::numTargets));
            if (steps % 50 == 0)
            {
                // Between 200 and 499 programs: step 50 gives 250, step 100 gives 300, step 300
                // gives 200; each value lies uniformly in its row's range.
                std::vector<ParameterMapping::Values> programs ((size_t) (200 + steps % 300));
                for (auto& program : programs)
                    for (size_t row = 0; row < program.size(); ++row)
                        program[row] = ParameterTable::rows[row].minimum + random.nextFloat() * (ParameterTable::rows[row].maximum - ParameterTable::rows[row].minimum);
                processor.midiControl.setPrograms (programs);
            }

            // Every other saved state names a response, as a plug-in's session or preset does;
            // some of them are missing or damaged.
            if (steps % 15 == 0)
            {
                juce::MemoryBlock state;
                processor.getStateInformation (state);

                if (steps % 30 == 0)
                    if (auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize()))
                    {
                        // Five slots: steps 0, 30, 60 and 90 name cab, inf, lying and room, step
                        // 120 names missing.wav beside cab.wav, which is never written.
                        const auto named = (steps / 30) % (impulseResponses.size() + 1);
                        const auto file = named < impulseResponses.size() ? impulseResponses[named] : impulseResponses[0].getSiblingFile ("missing.wav");
                        xml->setAttribute ("impulseResponse", file.getFullPathName());
                        juce::AudioProcessor::copyXmlToBinary (*xml, state);
                    }

                // At steps 15, 45, 75 and so on the state comes back unchanged.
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
            // Past step 50 or at the end the editor may already be gone, and then the processor is
            // not told.
            if (editor != nullptr)
                processor.editorBeingDeleted (editor.get());

            editor.reset();
        }

        VirtualAmplifierProcessor& processor;
        const juce::Array<juce::File> impulseResponses;
        const juce::uint32 end;
        const std::function<void()> onDone;
        std::unique_ptr<juce::AudioProcessorEditor> editor;
        // Both changers share seed 11, so they pick the same parameters, values and targets in the
        // same order on every run.
        juce::Random random { 11 };
    };
}

// The standalone application's engine and a plug-in's, whose restored states also load
// responses, side by side in one process as in a DAW.
TEST (Stress, TenSecondsOfAudioWhileTheMessageThreadChangesEverything)
{
    const auto folder = juce::File::createTempFile ("kestrun-stress");
    folder.createDirectory();

    juce::AudioBuffer<float> notFinite (1, 64);
    notFinite.clear();
    notFinite.setSample (0, 0, 1.0f);
    notFinite.setSample (0, 3, std::numeric_limits<float>::infinity());
    const auto lying = folder.getChildFile ("lying.wav");
    // lying.wav holds only these bytes, sizeof minus 1 leaving out the string's terminating zero.
    const char lyingHeader[] = "RIFF\xff\xff\xff\x7fWAVEfmt \x10\x00\x00\x00";
    lying.replaceWithData (lyingHeader, sizeof (lyingHeader) - 1);

    // room.wav is at 44.1 kHz against the 48 kHz engine.
    const juce::Array<juce::File> responses {
        AmpTest::writeWav (folder.getChildFile ("cab.wav"), AmpTest::decayingNoise (4800, 400.0f, 5), rate, 32),
        AmpTest::writeWav (folder.getChildFile ("inf.wav"), notFinite, rate, 32),
        lying,
        AmpTest::writeWav (folder.getChildFile ("room.wav"), AmpTest::decayingNoise (48000, 8000.0f, 6), 44100.0, 24),
    };

    std::array<std::unique_ptr<VirtualAmplifierProcessor>, 2> processors;
    const juce::AudioProcessor::WrapperType wrappers[] = { juce::AudioProcessor::wrapperType_Standalone, juce::AudioProcessor::wrapperType_VST3 };

    for (size_t i = 0; i < processors.size(); ++i)
    {
        // The wrapper type applies to the next processor constructed, so it is cleared right
        // after, leaving later processors undefined.
        juce::AudioProcessor::setTypeOfNextNewPlugin (wrappers[i]);
        processors[i] = std::make_unique<VirtualAmplifierProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        processors[i]->setRateAndBufferSizeDetails (rate, blockSize);
        processors[i]->prepareToPlay (rate, blockSize);
    }

    std::array<int, 2> steps {}, blocks {}, nonFiniteBlocks {};
    {
        // Both decrements run on the message thread, so a plain int suffices; the loop stops only
        // when the second changer finishes.
        int running = (int) processors.size();
        const auto whenDone = [&running] {
            if (--running == 0)
                juce::MessageManager::getInstance()->stopDispatchLoop();
        };

        // Declared before the changers, the audio threads are destroyed after them and keep
        // playing until the inner scope ends; the processors outlive both.
        AudioThread standaloneAudio (*processors[0]), plugInAudio (*processors[1]);
        MessageThreadChanges standaloneChanges (*processors[0], responses, 10000, whenDone), plugInChanges (*processors[1], responses, 10000, whenDone);
        // Blocks this thread, which acts as the message thread, until whenDone stops the loop
        // after about 10 seconds.
        juce::MessageManager::getInstance()->runDispatchLoop();
        steps = { standaloneChanges.steps, plugInChanges.steps };
        blocks = { standaloneAudio.blocks, plugInAudio.blocks };
        nonFiniteBlocks = { standaloneAudio.nonFiniteBlocks, plugInAudio.nonFiniteBlocks };
    }

    folder.deleteRecursively();

    for (size_t i = 0; i < processors.size(); ++i)
    {
        SCOPED_TRACE (i == 0 ? "standalone" : "plug-in");
        EXPECT_EQ (nonFiniteBlocks[i], 0);
        // At 10666 µs a block, 10 s allow about 937 blocks and a 3 ms timer about 3300 steps; 100
        // is a loose floor showing each side kept running.
        EXPECT_GT (blocks[i], 100);
        EXPECT_GT (steps[i], 100);
    }
}

// As an LV2 host does: a plug-in made and freed on the host's own thread, each time right after a
// Program Change, while the message thread's timer hands the change over.
TEST (Stress, FreeingTheProcessorOnAHostThreadWhileTheMessageThreadHandsOverAProgram)
{
    constexpr int rounds = 300;
    std::atomic<int> done { 0 };

    std::thread host ([&done] {
        juce::Random random (27);

        for (int round = 0; round < rounds; ++round)
        {
            // Created, prepared and freed on the host thread, not the message thread.
            auto processor = std::make_unique<VirtualAmplifierProcessor>();
            processor->setRateAndBufferSizeDetails (rate, 64);
            processor->prepareToPlay (rate, 64);
            juce::AudioBuffer<float> buffer (2, 64);
            buffer.clear();
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::programChange (1, 1 + round % 13), 0);
            processor->processBlock (buffer, midi);

            // Freed at any moment of the timer's 33 ms, often while it hands over.
            std::this_thread::sleep_for (std::chrono::microseconds (random.nextInt (40000)));
            processor.reset();
            ++done;
        }

        // Posted only after all rounds, so the dispatch loop below runs through every one of them.
        juce::MessageManager::callAsync ([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
    });

    juce::MessageManager::getInstance()->runDispatchLoop();
    host.join();
    EXPECT_EQ (done.load(), rounds);
}

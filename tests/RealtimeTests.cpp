#include "AmpTestHelpers.h"
#include "ProcessorStageProbe.h"
#include "engine/Amplifier.h"
#include "engine/PlainParameters.h"
#include "engine/PresetLibrary.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <thread>

// Every allocation and release in this binary, the framework's own malloc-based blocks included,
// goes through these; while armed, the ones made on the arming thread are counted.
extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
    void __libc_free (void*);
}

namespace
{
    thread_local bool countingArmed = false;
    thread_local int heapOperations = 0;

    void count() noexcept
    {
        if (countingArmed)
            ++heapOperations;
    }

    struct ScopedHeapCount
    {
        ScopedHeapCount() noexcept
        {
            heapOperations = 0;
            countingArmed = true;
        }

        ~ScopedHeapCount() { countingArmed = false; }
    };
}

extern "C"
{
    void* malloc (std::size_t size)
    {
        count();
        return __libc_malloc (size);
    }

    void* calloc (std::size_t number, std::size_t size)
    {
        count();
        return __libc_calloc (number, size);
    }

    void* realloc (void* memory, std::size_t size)
    {
        count();
        return __libc_realloc (memory, size);
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size)
    {
        count();
        return __libc_memalign (alignment, size);
    }

    void* memalign (std::size_t alignment, std::size_t size)
    {
        count();
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** memory, std::size_t alignment, std::size_t size)
    {
        count();
        *memory = __libc_memalign (alignment, size);
        return *memory != nullptr ? 0 : ENOMEM;
    }

    void free (void* memory)
    {
        if (memory != nullptr)
            count();

        __libc_free (memory);
    }
}

namespace
{
    // Plays every block size from 1 to the prepared size once; returns the heap operations seen inside processBlock.
    int heapOperationsWhilePlaying (AmpTest::PreparedAmp& amp, int& position)
    {
        juce::AudioBuffer<float> buffer (2, amp.blockSize);
        int operations = 0;

        for (int size = 1; size <= amp.blockSize; ++size)
        {
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, size);
            AmpTest::fillWithNote (block, amp.sampleRate, position);
            position += size;

            ScopedHeapCount counting;
            amp.process (block);
            operations += heapOperations;
        }

        return operations;
    }

    // Plays blocks of the prepared size with a pause before each, as a device would while the
    // message thread works; beforeBlock runs on this thread first. Returns the heap operations
    // seen inside processBlock.
    int heapOperationsWhileTimePasses (AmpTest::PreparedAmp& amp, int& position, int numBlocks, int pauseMilliseconds, const std::function<void (int)>& beforeBlock = {})
    {
        juce::AudioBuffer<float> buffer (2, amp.blockSize);
        int operations = 0;

        for (int i = 0; i < numBlocks; ++i)
        {
            if (beforeBlock)
                beforeBlock (i);

            std::this_thread::sleep_for (std::chrono::milliseconds (pauseMilliseconds));
            AmpTest::fillWithNote (buffer, amp.sampleRate, position);
            position += amp.blockSize;

            ScopedHeapCount counting;
            amp.process (buffer);
            operations += heapOperations;
        }

        return operations;
    }
}

TEST (Realtime, ProcessBlockNeverTouchesTheHeap)
{
    {
        ScopedHeapCount counting;
        ::operator delete (::operator new (16));
        juce::HeapBlock<float> block (16);
        block.free();
        ASSERT_EQ (heapOperations, 4);
    }

    const auto irFile = AmpTest::writeWav (juce::File::createTempFile (".wav"), AmpTest::decayingNoise (4800, 600.0f, 3), 48000.0);
    const auto damagedFile = juce::File::createTempFile (".wav");
    ASSERT_TRUE (damagedFile.replaceWithText ("RIFF, but nothing a reader can use"));

    for (const bool withImpulseResponse : { false, true })
    {
        SCOPED_TRACE (withImpulseResponse ? "impulse response" : "built-in cabinet");
        AmpTest::PreparedAmp amp (48000.0, 512);
        int position = 0;

        if (withImpulseResponse)
        {
            amp.processor.loadImpulseResponse (irFile);

            // The convolution takes the new response in while blocks keep coming.
            EXPECT_EQ (heapOperationsWhileTimePasses (amp, position, 100, 5), 0) << "while the response is taken in";
        }

        EXPECT_EQ (heapOperationsWhilePlaying (amp, position), 0) << "at first";

        for (const auto& [id, value] : { std::pair { "drive", 3.3f }, { "bass", 9.0f }, { "mid", 1.0f }, { "treble", 0.5f }, { "presence", 6.0f }, { "master", -12.0f }, { "gate", -20.0f }, { "clean", 1.0f }, { "input", 6.0f } })
            AmpTest::setParameter (amp.processor, id, value);
        EXPECT_EQ (heapOperationsWhilePlaying (amp, position), 0) << "after parameter changes";

        // The tuner's thread reads what the audio thread copies meanwhile.
        amp.processor.tuner.setOn (true);
        EXPECT_EQ (heapOperationsWhileTimePasses (amp, position, 20, 5), 0) << "with the tuner on";
        amp.processor.tuner.setMutesOutput (false);
        EXPECT_EQ (heapOperationsWhilePlaying (amp, position), 0) << "with the tuner on, not muting";
        amp.processor.tuner.setOn (false);

        juce::MemoryBlock state;
        VirtualAmplifierProcessor().getStateInformation (state);
        amp.processor.setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_EQ (heapOperationsWhilePlaying (amp, position), 0) << "after a state restore";

        // Controllers bound to a knob, a switch that toggles, the tuner and every footswitch,
        // bank selects and programs with settings, messages on another channel, notes, system
        // exclusive and damaged messages, a new block of them each time.
        ParameterMapping::Values program;
        for (size_t row = 0; row < program.size(); ++row)
            program[row] = ParameterTable::rows[row].minimum;
        amp.processor.midiControl.setPrograms ({ program, program });
        amp.processor.midiControl.restore (juce::ValueTree::fromXml ("<MIDI channel='2'><CONTROL cc='20' parameter='treble'/><CONTROL cc='21' action='nextPreset'/>"
                                                                     "<CONTROL cc='22' action='previousPreset'/><CONTROL cc='23' action='abSwitch'/>"
                                                                     "<CONTROL cc='24' action='tuner' mode='toggle'/><CONTROL cc='25' parameter='clean' mode='toggle'/></MIDI>"));
        amp.processor.getSettingsSlots().switchSlots();
        const juce::uint8 sysex[] = { 0xF0, 0x7E, 0x7F, 0x06, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF7 }, damaged[] = { 0xB0, 0x87, 0x00 };
        std::vector<juce::MidiBuffer> messages (6);
        for (const auto& [number, value] : { std::pair { 21, 127 }, { 20, 3 }, { 0, 0 }, { 32, 0 }, { 21, 0 }, { 25, 127 } })
            messages[0].addEvent (juce::MidiMessage::controllerEvent (2, number, value), 0);
        messages[1].addEvent (juce::MidiMessage::programChange (2, 1), 0);
        messages[1].addEvent (juce::MidiMessage::controllerEvent (2, 25, 0), 0);
        for (const auto& [number, value] : { std::pair { 22, 127 }, { 23, 127 }, { 24, 127 }, { 23, 0 }, { 23, 127 } })
            messages[2].addEvent (juce::MidiMessage::controllerEvent (2, number, value), 0);
        for (const auto& [number, value] : { std::pair { 22, 0 }, { 23, 0 }, { 24, 0 } })
            messages[3].addEvent (juce::MidiMessage::controllerEvent (2, number, value), 0);
        messages[4].addEvent (juce::MidiMessage::noteOn (2, 60, 1.0f), 0);
        messages[4].addEvent (sysex, (int) sizeof (sysex), 1);
        messages[4].addEvent (damaged, (int) sizeof (damaged), 2);
        messages[5].addEvent (juce::MidiMessage::controllerEvent (1, 21, 127), 0);
        messages[5].addEvent (juce::MidiMessage::controllerEvent (1, 21, 0), 0);
        const auto playMidi = [&] (int block) { amp.midi = messages[(size_t) block % messages.size()]; };
        EXPECT_EQ (heapOperationsWhileTimePasses (amp, position, 4 * (int) messages.size(), 0, playMidi), 0) << "while MIDI controllers, footswitches and programs play";
        amp.processor.midiControl.restore ({});
        amp.midi.clear();

        // Before every block a preset is loaded, as the panel's arrows or a host's programs load
        // them, and now and then the settings switch between A and B or are undone.
        const auto presets = PresetLibrary::getFactoryPresets();
        const auto changeSettings = [&] (int block) {
            amp.processor.getPresetPrograms().load (presets[(size_t) block % presets.size()]);
            if (block % 3 == 1)
                amp.processor.getSettingsSlots().switchSlots();
            if (block % 4 == 2)
                amp.processor.getSettingsHistory().undo();
        };
        EXPECT_EQ (heapOperationsWhileTimePasses (amp, position, 2 * (int) presets.size(), 0, changeSettings), 0) << "while presets, A and B and undo change the settings";

        // Before every block the cabinet changes, as the panel's arrows, its menu, a dropped file
        // or undo change it, while reads, fades and the voicing's return overlap.
        const juce::File cabinets[] = { irFile, damagedFile, {}, irFile.getSiblingFile ("gone.wav"), irFile };
        const auto changeCabinet = [&] (int block) {
            if (block % 6 == 5)
                amp.processor.getSettingsHistory().undo();
            else
                amp.processor.chooseImpulseResponse (cabinets[(size_t) block % std::size (cabinets)]);
        };
        EXPECT_EQ (heapOperationsWhileTimePasses (amp, position, 60, 3, changeCabinet), 0) << "while the cabinet changes";

        AmpTest::setParameter (amp.processor, "power", 0.0f);
        EXPECT_EQ (heapOperationsWhilePlaying (amp, position), 0) << "with power off";
    }

    irFile.deleteFile();
    damagedFile.deleteFile();
}

TEST (Realtime, DenormalsAreFlushedInsideProcessBlockOnly)
{
    AmpTest::PreparedAmp amp;
    ProcessorStageProbe probe { amp.processor };
    AmpTest::setParameter (amp.processor, "gate", -100.0f);

    // With no threshold, any input the gate can see opens it; a denormal input is only invisible when flushed.
    juce::FloatVectorOperations::disableDenormalisedNumberSupport (false);
    juce::AudioBuffer<float> buffer (2, amp.blockSize);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 1.0e-40f, amp.blockSize);
    ASSERT_GT (std::abs (buffer.getSample (0, 0)), 0.0f);

    amp.process (buffer);

    EXPECT_EQ (probe.gateEnvelope(), 0.0f);
    EXPECT_FALSE (juce::FloatVectorOperations::areDenormalsDisabled());
}

TEST (Realtime, ALoudNoteDecaysIntoExactSilenceWithoutDenormals)
{
    AmpTest::PreparedAmp amp;
    AmpTest::setParameter (amp.processor, "gate", -100.0f);
    juce::AudioBuffer<float> buffer (2, amp.blockSize);
    const auto blocksPerSecond = (int) amp.sampleRate / amp.blockSize;

    for (int block = 0; block < blocksPerSecond; ++block)
    {
        AmpTest::fillWithNote (buffer, amp.sampleRate, block * amp.blockSize, 1.0f);
        amp.process (buffer);
    }

    int subnormals = 0;
    for (int block = 0; block < 30 * blocksPerSecond; ++block)
    {
        buffer.clear();
        amp.process (buffer);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < amp.blockSize; ++i)
                subnormals += std::fpclassify (buffer.getSample (c, i)) == FP_SUBNORMAL ? 1 : 0;
    }

    EXPECT_EQ (subnormals, 0);
    EXPECT_EQ (buffer.getMagnitude (0, amp.blockSize), 0.0f);
}

TEST (Realtime, ProcessBlockNeverTouchesTheHeapWhileRestoredStatesChangeTheCabinet)
{
    const auto folder = juce::File::createTempFile ("kestrun-realtime");
    folder.createDirectory();
    const auto damaged = folder.getChildFile ("damaged.wav");
    damaged.replaceWithText ("RIFF");
    const juce::File responses[] = {
        AmpTest::writeWav (folder.getChildFile ("a.wav"), AmpTest::decayingNoise (4800, 600.0f, 3), 48000.0),
        folder.getChildFile ("missing.wav"),
        AmpTest::writeWav (folder.getChildFile ("b.wav"), AmpTest::decayingNoise (9600, 1200.0f, 4), 44100.0),
        damaged,
    };

    // A plug-in's restored session or preset names its response; it is read while audio runs.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_LV2);
    AmpTest::PreparedAmp amp (48000.0, 256);
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

    int position = 0;
    const auto restoreAStateNowAndThen = [&] (int block) {
        if (block % 25 != 5)
            return;

        juce::XmlElement root ("Parameters");
        root.setAttribute ("impulseResponse", responses[(block / 25) % 4].getFullPathName());
        juce::MemoryBlock state;
        juce::AudioProcessor::copyXmlToBinary (root, state);
        amp.processor.setStateInformation (state.getData(), (int) state.getSize());
    };

    EXPECT_EQ (heapOperationsWhileTimePasses (amp, position, 200, 2, restoreAStateNowAndThen), 0);
    folder.deleteRecursively();
}

TEST (Realtime, SwitchingTheOversamplingWhileAudioRunsTouchesNoHeapAndGivesOnlyFiniteSamples)
{
    // A plug-in, whose bypass delay follows the new latency too; the switches come from another
    // thread, as from the panel's menu, while loud notes play in bypassed and amplified stretches.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
    AmpTest::PreparedAmp amp (48000.0, 128);
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

    std::atomic<bool> playing { true };
    std::atomic<int> switches { 0 };
    std::thread panel ([&] {
        while (playing.load())
        {
            const auto next = switches.fetch_add (1) % 2 == 0 ? OversamplingChoice::Mode::lowLatency : OversamplingChoice::Mode::linearPhase;
            amp.processor.setOversamplingMode (next);
            std::this_thread::sleep_for (std::chrono::microseconds (700));
        }
    });

    juce::AudioBuffer<float> buffer (2, amp.blockSize);
    int operations = 0, nonFinite = 0, position = 0;
    float loudest = 0.0f;

    for (int block = 0; block < 600; ++block)
    {
        AmpTest::fillWithNote (buffer, amp.sampleRate, position % 24000, 1.0f);
        position += amp.blockSize;
        std::this_thread::sleep_for (std::chrono::microseconds (300));

        {
            ScopedHeapCount counting;
            if ((block / 50) % 4 == 1)
                amp.processor.processBlockBypassed (buffer, amp.midi);
            else
                amp.process (buffer);
            operations += heapOperations;
        }

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < amp.blockSize; ++i)
                nonFinite += std::isfinite (buffer.getSample (c, i)) ? 0 : 1;

        loudest = juce::jmax (loudest, buffer.getMagnitude (0, amp.blockSize));
    }

    playing.store (false);
    panel.join();

    EXPECT_EQ (operations, 0);
    EXPECT_EQ (nonFinite, 0);
    EXPECT_GT (loudest, 0.01f) << "the amplifier should have sounded";
    EXPECT_GT (switches.load(), 20) << "the mode should have changed many times while audio ran";
}

// A front end without a processor, as an LV2 plug-in on plain control ports drives the engine:
// moving values, MIDI bound to a knob and a switch, the oversampling switched, the power off.
TEST (Realtime, AnAmplifierOnItsOwnNeverTouchesTheHeap)
{
    PlainParameters parameters;
    Amplifier amplifier (parameters);
    amplifier.prepare (48000.0, 256, 2);
    amplifier.midiControl.restore (juce::ValueTree::fromXml ("<MIDI><CONTROL cc='20' parameter='drive'/><CONTROL cc='25' parameter='clean' mode='toggle'/></MIDI>"));

    juce::MidiBuffer midi;
    for (const auto& [number, value] : { std::pair { 20, 90 }, { 25, 127 }, { 25, 0 }, { 7, 100 } })
        midi.addEvent (juce::MidiMessage::controllerEvent (1, number, value), 0);

    const juce::MidiBuffer none;
    juce::AudioBuffer<float> buffer (2, 256);
    int operations = 0;

    for (int block = 0; block < 200; ++block)
    {
        parameters.set ("bass", (float) (block % 11));
        if (block % 50 == 25)
            amplifier.setOversamplingMode (block % 100 == 25 ? OversamplingChoice::Mode::lowLatency : OversamplingChoice::Mode::linearPhase);
        if (block == 150)
            parameters.set ("power", 0.0f);

        AmpTest::fillWithNote (buffer, 48000.0, block * 256);
        ScopedHeapCount counting;
        amplifier.process (buffer, 2, 2, block % 4 == 0 ? midi : none);
        operations += heapOperations;
    }

    EXPECT_EQ (operations, 0);
}

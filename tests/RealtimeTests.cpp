/*
 * Replaces the C allocation functions so that every heap operation on a thread that has armed a
 * ScopedHeapCount is counted. The tests then drive real-time paths and expect a count of zero
 * inside each audio call. These paths are the amplifier processor, an LV2 plug-in binary loaded at
 * run time, loaded captures, a capture resampler and a bare Amplifier. Two helpers feed blocks and
 * arm the count only around the process call, so loading, restoring and setting changes made
 * between blocks are not counted. Counting is per thread, so work on other threads while audio
 * runs is never counted. Other tests check that denormals are flushed only inside processing and
 * that output stays finite and reaches exact silence.
 */
#include "AmpTestHelpers.h"
#include "ProcessorStageProbe.h"
#include "engine/Amplifier.h"
#include "engine/CaptureTestFiles.h"
#include "engine/PlainParameters.h"
#include "engine/capture/Capture.h"
#include "engine/capture/CaptureResampler.h"
#include "session/presets/PresetLibrary.h"

#include <gtest/gtest.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <dlfcn.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Every allocation and release in this binary, the framework's own malloc-based blocks included,
// goes through these; while armed, the ones made on the arming thread are counted.
extern "C"
{
    // These glibc entry points are what the replacements forward to, so the wrappers never call
    // themselves.
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
    void __libc_free (void*);
}

namespace
{
    // Thread-local, so allocations made by file readers, the tuner or a panel thread while the
    // audio thread is armed are left out of the count.
    thread_local bool countingArmed = false;
    // Zeroed by each ScopedHeapCount; callers read it before the scope closes.
    thread_local int heapOperations = 0;

    // Called from inside malloc and free, so it must not throw or allocate.
    void count() noexcept
    {
        if (countingArmed)
            ++heapOperations;
    }

    // Scopes must not nest: an inner one would zero the count, and its destructor would disarm the
    // outer one.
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
    // Each replacement counts one operation and then forwards, so a realloc counts once even
    // though it may both free and allocate.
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

    // aligned_alloc, memalign and posix_memalign all forward to the same memalign entry point.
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

    // Returns ENOMEM when the forwarded call gives null, and 0 otherwise.
    int posix_memalign (void** memory, std::size_t alignment, std::size_t size)
    {
        count();
        *memory = __libc_memalign (alignment, size);
        return *memory != nullptr ? 0 : ENOMEM;
    }

    // A free of null does nothing, so it is not counted; every real release counts once.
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
        // Made before counting starts; each block below only wraps these channels at a shorter
        // length.
        juce::AudioBuffer<float> buffer (2, amp.blockSize);
        int operations = 0;

        // With a 512-sample block this makes 512 calls and 512·513/2 = 131,328 samples, reaching
        // every block size the host may pass.
        for (int size = 1; size <= amp.blockSize; ++size)
        {
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, size);
            // The position keeps growing, so the note continues across blocks instead of
            // restarting.
            AmpTest::fillWithNote (block, amp.sampleRate, position);
            position += size;

            // Armed only for the process call, so filling and wrapping the block are never
            // counted.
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

            // The pause gives background threads time to finish their hand-offs between blocks.
            // For example, 100 blocks with 5 ms pauses let half a second pass.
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
        // Self-check: new, delete, HeapBlock's allocation and its free must give exactly 4. If the
        // wrappers were not reached, every later zero would prove nothing.
        ScopedHeapCount counting;
        ::operator delete (::operator new (16));
        juce::HeapBlock<float> block (16);
        block.free();
        ASSERT_EQ (heapOperations, 4);
    }

    // 4800 samples at 48 kHz, a response of a tenth of a second.
    const auto irFile = AmpTest::writeWav (juce::File::createTempFile (".wav"), AmpTest::decayingNoise (4800, 600.0f, 3), 48000.0);
    const auto damagedFile = juce::File::createTempFile (".wav");
    // Begins like a WAV file but has no usable content, so a read of it fails.
    ASSERT_TRUE (damagedFile.replaceWithText ("RIFF, but nothing a reader can use"));

    // Runs once with the built-in cabinet and once with a loaded response.
    for (const bool withImpulseResponse : { false, true })
    {
        SCOPED_TRACE (withImpulseResponse ? "impulse response" : "built-in cabinet");
        AmpTest::PreparedAmp amp (48000.0, 512);
        int position = 0;

        if (withImpulseResponse)
        {
            // The load only starts here; the blocks that follow run while it completes.
            amp.processor.loadImpulseResponse (irFile);

            // The convolution takes the new response in while blocks keep coming.
            EXPECT_EQ (heapOperationsWhileTimePasses (amp, position, 100, 5), 0) << "while the response is taken in";
        }

        EXPECT_EQ (heapOperationsWhilePlaying (amp, position), 0) << "at first";

        // Set between blocks, so the parameter changes land in the following processBlock calls.
        for (const auto& [id, value] : { std::pair { "drive", 3.3f }, { "bass", 9.0f }, { "mid", 1.0f }, { "treble", 0.5f }, { "presence", 6.0f }, { "master", -12.0f }, { "gate", -20.0f }, { "clean", 1.0f }, { "input", 6.0f } })
            AmpTest::setParameter (amp.processor, id, value);
        EXPECT_EQ (heapOperationsWhilePlaying (amp, position), 0) << "after parameter changes";

        // The tuner's thread reads what the audio thread copies meanwhile.
        amp.processor.tuner.setOn (true);
        EXPECT_EQ (heapOperationsWhileTimePasses (amp, position, 20, 5), 0) << "with the tuner on";
        // With muting off, the tuner keeps reading while the signal still passes through.
        amp.processor.tuner.setMutesOutput (false);
        EXPECT_EQ (heapOperationsWhilePlaying (amp, position), 0) << "with the tuner on, not muting";
        amp.processor.tuner.setOn (false);

        juce::MemoryBlock state;
        // A state from a fresh processor, so the restore moves every setting back from the values
        // set above.
        VirtualAmplifierProcessor().getStateInformation (state);
        amp.processor.setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_EQ (heapOperationsWhilePlaying (amp, position), 0) << "after a state restore";

        // Controllers bound to a knob, a switch that toggles, the tuner and every footswitch,
        // bank selects and programs with settings, messages on another channel, notes, system
        // exclusive and damaged messages, a new block of them each time.
        ParameterMapping::Values program;
        // Each row of the program is set to its table minimum; the same program is given twice,
        // for program numbers 0 and 1.
        for (size_t row = 0; row < program.size(); ++row)
            program[row] = ParameterTable::rows[row].minimum;
        amp.processor.midiControl.setPrograms ({ program, program });
        // The bindings listen only on channel 2, so the channel 1 messages in the last buffer must
        // be ignored.
        amp.processor.midiControl.restore (juce::ValueTree::fromXml ("<MIDI channel='2'><CONTROL cc='20' parameter='treble'/><CONTROL cc='21' action='nextPreset'/>"
                                                                     "<CONTROL cc='22' action='previousPreset'/><CONTROL cc='23' action='abSwitch'/>"
                                                                     "<CONTROL cc='24' action='tuner' mode='toggle'/><CONTROL cc='25' parameter='clean' mode='toggle'/></MIDI>"));
        amp.processor.getSettingsSlots().switchSlots();
        const juce::uint8 sysex[] = { 0xF0, 0x7E, 0x7F, 0x06, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF7 }, damaged[] = { 0xB0, 0x87, 0x00 };
        // All six buffers are built here, outside counting. playMidi copies one of them in before
        // each block, so over 24 blocks each plays 4 times.
        std::vector<juce::MidiBuffer> messages (6);
        // Controller 21 is pressed and released. Controllers 0 and 32 are the bank select pair,
        // and 25 toggles the clean switch.
        for (const auto& [number, value] : { std::pair { 21, 127 }, { 20, 3 }, { 0, 0 }, { 32, 0 }, { 21, 0 }, { 25, 127 } })
            messages[0].addEvent (juce::MidiMessage::controllerEvent (2, number, value), 0);
        messages[1].addEvent (juce::MidiMessage::programChange (2, 1), 0);
        messages[1].addEvent (juce::MidiMessage::controllerEvent (2, 25, 0), 0);
        // Controller 23 is pressed, released and pressed again, so the A/B action fires twice in
        // one block.
        for (const auto& [number, value] : { std::pair { 22, 127 }, { 23, 127 }, { 24, 127 }, { 23, 0 }, { 23, 127 } })
            messages[2].addEvent (juce::MidiMessage::controllerEvent (2, number, value), 0);
        for (const auto& [number, value] : { std::pair { 22, 0 }, { 23, 0 }, { 24, 0 } })
            messages[3].addEvent (juce::MidiMessage::controllerEvent (2, number, value), 0);
        messages[4].addEvent (juce::MidiMessage::noteOn (2, 60, 1.0f), 0);
        messages[4].addEvent (sysex, (int) sizeof (sysex), 1);
        messages[4].addEvent (damaged, (int) sizeof (damaged), 2);
        messages[5].addEvent (juce::MidiMessage::controllerEvent (1, 21, 127), 0);
        messages[5].addEvent (juce::MidiMessage::controllerEvent (1, 21, 0), 0);
        // The buffer is picked by block modulo 6.
        const auto playMidi = [&] (int block) { amp.midi = messages[(size_t) block % messages.size()]; };
        EXPECT_EQ (heapOperationsWhileTimePasses (amp, position, 4 * (int) messages.size(), 0, playMidi), 0) << "while MIDI controllers, footswitches and programs play";
        amp.processor.midiControl.restore ({});
        amp.midi.clear();

        // Before every block a preset is loaded, as the panel's arrows or a host's programs load
        // them, and now and then the settings switch between A and B or are undone.
        const auto presets = PresetLibrary::getFactoryPresets();
        // Loads the next preset before every block. The slots switch on blocks 1, 4, 7, and undo
        // runs on blocks 2, 6, 10. Block 10 does both.
        const auto changeSettings = [&] (int block) {
            amp.processor.getPresetPrograms().load (presets[(size_t) block % presets.size()]);
            if (block % 3 == 1)
                amp.processor.getSettingsSlots().switchSlots();
            if (block % 4 == 2)
                amp.processor.getSettingsHistory().undo();
        };
        // Each factory preset is loaded twice.
        EXPECT_EQ (heapOperationsWhileTimePasses (amp, position, 2 * (int) presets.size(), 0, changeSettings), 0) << "while presets, A and B and undo change the settings";

        // Before every block the cabinet changes, as the panel's arrows, its menu, a dropped file
        // or undo change it, while reads, fades and the voicing's return overlap.
        const juce::File cabinets[] = { irFile, damagedFile, {}, irFile.getSiblingFile ("gone.wav"), irFile };
        // Every sixth block undoes instead of choosing. Otherwise the choice is the file at block
        // modulo 5; for example, block 5 undoes and block 6 picks the damaged file.
        const auto changeCabinet = [&] (int block) {
            if (block % 6 == 5)
                amp.processor.getSettingsHistory().undo();
            else
                amp.processor.chooseImpulseResponse (cabinets[(size_t) block % std::size (cabinets)]);
        };
        EXPECT_EQ (heapOperationsWhileTimePasses (amp, position, 60, 3, changeCabinet), 0) << "while the cabinet changes";

        // Power off comes last, so the final check covers the power-off path.
        AmpTest::setParameter (amp.processor, "power", 0.0f);
        EXPECT_EQ (heapOperationsWhilePlaying (amp, position), 0) << "with power off";
    }

    // The temporary files are removed after both passes.
    irFile.deleteFile();
    damagedFile.deleteFile();
}

TEST (Realtime, DenormalsAreFlushedInsideProcessBlockOnly)
{
    AmpTest::PreparedAmp amp;
    ProcessorStageProbe probe { amp.processor };
    // At -100 dB the gate opens on almost any signal it can see.
    AmpTest::setParameter (amp.processor, "gate", -100.0f);

    // With no threshold, any input the gate can see opens it; a denormal input is only invisible when flushed.
    juce::FloatVectorOperations::disableDenormalisedNumberSupport (false);
    juce::AudioBuffer<float> buffer (2, amp.blockSize);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 1.0e-40f, amp.blockSize);
    // Confirms that the value stored is still nonzero and was not flushed on the way in.
    ASSERT_GT (std::abs (buffer.getSample (0, 0)), 0.0f);

    amp.process (buffer);

    // The envelope stays at exactly zero only if the input was flushed before the gate saw it.
    EXPECT_EQ (probe.gateEnvelope(), 0.0f);
    // Denormal handling must be back as it was after the call, so the flush is limited to
    // processing.
    EXPECT_FALSE (juce::FloatVectorOperations::areDenormalsDisabled());
}

TEST (Realtime, ALoudNoteDecaysIntoExactSilenceWithoutDenormals)
{
    AmpTest::PreparedAmp amp;
    AmpTest::setParameter (amp.processor, "gate", -100.0f);
    juce::AudioBuffer<float> buffer (2, amp.blockSize);
    // Integer division; for example, 48000 / 512 gives 93 blocks.
    const auto blocksPerSecond = (int) amp.sampleRate / amp.blockSize;

    for (int block = 0; block < blocksPerSecond; ++block)
    {
        // A full-scale note for about a second drives every stage hard before the silence.
        AmpTest::fillWithNote (buffer, amp.sampleRate, block * amp.blockSize, 1.0f);
        amp.process (buffer);
    }

    int subnormals = 0;
    // Thirty seconds of zero input let every tail decay. Each output sample is checked for the
    // subnormal class.
    for (int block = 0; block < 30 * blocksPerSecond; ++block)
    {
        buffer.clear();
        amp.process (buffer);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < amp.blockSize; ++i)
                subnormals += std::fpclassify (buffer.getSample (c, i)) == FP_SUBNORMAL ? 1 : 0;
    }

    EXPECT_EQ (subnormals, 0);
    // The last block must be exact zeros, not just very quiet.
    EXPECT_EQ (buffer.getMagnitude (0, amp.blockSize), 0.0f);
}

TEST (Realtime, ProcessBlockNeverTouchesTheHeapWhileRestoredStatesChangeTheCabinet)
{
    // The temporary file's name is used for a folder.
    const auto folder = juce::File::createTempFile ("kestrun-realtime");
    folder.createDirectory();
    const auto damaged = folder.getChildFile ("damaged.wav");
    damaged.replaceWithText ("RIFF");
    // Two valid responses at different file rates, one missing file and one damaged file.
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
        // Restores on blocks 5, 30, 55 up to 180, which is 8 restores. The index (block / 25) % 4
        // cycles 0, 1, 2, 3 twice, so each file is named twice.
        if (block % 25 != 5)
            return;

        // A state whose only content is the response's path.
        juce::XmlElement root ("Parameters");
        root.setAttribute ("impulseResponse", responses[(block / 25) % 4].getFullPathName());
        juce::MemoryBlock state;
        juce::AudioProcessor::copyXmlToBinary (root, state);
        amp.processor.setStateInformation (state.getData(), (int) state.getSize());
    };

    // 200 blocks with 2 ms pauses give the reads time to finish between restores.
    EXPECT_EQ (heapOperationsWhileTimePasses (amp, position, 200, 2, restoreAStateNowAndThen), 0);
    folder.deleteRecursively();
}

TEST (Realtime, SwitchingTheOversamplingWhileAudioRunsTouchesNoHeapAndGivesOnlyFiniteSamples)
{
    // A plug-in, whose bypass delay follows the new latency too; the switches come from another
    // thread, as from the panel's menu, while loud notes play in bypassed and amplified stretches.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
    // Made as a VST3 plug-in, so the bypass path also carries a latency delay.
    AmpTest::PreparedAmp amp (48000.0, 128);
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

    std::atomic<bool> playing { true };
    std::atomic<int> switches { 0 };
    // Alternates the two modes about every 700 µs until playing is cleared.
    std::thread panel ([&] {
        while (playing.load())
        {
            // Even counts pick low latency and odd counts pick linear phase.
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
        // The position wraps at 24000, so at 48 kHz a new loud note starts every half second.
        AmpTest::fillWithNote (buffer, amp.sampleRate, position % 24000, 1.0f);
        position += amp.blockSize;
        std::this_thread::sleep_for (std::chrono::microseconds (300));

        {
            ScopedHeapCount counting;
            // Blocks 50–99, 250–299 and 450–499 go through the bypass path, so each mode switch
            // also hits bypassed stretches.
            if ((block / 50) % 4 == 1)
                amp.processor.processBlockBypassed (buffer, amp.midi);
            else
                amp.process (buffer);
            operations += heapOperations;
        }

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < amp.blockSize; ++i)
                nonFinite += std::isfinite (buffer.getSample (c, i)) ? 0 : 1;

        // The magnitude is taken across both channels.
        loudest = juce::jmax (loudest, buffer.getMagnitude (0, amp.blockSize));
    }

    // The panel thread is stopped and joined before reading the counts, so switches no longer
    // changes.
    playing.store (false);
    panel.join();

    EXPECT_EQ (operations, 0);
    EXPECT_EQ (nonFinite, 0);
    EXPECT_GT (loudest, 0.01f) << "the amplifier should have sounded";
    EXPECT_GT (switches.load(), 20) << "the mode should have changed many times while audio ran";
}

namespace
{
    // The host's side of the LV2 plug-in's features, as a DAW offers them; the plug-in maps its
    // URIs when it is made, and the worker's queue is a fixed buffer, so nothing here touches
    // the heap while it runs.
    struct Lv2TestHost
    {
        // Searches the table in order; a URI at index i maps to i + 1, because LV2 reserves 0. A
        // new URI is appended, which allocates, so mapping is expected only outside run.
        static LV2_URID map (LV2_URID_Map_Handle handle, const char* uri)
        {
            auto& uris = static_cast<Lv2TestHost*> (handle)->uris;
            for (size_t i = 0; i < uris.size(); ++i)
                if (uris[i] == uri)
                    return (LV2_URID) (i + 1);

            uris.emplace_back (uri);
            return (LV2_URID) uris.size();
        }

        // Keeps just the latest job, cut to the 4096-byte buffer, and always reports success.
        static LV2_Worker_Status schedule (LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data)
        {
            auto& host = *static_cast<Lv2TestHost*> (handle);
            host.jobSize = std::min<uint32_t> (size, (uint32_t) host.job.size());
            std::memcpy (host.job.data(), data, host.jobSize);
            return LV2_WORKER_SUCCESS;
        }

        LV2_URID urid (const char* uri) { return map (this, uri); }

        // Declared before options, which calls urid in its initialiser, so the vector already
        // exists when members are built in declaration order.
        std::vector<std::string> uris;
        std::array<char, 4096> job {};
        uint32_t jobSize = 0;
        int32_t blockSize = 256;
        LV2_URID_Map mapper { this, map };
        LV2_Worker_Schedule scheduler { this, schedule };
        // Advertises the maximum block length as an integer pointing at blockSize. The zeroed
        // entry ends the list, as the options feature requires.
        LV2_Options_Option options[2] { { LV2_OPTIONS_INSTANCE, 0, urid (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), urid (LV2_ATOM__Int), &blockSize },
                                        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };
        LV2_Feature mapFeature { LV2_URID__map, &mapper }, optionsFeature { LV2_OPTIONS__options, options }, scheduleFeature { LV2_WORKER__schedule, &scheduler };
    };
}

TEST (Realtime, TheLv2PluginsRunNeverTouchesTheHeapWithPortsMidiAndCabinetRequests)
{
    // RTLD_NOW resolves every symbol at load time, so a broken binary fails here rather than
    // mid-test.
    auto* library = dlopen (KESTRUN_LV2_BINARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (library, nullptr) << dlerror();
    const auto descriptorOf = reinterpret_cast<const LV2_Descriptor* (*) (uint32_t)> (dlsym (library, "lv2_descriptor"));
    ASSERT_NE (descriptorOf, nullptr);
    const auto* descriptor = descriptorOf (0);

    const auto folder = juce::File::createTempFile ("kestrun-realtime-lv2");
    folder.createDirectory();
    const auto response = AmpTest::writeWav (folder.getChildFile ("cab.wav"), AmpTest::decayingNoise (4800, 600.0f, 7), 48000.0);

    // With the host's worker and without it (the plug-in's own thread reads the file then).
    for (const auto withWorker : { true, false })
    {
        SCOPED_TRACE (withWorker ? "with the host's worker" : "without a worker");
        Lv2TestHost host;
        // The list ends at the first null, so without a worker it ends after the options feature.
        const LV2_Feature* features[] = { &host.mapFeature, &host.optionsFeature, withWorker ? &host.scheduleFeature : nullptr, nullptr };
        auto* instance = descriptor->instantiate (descriptor, 48000.0, "", features);
        ASSERT_NE (instance, nullptr);

        // The plug-in reads from input and writes into output directly through the connected
        // pointers.
        juce::AudioBuffer<float> input (2, 256), output (2, 256);
        // Values for the ten control ports 4 to 13, in port order.
        std::array<float, 10> knobs { 0.0f, 10.0f, 5.0f, 7.5f, 7.5f, 7.5f, -4.8f, -50.0f, 1.0f, 0.0f };
        float enabled = 1.0f, latency = 0.0f;
        // Aligned to 8 bytes, as LV2 atom sequences are padded to 64-bit boundaries.
        alignas (8) std::array<uint8_t, 8192> control {}, notify {};

        // Ports 0 and 1 are audio inputs; ports 2 and 3 are outputs.
        for (uint32_t port = 0; port < 2; ++port)
        {
            descriptor->connect_port (instance, port, input.getWritePointer ((int) port));
            descriptor->connect_port (instance, port + 2, output.getWritePointer ((int) port));
        }

        for (uint32_t row = 0; row < knobs.size(); ++row)
            descriptor->connect_port (instance, 4 + row, &knobs[row]);

        // Port 14 is the enable control, 15 the latency the plug-in reports, and 16 and 17 the
        // atom input and output.
        descriptor->connect_port (instance, 14, &enabled);
        descriptor->connect_port (instance, 15, &latency);
        descriptor->connect_port (instance, 16, control.data());
        descriptor->connect_port (instance, 17, notify.data());
        descriptor->activate (instance);

        // Null if the plug-in offers no worker; the job is then never run here.
        const auto* worker = static_cast<const LV2_Worker_Interface*> (descriptor->extension_data (LV2_WORKER__interface));
        LV2_Atom_Forge forge;
        lv2_atom_forge_init (&forge, &host.mapper);
        const auto path = response.getFullPathName().toStdString();
        const auto mapped = [&] (const char* uri) { return host.urid (uri); };
        const LV2_URID midiEvent = mapped (LV2_MIDI__MidiEvent), patchSet = mapped (LV2_PATCH__Set), patchGet = mapped (LV2_PATCH__Get),
                       property = mapped (LV2_PATCH__property), value = mapped (LV2_PATCH__value), cabinet = mapped ("https://kestrun.invalid/plugins/kestrun#cabinet"),
                       chunk = mapped (LV2_ATOM__Chunk);

        int position = 0, operations = 0;

        for (int block = 0; block < 200; ++block)
        {
            // The events and port values a DAW brings to a block: automation, a controller, the
            // cabinet as a file parameter, a request for the properties.
            lv2_atom_forge_set_buffer (&forge, control.data(), control.size());
            LV2_Atom_Forge_Frame sequence;
            lv2_atom_forge_sequence_head (&forge, &sequence, 0);

            // Every seventh block, starting at block 3, sends controller 7 at a frame inside the
            // block.
            if (block % 7 == 3)
            {
                const uint8_t message[] = { 0xB0, 7, (uint8_t) (block % 128) };
                lv2_atom_forge_frame_time (&forge, block % 256);
                lv2_atom_forge_atom (&forge, sizeof (message), midiEvent);
                lv2_atom_forge_write (&forge, message, sizeof (message));
            }

            // Block 50 sets the cabinet to the written file's path; block 120 only asks for it.
            if (block == 50 || block == 120)
            {
                LV2_Atom_Forge_Frame object;
                lv2_atom_forge_frame_time (&forge, 0);
                lv2_atom_forge_object (&forge, &object, 0, block == 50 ? patchSet : patchGet);
                lv2_atom_forge_key (&forge, property);
                lv2_atom_forge_urid (&forge, cabinet);

                if (block == 50)
                {
                    lv2_atom_forge_key (&forge, value);
                    lv2_atom_forge_path (&forge, path.c_str(), (uint32_t) path.size());
                }

                lv2_atom_forge_pop (&forge, &object);
            }

            lv2_atom_forge_pop (&forge, &sequence);
            // The output atom must announce its free space before each run. Its size is the buffer
            // minus the header, and its type is Chunk.
            reinterpret_cast<LV2_Atom*> (notify.data())->size = (uint32_t) notify.size() - sizeof (LV2_Atom);
            reinterpret_cast<LV2_Atom*> (notify.data())->type = chunk;

            // A knob moves every ten blocks, to a value from 0 to 10.
            if (block % 10 == 0)
                knobs[1] = (float) (block % 11);

            // Blocks 150 to 169 run with the plug-in disabled.
            enabled = block >= 150 && block < 170 ? 0.0f : 1.0f;
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
            AmpTest::fillWithNote (input, 48000.0, position);
            position += 256;

            {
                ScopedHeapCount counting;
                descriptor->run (instance, 256);
                operations += heapOperations;
            }

            // The host's worker thread does the job after the block.
            if (std::exchange (host.jobSize, 0u) > 0 && worker != nullptr)
                worker->work (
                    instance, [] (LV2_Worker_Respond_Handle, uint32_t, const void*) { return LV2_WORKER_SUCCESS; }, nullptr, (uint32_t) path.size(), host.job.data());
        }

        EXPECT_EQ (operations, 0);
        // The plug-in must have written a positive latency to its output port.
        EXPECT_GT (latency, 0.0f);
        // Deactivated before cleanup, in the order LV2 defines.
        descriptor->deactivate (instance);
        descriptor->cleanup (instance);
    }

    folder.deleteRecursively();
}

TEST (Realtime, CapturesProcessAndResetWithoutTheHeap)
{
    // Every architecture: the reference set's models where it is present, small written ones always.
    std::vector<CaptureLoadResult> captures;
    // Two small written models, so the test always has something to run even without the reference
    // folder.
    captures.push_back (Capture::loadText (R"({"version":"0.5.4","architecture":"Linear","config":{"receptive_field":3,"bias":true},"weights":[0.5,0.25,-0.125,0.1]})", "linear"));
    captures.push_back (Capture::loadText (R"({"version":"0.5.0","architecture":"ConvNet","config":{"channels":1,"dilations":[2],"batchnorm":true,"activation":"Tanh"},"weights":[0.5,1,1,3,2,0.25,1,2,0.5]})", "convnet"));

    // The reference models are added only when their folder is present.
    if (const auto folder = CaptureTestFiles::captureFolder(); ! folder.empty())
    {
        for (const auto* model : { "wavenet_a1_standard", "lstm", "wavenet_condition_dsp", "slimmable_container" })
            captures.push_back (Capture::loadFile (folder + "/models/" + model + ".nam"));
        captures.push_back (Capture::loadFile (folder + "/models/A2.nam", CaptureSize::lite));
    }

    constexpr size_t maxBlock = 96;
    // Three times the prepared size, so some runs are longer than the size passed to prepare.
    std::vector<float> samples (3 * maxBlock);

    for (auto& loaded : captures)
    {
        ASSERT_NE (loaded.capture, nullptr) << loaded.error;
        auto& capture = *loaded.capture;
        // Prepared once; every process call below must fit within what this step set up.
        capture.prepare (maxBlock);
        int operations = 0;

        // Every block size up to the prepared one, runs longer than it, and a reset, long enough
        // for the histories to move back to their start several times.
        for (int round = 0; round < 40; ++round)
        {
            // Sizes run 1 to 96 in steps of 1, then 192 and 288: 98 calls per round.
            for (size_t size = 1; size <= samples.size(); size += (size < maxBlock ? 1 : maxBlock))
            {
                for (size_t i = 0; i < size; ++i)
                    samples[i] = 0.5f * std::sin (0.01f * (float) (i + size));

                ScopedHeapCount counting;
                capture.process (samples.data(), size);
                operations += heapOperations;
            }

            ScopedHeapCount counting;
            // A reset after each round returns the histories to their start.
            capture.reset();
            operations += heapOperations;
        }

        EXPECT_EQ (operations, 0) << capture.getInfo().architecture;
    }
}

TEST (Realtime, ACaptureAtAnotherDeviceRateResamplesWithoutTheHeap)
{
    // A model recorded at 48 kHz, so both device rates below need conversion.
    auto loaded = Capture::loadText (R"({"version":"0.5.4","sample_rate":48000,"architecture":"Linear","config":{"receptive_field":8,"bias":false},"weights":[1,0.5,0.25,0,0,0,0,0.1]})", "linear");
    ASSERT_NE (loaded.capture, nullptr) << loaded.error;

    for (const auto rate : { 44100.0, 96000.0 })
    {
        // A fresh resampler for each rate, prepared for at most 256 samples.
        CaptureResampler resampler (*loaded.capture);
        resampler.prepare (rate, 256);
        std::vector<float> samples (256);
        int operations = 0;

        for (int round = 0; round < 20; ++round)
        {
            // Sizes 1, 18, 35 up to 256: 16 calls per round, the last one exactly the prepared
            // size.
            for (size_t size = 1; size <= samples.size(); size += 17)
            {
                for (size_t i = 0; i < size; ++i)
                    samples[i] = 0.5f * std::sin (0.02f * (float) (i + size));

                ScopedHeapCount counting;
                resampler.process (samples.data(), size);
                operations += heapOperations;
            }

            ScopedHeapCount counting;
            resampler.reset();
            operations += heapOperations;
        }

        EXPECT_EQ (operations, 0) << rate;
    }
}

// A front end without a processor, as an LV2 plug-in on plain control ports drives the engine:
// moving values, MIDI bound to a knob and a switch, the oversampling switched, the power off.
TEST (Realtime, AnAmplifierOnItsOwnNeverTouchesTheHeap)
{
    PlainParameters parameters;
    Amplifier amplifier (parameters);
    // Prepared for 48 kHz, blocks of up to 256 and 2 channels.
    amplifier.prepare (48000.0, 256, 2);
    // The bindings give no channel; controller 7 in the buffer below has no binding.
    amplifier.midiControl.restore (juce::ValueTree::fromXml ("<MIDI><CONTROL cc='20' parameter='drive'/><CONTROL cc='25' parameter='clean' mode='toggle'/></MIDI>"));

    juce::MidiBuffer midi;
    for (const auto& [number, value] : { std::pair { 20, 90 }, { 25, 127 }, { 25, 0 }, { 7, 100 } })
        midi.addEvent (juce::MidiMessage::controllerEvent (1, number, value), 0);

    // An empty buffer for the blocks without MIDI.
    const juce::MidiBuffer none;
    juce::AudioBuffer<float> buffer (2, 256);
    int operations = 0;

    for (int block = 0; block < 200; ++block)
    {
        // Bass moves every block, from 0 to 10.
        parameters.set ("bass", (float) (block % 11));
        // Switches on blocks 25, 75, 125 and 175: 25 and 125 pick low latency, 75 and 175 linear
        // phase.
        if (block % 50 == 25)
            amplifier.setOversamplingMode (block % 100 == 25 ? OversamplingChoice::Mode::lowLatency : OversamplingChoice::Mode::linearPhase);
        // Power stays off for the last 50 blocks.
        if (block == 150)
            parameters.set ("power", 0.0f);

        AmpTest::fillWithNote (buffer, 48000.0, block * 256);
        ScopedHeapCount counting;
        // The controllers arrive on every fourth block; the others get the empty buffer.
        amplifier.process (buffer, 2, 2, block % 4 == 0 ? midi : none);
        operations += heapOperations;
    }

    EXPECT_EQ (operations, 0);
}

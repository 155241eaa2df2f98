#include "AmpTestHelpers.h"
#include "ProcessorStageProbe.h"

#include <gtest/gtest.h>

#include <cerrno>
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

        amp.processor.midiControl.learn (ParameterTable::indexOf ("treble"));
        for (const auto number : { 20, 20, 64, 1 })
            amp.midi.addEvent (juce::MidiMessage::controllerEvent (1, number, 99), 0);
        EXPECT_EQ (heapOperationsWhilePlaying (amp, position), 0) << "while MIDI controllers play";
        amp.midi.clear();

        AmpTest::setParameter (amp.processor, "power", 0.0f);
        EXPECT_EQ (heapOperationsWhilePlaying (amp, position), 0) << "with power off";
    }

    irFile.deleteFile();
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

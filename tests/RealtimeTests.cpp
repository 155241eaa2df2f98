#include "AmpTestHelpers.h"
#include "ProcessorStageProbe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <thread>

// Every allocation and release in this binary goes through these; while armed, the ones made
// on the arming thread are counted.
namespace
{
    thread_local bool countingArmed = false;
    thread_local int heapOperations = 0;

    void* allocate (std::size_t size)
    {
        if (countingArmed)
            ++heapOperations;

        if (auto* memory = std::malloc (size == 0 ? 1 : size))
            return memory;

        throw std::bad_alloc();
    }

    void* allocateAligned (std::size_t size, std::align_val_t alignment)
    {
        if (countingArmed)
            ++heapOperations;

        const auto align = juce::jmax ((std::size_t) alignment, sizeof (void*));
        if (auto* memory = std::aligned_alloc (align, (size + align - 1) / align * align))
            return memory;

        throw std::bad_alloc();
    }

    void release (void* memory) noexcept
    {
        if (memory != nullptr && countingArmed)
            ++heapOperations;

        std::free (memory);
    }

    struct ScopedHeapCount
    {
        ScopedHeapCount()
        {
            heapOperations = 0;
            countingArmed = true;
        }
        ~ScopedHeapCount() { countingArmed = false; }
    };
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return std::malloc (size == 0 ? 1 : size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return std::malloc (size == 0 ? 1 : size); }
void* operator new (std::size_t size, std::align_val_t alignment) { return allocateAligned (size, alignment); }
void* operator new[] (std::size_t size, std::align_val_t alignment) { return allocateAligned (size, alignment); }
void operator delete (void* memory) noexcept { release (memory); }
void operator delete[] (void* memory) noexcept { release (memory); }
void operator delete (void* memory, std::size_t) noexcept { release (memory); }
void operator delete[] (void* memory, std::size_t) noexcept { release (memory); }
void operator delete (void* memory, std::align_val_t) noexcept { release (memory); }
void operator delete[] (void* memory, std::align_val_t) noexcept { release (memory); }
void operator delete (void* memory, std::size_t, std::align_val_t) noexcept { release (memory); }
void operator delete[] (void* memory, std::size_t, std::align_val_t) noexcept { release (memory); }

namespace
{
    juce::File writeImpulseResponse (const juce::File& file)
    {
        juce::AudioBuffer<float> ir (2, 4800);
        juce::Random random (3);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < ir.getNumSamples(); ++i)
                ir.setSample (c, i, (random.nextFloat() - 0.5f) * std::exp (-i / 600.0f));

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, 2, 24, {}, 0));
        writer->writeFromAudioSampleBuffer (ir, 0, ir.getNumSamples());
        return file;
    }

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

            ScopedHeapCount count;
            amp.process (block);
            operations += heapOperations;
        }

        return operations;
    }
} // namespace

TEST (Realtime, ProcessBlockNeverTouchesTheHeap)
{
    {
        ScopedHeapCount count;
        auto canary = std::make_unique<int> (1);
        canary.reset();
        ASSERT_EQ (heapOperations, 2);
    }

    const auto irFile = juce::File::createTempFile (".wav");
    writeImpulseResponse (irFile);

    for (const bool withImpulseResponse : { false, true })
    {
        SCOPED_TRACE (withImpulseResponse ? "impulse response" : "built-in cabinet");
        AmpTest::PreparedAmp amp (48000.0, 512);
        int position = 0;

        if (withImpulseResponse)
        {
            amp.processor.loadImpulseResponse (irFile);

            // Let the loader finish and the convolution take the new response in.
            juce::AudioBuffer<float> buffer (2, amp.blockSize);
            for (int i = 0; i < 100; ++i)
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
                AmpTest::fillWithNote (buffer, amp.sampleRate, position);
                position += amp.blockSize;
                amp.process (buffer);
            }
        }

        EXPECT_EQ (heapOperationsWhilePlaying (amp, position), 0) << "at first";

        for (const auto& [id, value] : { std::pair { "drive", 3.3f }, { "bass", 9.0f }, { "mid", 1.0f }, { "treble", 0.5f }, { "presence", 6.0f }, { "master", -12.0f }, { "gate", -20.0f }, { "clean", 1.0f }, { "input", 6.0f } })
            AmpTest::setParameter (amp.processor, id, value);
        EXPECT_EQ (heapOperationsWhilePlaying (amp, position), 0) << "after parameter changes";

        juce::MemoryBlock state;
        VirtualAmplifierProcessor().getStateInformation (state);
        amp.processor.setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_EQ (heapOperationsWhilePlaying (amp, position), 0) << "after a state restore";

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

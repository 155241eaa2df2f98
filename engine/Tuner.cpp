/*
 * Feeds a pitch detector on a background thread from the audio thread through a FIFO. capture
 * mixes the first two input channels into the FIFO, and run drains it a hop at a time and
 * publishes the frequency that getNote turns into a note against the reference. Until prepare
 * sizes the buffer, capture does nothing and setOn starts no thread. The reference and the muting
 * choice save to and restore from a small value tree.
 */
#include "Tuner.h"

namespace
{
    // How often the analysis looks for new samples: well within a hop of the detector.
    constexpr int pollMilliseconds = 10;

    // What the buffer holds, in seconds of input: room for a busy machine to catch up.
    constexpr double bufferSeconds = 0.5;

    const juce::Identifier referenceProperty { "reference" }, mutesProperty { "mutes" };
}

const juce::Identifier Tuner::stateType { "TUNER" };

Tuner::Tuner() : juce::Thread ("Tuner") {}

Tuner::~Tuner() { stopThread (2000); }

void Tuner::prepare (double sampleRate, int maximumBlockSize)
{
    // The thread is stopped before the buffer is reallocated, because run reads it.
    stopThread (2000);

    detector.prepare (sampleRate);
    // The size is at least half a second or four blocks, plus one because the FIFO holds one less
    // than its size; for example, 48 kHz with 512-sample blocks gives 24001.
    const auto capacity = juce::jmax ((int) (sampleRate * bufferSeconds), 4 * maximumBlockSize) + 1;
    fifoSamples.assign ((size_t) capacity, 0.0f);
    fifo.setTotalSize (capacity);

    if (on.load())
        startThread();
}

void Tuner::setOn (bool shouldBeOn)
{
    if (! shouldBeOn)
    {
        on.store (false);
        stopThread (2000);
        frequency.store (0.0f);
        return;
    }

    if (! isThreadRunning())
    {
        // The analysis is not running, so this thread may consume: what waited in the buffer
        // is from before the tuner was last switched off.
        fifo.read (fifo.getNumReady());
        detector.reset();
        frequency.store (0.0f);
    }

    on.store (true);

    if (! fifoSamples.empty())
        startThread();
}

void Tuner::setReference (float frequencyOfA4) noexcept
{
    reference.store (juce::jlimit (TunerNote::lowestReference, TunerNote::highestReference, frequencyOfA4));
}

juce::ValueTree Tuner::toState() const
{
    const auto frequencyOfA4 = getReference();
    const auto mutes = getMutesOutput();

    // With the default reference and muting on, no element is written.
    if (frequencyOfA4 == TunerNote::defaultReference && mutes)
        return {};

    return juce::ValueTree (stateType, { { referenceProperty, frequencyOfA4 }, { mutesProperty, mutes } });
}

void Tuner::restore (const juce::ValueTree& choices)
{
    const auto frequencyOfA4 = (double) choices.getProperty (referenceProperty, TunerNote::defaultReference);
    setReference (std::isfinite (frequencyOfA4) ? (float) frequencyOfA4 : TunerNote::defaultReference);

    const auto mutes = choices.getProperty (mutesProperty, true).toString();
    // A missing property reads as true, and any text except "0" or "false" in any case turns
    // muting on.
    setMutesOutput (mutes != "0" && ! mutes.equalsIgnoreCase ("false"));
}

void Tuner::capture (const juce::AudioBuffer<float>& buffer, int numInputChannels) noexcept
{
    if (! on.load() || numInputChannels < 1 || fifoSamples.empty())
        return;

    // When the FIFO is full, the rest of the block is dropped, so the audio thread never waits.
    const auto scope = fifo.write (juce::jmin (buffer.getNumSamples(), fifo.getFreeSpace()));
    const auto copy = [&] (int start, int size, int from) {
        if (size <= 0)
            return;

        auto* destination = fifoSamples.data() + start;
        juce::FloatVectorOperations::copy (destination, buffer.getReadPointer (0, from), size);
        if (numInputChannels > 1)
            juce::FloatVectorOperations::add (destination, buffer.getReadPointer (1, from), size);
    };

    copy (scope.startIndex1, scope.blockSize1, 0);
    copy (scope.startIndex2, scope.blockSize2, scope.blockSize1);
}

TunerNote Tuner::getNote() const noexcept
{
    return TunerNote::fromFrequency (frequency.load(), reference.load());
}

void Tuner::run()
{
    while (! threadShouldExit())
    {
        while (fifo.getNumReady() > 0)
        {
            // The two regions cover the wrap at the end of the buffer.
            const auto scope = fifo.read (juce::jmin (fifo.getNumReady(), detector.getHopSize()));
            detector.push (fifoSamples.data() + scope.startIndex1, scope.blockSize1);
            detector.push (fifoSamples.data() + scope.startIndex2, scope.blockSize2);
        }

        frequency.store (detector.getReading().frequency);
        wait (pollMilliseconds);
    }
}

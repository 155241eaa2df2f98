#pragma once

#include "TestFixtures.h"
#include "plugin/VirtualAmplifierProcessor.h"

#include <cmath>

namespace AmpTest
{
    inline void setParameter (VirtualAmplifierProcessor& processor, const char* id, float value)
    {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    inline float sine (double frequency, double sampleRate, int index, float amplitude = 1.0f)
    {
        return amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * index / sampleRate);
    }

    /** A cabinet-like stereo impulse response: noise dying away with the given time constant. */
    inline juce::AudioBuffer<float> decayingNoise (int numSamples, float decaySamples, juce::int64 seed)
    {
        juce::AudioBuffer<float> ir (2, numSamples);
        juce::Random random (seed);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < numSamples; ++i)
                ir.setSample (c, i, (random.nextFloat() - 0.5f) * std::exp ((float) -i / decaySamples));
        return ir;
    }

    /** A plucked-string-like test note: a few harmonics under a decaying envelope. */
    inline void fillWithNote (juce::AudioBuffer<float>& buffer, double sampleRate, int startSample, float amplitude = 0.3f)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto n = startSample + i;
            const auto t = n / sampleRate;
            const auto envelope = amplitude * (float) std::exp (-3.0 * t);
            const auto value = envelope * (sine (110.0, sampleRate, n) + 0.5f * sine (220.0, sampleRate, n) + 0.25f * sine (330.0, sampleRate, n));

            for (int c = 0; c < buffer.getNumChannels(); ++c)
                buffer.setSample (c, i, value);
        }
    }

    /** The XML text of a saved-state block or file: what follows the 8-byte header, without the
        closing zero byte.
    */
    inline juce::String stateText (const juce::MemoryBlock& block)
    {
        return block.getSize() > 9 ? juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9) : juce::String();
    }

    inline juce::String stateText (const juce::File& file)
    {
        juce::MemoryBlock block;
        file.loadFileAsData (block);
        return stateText (block);
    }

    /** A processor prepared for a device, fed block by block as a host would. */
    struct PreparedAmp
    {
        explicit PreparedAmp (double rate = 48000.0, int block = 512, int channels = 2)
            : sampleRate (rate), blockSize (block)
        {
            if (channels == 1)
            {
                juce::AudioProcessor::BusesLayout mono;
                mono.inputBuses.add (juce::AudioChannelSet::mono());
                mono.outputBuses.add (juce::AudioChannelSet::mono());
                processor.setBusesLayout (mono);
            }

            processor.setRateAndBufferSizeDetails (rate, block);
            processor.prepareToPlay (rate, block);
        }

        void process (juce::AudioBuffer<float>& buffer)
        {
            processor.processBlock (buffer, midi);
        }

        VirtualAmplifierProcessor processor;
        juce::MidiBuffer midi;
        double sampleRate;
        int blockSize;
    };
} // namespace AmpTest

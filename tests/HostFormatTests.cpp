// What the engine answers depends on who runs it: the standalone application and the tools keep
// the answers of the amplifier as designed, the VST3 and LV2 plug-ins give a DAW what it needs.

#include "AmpTestHelpers.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
    // One wrapper type, its label for SCOPED_TRACE, and whether the plug-in behaviour is expected.
    struct WrapperCase
    {
        juce::AudioProcessor::WrapperType wrapper;
        const char* name;
        bool isPlugin;
    };

    const WrapperCase wrapperCases[] = {
        { juce::AudioProcessor::wrapperType_Standalone, "standalone", false },
        { juce::AudioProcessor::wrapperType_Undefined, "tools and tests", false },
        { juce::AudioProcessor::wrapperType_VST3, "VST3", true },
        { juce::AudioProcessor::wrapperType_LV2, "LV2", true },
    };

    std::unique_ptr<VirtualAmplifierProcessor> makeFor (juce::AudioProcessor::WrapperType wrapper)
    {
        // The processor takes the wrapper type set before it is built; resetting it afterwards
        // keeps processors created later as plain tools.
        juce::AudioProcessor::setTypeOfNextNewPlugin (wrapper);
        auto processor = std::make_unique<VirtualAmplifierProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        return processor;
    }

    struct Folder
    {
        Folder() { folder.createDirectory(); }
        ~Folder() { folder.deleteRecursively(); }

        // createTempFile gives a fresh, unused path; the constructor makes it a directory and the
        // destructor deletes it with its contents.
        juce::File folder = juce::File::createTempFile ("kestrun-host-formats");
    };
}

TEST (HostFormats, OnlyThePlugInsReportLatencyTailAndTheResponseFile)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;
    Folder folder;
    // 2400 samples at 48 kHz, which the plug-in cases must report as a tail of 2400 / 48000 = 0.05
    // s.
    const auto ir = AmpTest::writeWav (folder.folder.getChildFile ("cab.wav"), AmpTest::decayingNoise (2400, 300.0f, 5), rate, 32);

    for (const auto& c : wrapperCases)
    {
        SCOPED_TRACE (c.name);
        auto processor = makeFor (c.wrapper);

        // A guitar on a mono track of a stereo bus.
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::mono());
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
        // The assertion stops the case if the processor refuses mono in and stereo out.
        ASSERT_TRUE (processor->setBusesLayout (layout));

        processor->loadImpulseResponse (ir);
        processor->setRateAndBufferSizeDetails (rate, blockSize);
        processor->prepareToPlay (rate, blockSize);

        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        float left = 0.0f, right = 0.0f;
        // rate / 2 is 24000 samples, half a second, played in 94 blocks of 256.
        for (int start = 0; start < (int) rate / 2; start += blockSize)
        {
            buffer.clear();
            // A one-channel view over channel 0 of buffer, so the note reaches only the left input
            // and the right input stays cleared.
            juce::AudioBuffer<float> input (buffer.getArrayOfWritePointers(), 1, blockSize);
            AmpTest::fillWithNote (input, rate, start);
            processor->processBlock (buffer, midi);
            left = juce::jmax (left, buffer.getMagnitude (0, 0, blockSize));
            right = juce::jmax (right, buffer.getMagnitude (1, 0, blockSize));
            if (c.isPlugin)
            {
                // The plug-ins must copy the mono result to both outputs, bit for bit, in every
                // block.
                ASSERT_EQ (std::memcmp (buffer.getReadPointer (0), buffer.getReadPointer (1), sizeof (float) * blockSize), 0);
            }
        }

        EXPECT_GT (left, 0.001f);
        // The standalone and the tools leave the right output silent.
        EXPECT_EQ (right > 0.0f, c.isPlugin) << "the right output of a mono track";

        EXPECT_EQ (processor->getLatencySamples() > 0, c.isPlugin);
        EXPECT_EQ (processor->getTailLengthSeconds(), c.isPlugin ? 2400.0 / rate : 0.0);

        juce::MemoryBlock state;
        processor->getStateInformation (state);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
        ASSERT_NE (xml, nullptr);
        // Only the plug-ins write the loaded response's full path into the saved state.
        EXPECT_EQ (xml->getStringAttribute ("impulseResponse"), c.isPlugin ? ir.getFullPathName() : juce::String());
    }
}

TEST (HostFormats, AStateNamingAResponseLoadsItInThePlugInsOnly)
{
    Folder folder;
    const auto ir = AmpTest::writeWav (folder.folder.getChildFile ("cab.wav"), AmpTest::decayingNoise (4800, 600.0f, 6), 48000.0, 32);

    // A state built by hand: a root naming the response file and a single drive PARAM set to 3.
    juce::XmlElement root ("Parameters");
    root.setAttribute ("impulseResponse", ir.getFullPathName());
    auto* drive = root.createNewChildElement ("PARAM");
    drive->setAttribute ("id", "drive");
    drive->setAttribute ("value", 3.0);
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (root, block);

    for (const auto& c : wrapperCases)
    {
        SCOPED_TRACE (c.name);
        auto processor = makeFor (c.wrapper);
        processor->setStateInformation (block.getData(), (int) block.getSize());

        EXPECT_EQ (processor->parameters.getRawParameterValue ("drive")->load(), 3.0f);
        // The response is 4800 samples at 48 kHz, so a plug-in that loads it reports a tail of 0.1
        // s; the others report 0.
        EXPECT_EQ (processor->getTailLengthSeconds(), c.isPlugin ? 0.1 : 0.0);

        // The path is not kept by those that do not load it, so the standalone never saves one.
        juce::MemoryBlock saved;
        processor->getStateInformation (saved);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->hasAttribute ("impulseResponse"), c.isPlugin);
    }

    // A file that has gone leaves the built-in cabinet, without a word.
    ir.deleteFile();
    auto plugin = makeFor (juce::AudioProcessor::wrapperType_VST3);
    plugin->setStateInformation (block.getData(), (int) block.getSize());
    // A tail of 0 shows that no response was loaded and the built-in cabinet remains.
    EXPECT_EQ (plugin->getTailLengthSeconds(), 0.0);
}

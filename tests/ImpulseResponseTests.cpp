/*
 * Tests how the processor loads cabinet impulse responses from files, measured by pushing a unit
 * impulse through the probe's cabinet stage and reading the first samples. IrFolder writes WAV or
 * arbitrary bytes into a temporary directory. settledResponse keeps measuring until a predicate
 * holds, since the load completes off the test thread. The cases cover paths that are not files,
 * unreadable files, mono versus stereo channel mapping, and a state restore over a loaded
 * response.
 */
#include "AmpTestHelpers.h"
#include "ProcessorStageProbe.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
    using Response = std::vector<std::vector<float>>;

    struct IrFolder
    {
        IrFolder() { folder.createDirectory(); }
        ~IrFolder() { folder.deleteRecursively(); }

        juce::File write (const char* name, const std::vector<std::vector<float>>& channels) const
        {
            juce::AudioBuffer<float> buffer ((int) channels.size(), (int) channels.front().size());
            for (size_t c = 0; c < channels.size(); ++c)
                for (size_t i = 0; i < channels[c].size(); ++i)
                    buffer.setSample ((int) c, (int) i, channels[c][i]);

            // Written at 48 kHz with 32-bit samples, matching the rate PreparedAmp runs at by
            // default.
            return AmpTest::writeWav (folder.getChildFile (name), buffer, 48000.0, 32);
        }

        juce::File writeBytes (const char* name, const juce::String& content) const
        {
            const auto file = folder.getChildFile (name);
            // Lets a test give a .wav name to content that is not audio at all.
            file.replaceWithText (content);
            return file;
        }

        juce::File folder = juce::File::createTempFile ("kestrun-ir");
    };

    // A decaying response whose second sample has the given sign: easy to tell apart after normalising.
    std::vector<float> decay (float ratio)
    {
        // Samples 1, r, r² and so on for 32 entries, for example 1, 0.5, 0.25 for r = 0.5;
        // secondToFirst recovers r whatever gain is applied.
        std::vector<float> samples;
        float value = 1.0f;
        for (int i = 0; i < 32; ++i, value *= ratio)
            samples.push_back (value);
        return samples;
    }

    /** Measures the cabinet stage's response to a unit impulse, on both channels. */
    Response cabinetResponse (ProcessorStageProbe& probe, int length = 8)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        buffer.setSample (0, 0, 1.0f);
        buffer.setSample (1, 0, 1.0f);
        juce::dsp::AudioBlock<float> block (buffer);
        // A 512-sample block whose first sample is 1 on both channels, so the first length outputs
        // are the stage's impulse response.
        probe.cabinet (block);

        Response response (2);
        for (int c = 0; c < 2; ++c)
            response[(size_t) c].assign (buffer.getReadPointer (c), buffer.getReadPointer (c) + length);

        // Let the tail ring out so the next measurement starts from silence.
        for (int i = 0; i < 4; ++i)
        {
            buffer.clear();
            probe.cabinet (block);
        }

        return response;
    }

    // Keeps the cabinet running until the response is the expected one and at least the given
    // wall-clock time has passed, leaving the loader thread and the convolution's cross-fade
    // their time; gives up after ten seconds.
    Response settledResponse (ProcessorStageProbe& probe, const std::function<bool (const Response&)>& isExpected, juce::uint32 minimumMilliseconds = 0)
    {
        const auto start = juce::Time::getMillisecondCounter();
        auto response = cabinetResponse (probe);

        // The loop stops once the response matches and enough time has passed, or after 10000 ms;
        // elapsed is an unsigned difference of the millisecond counter.
        for (auto elapsed = 0u; ! (isExpected (response) && elapsed >= minimumMilliseconds) && elapsed < 10000; elapsed = juce::Time::getMillisecondCounter() - start)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
            response = cabinetResponse (probe);
        }

        // Twenty more measurements, each running five cabinet blocks, give any cross-fade time to
        // finish before the result is returned.
        for (int i = 0; i < 20; ++i)
            response = cabinetResponse (probe);

        return response;
    }

    float secondToFirst (const std::vector<float>& channel) { return channel[1] / channel[0]; }

    bool isUnit (const std::vector<float>& channel)
    {
        // Unit means the first sample is within 1e-3 of 1 and every later sample is within 1e-3 of
        // 0.
        if (std::abs (channel[0] - 1.0f) > 1.0e-3f)
            return false;
        return std::all_of (channel.begin() + 1, channel.end(), [] (float x) { return std::abs (x) < 1.0e-3f; });
    }
}

TEST (ImpulseResponse, AnythingButAnExistingFileChangesNothing)
{
    IrFolder folder;
    // An empty File, a directory, and a path that does not exist.
    const juce::File candidates[] = { {}, folder.folder, folder.folder.getChildFile ("missing.wav") };

    for (const auto& file : candidates)
    {
        SCOPED_TRACE (file.getFullPathName());
        // One amp is asked to load the file and the other is not; matching channel-0 output across
        // 24000 samples shows nothing changed.
        AmpTest::PreparedAmp loaded, untouched;
        ProcessorStageProbe probe { loaded.processor };
        loaded.processor.loadImpulseResponse (file);
        EXPECT_FALSE (probe.irLoaded());

        juce::AudioBuffer<float> a (2, 512), b (2, 512);
        for (int start = 0; start < 24000; start += 512)
        {
            AmpTest::fillWithNote (a, 48000.0, start);
            AmpTest::fillWithNote (b, 48000.0, start);
            loaded.process (a);
            untouched.process (b);
            ASSERT_EQ (std::memcmp (a.getReadPointer (0), b.getReadPointer (0), 512 * sizeof (float)), 0);
        }
    }
}

TEST (ImpulseResponse, AnUnreadableFileStillReplacesTheBuiltInCabinetWithUnity)
{
    IrFolder folder;
    const juce::File candidates[] = { folder.writeBytes ("noise.wav", "this is not audio"), folder.writeBytes ("empty.wav", {}) };

    for (const auto& file : candidates)
    {
        SCOPED_TRACE (file.getFileName());
        AmpTest::PreparedAmp amp;
        ProcessorStageProbe probe { amp.processor };
        // This precondition ensures the built-in cabinet is not already unity, otherwise
        // replacement could not be detected.
        ASSERT_FALSE (isUnit (cabinetResponse (probe)[0]));

        amp.processor.loadImpulseResponse (file);
        // The request is registered even though the file cannot be read.
        EXPECT_TRUE (probe.irLoaded());

        // Nothing tells when the loader has given up on the file, so give it a second.
        const auto response = settledResponse (
            probe, [] (const Response&) { return true; }, 1000);
        for (const auto& channel : response)
            EXPECT_TRUE (isUnit (channel)) << ::testing::PrintToString (channel);
    }
}

TEST (ImpulseResponse, MonoFilesFeedBothChannelsAndStereoFilesOneEach)
{
    IrFolder folder;
    AmpTest::PreparedAmp amp;
    ProcessorStageProbe probe { amp.processor };

    amp.processor.loadImpulseResponse (folder.write ("mono.wav", { decay (0.5f) }));
    // A mono file must give both channels the ratio 0.5; the predicate waits on channel 1 and both
    // channels are then checked.
    auto response = settledResponse (probe, [] (const Response& r) { return std::abs (secondToFirst (r[1]) - 0.5f) < 1.0e-3f; });
    EXPECT_NEAR (secondToFirst (response[0]), 0.5f, 1.0e-3f);
    EXPECT_NEAR (secondToFirst (response[1]), 0.5f, 1.0e-3f);

    amp.processor.loadImpulseResponse (folder.write ("stereo.wav", { decay (0.25f), decay (-0.5f) }));
    // The predicate waits for the right channel's negative ratio, which shows the stereo file has
    // replaced the mono one.
    response = settledResponse (probe, [] (const Response& r) { return std::abs (secondToFirst (r[1]) + 0.5f) < 1.0e-3f; });
    EXPECT_NEAR (secondToFirst (response[0]), 0.25f, 1.0e-3f);
    EXPECT_NEAR (secondToFirst (response[1]), -0.5f, 1.0e-3f);
    EXPECT_TRUE (probe.irLoaded());
}

TEST (ImpulseResponse, ARestoredStateKeepsTheResponse)
{
    IrFolder folder;
    AmpTest::PreparedAmp amp;
    ProcessorStageProbe probe { amp.processor };
    amp.processor.loadImpulseResponse (folder.write ("cab.wav", { decay (-0.5f) }));
    settledResponse (probe, [] (const Response& r) { return std::abs (secondToFirst (r[0]) + 0.5f) < 1.0e-3f; });

    juce::MemoryBlock state;
    // A new processor's state under the undefined wrapper type, which the host-format tests show
    // names no response.
    VirtualAmplifierProcessor().getStateInformation (state);
    amp.processor.setStateInformation (state.getData(), (int) state.getSize());
    // Preparing again after the restore checks that the response survives both steps.
    amp.processor.prepareToPlay (48000.0, 512);

    EXPECT_TRUE (probe.irLoaded());
    // Measured straight away, with no settling loop, since the response must never have been
    // dropped.
    EXPECT_NEAR (secondToFirst (cabinetResponse (probe)[0]), -0.5f, 1.0e-3f);
}

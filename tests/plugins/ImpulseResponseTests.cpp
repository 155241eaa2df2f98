/*
 * Checks how the amplifier takes impulse responses: a path that names no existing file leaves its
 * sound bit for bit as it was, and a file that cannot be read or holds bad audio still replaces
 * the built-in cabinet, with a unit impulse. Good mono and stereo files shape each channel.
 * IrFolder writes fixture files into a temporary folder. cabinetResponse and settledResponse
 * measure the cabinet stage through ProcessorStageProbe by feeding it an impulse, and they poll
 * because a load finishes later, on the loader thread and through a cross-fade. The byte builders
 * (chunk, wave, format, aiff and the rest) assemble RIFF and AIFF files by hand, so that malformed
 * headers and metadata can go straight into ImpulseResponseLoader::read, from a file or from a
 * memory stream.
 */
#include "AmpTestHelpers.h"
#include "ProcessorStageProbe.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <thread>

namespace
{
    using Response = std::vector<std::vector<float>>;

    // Owns a temporary directory for the length of a test: the member initialiser picks the path,
    // the constructor creates the directory, and the destructor deletes it with everything written
    // into it.
    struct IrFolder
    {
        IrFolder() { folder.createDirectory(); }
        ~IrFolder() { folder.deleteRecursively(); }

        // Writes a 48 kHz, 32-bit WAV with one channel per inner vector. The buffer length comes
        // from the first channel, so `channels` must not be empty and every channel is expected to
        // be that long.
        juce::File write (const char* name, const std::vector<std::vector<float>>& channels) const
        {
            juce::AudioBuffer<float> buffer ((int) channels.size(), (int) channels.front().size());
            for (size_t c = 0; c < channels.size(); ++c)
                for (size_t i = 0; i < channels[c].size(); ++i)
                    buffer.setSample ((int) c, (int) i, channels[c][i]);

            return AmpTest::writeWav (folder.getChildFile (name), buffer, 48000.0, 32);
        }

        // Gives a file with an audio-like name but arbitrary text content. The tests use it for
        // files that hold no audio at all, including an empty one.
        juce::File writeBytes (const char* name, const juce::String& content) const
        {
            const auto file = folder.getChildFile (name);
            file.replaceWithText (content);
            return file;
        }

        // createTempFile only yields an unused name in the temp directory. This initialiser runs
        // before the constructor body, which is what turns that name into a directory.
        juce::File folder = juce::File::createTempFile ("kestrun-ir");
    };

    // A decaying response whose second sample has the given sign: easy to tell apart after normalising.
    std::vector<float> decay (float ratio)
    {
        // Sample i is ratio to the power i, for 32 samples: decay (0.5f) gives 1, 0.5, 0.25 and so
        // on, and a negative ratio alternates the signs.
        std::vector<float> samples;
        float value = 1.0f;
        for (int i = 0; i < 32; ++i, value *= ratio)
            samples.push_back (value);
        return samples;
    }

    /** Measures the cabinet stage's response to a unit impulse, on both channels. */
    Response cabinetResponse (ProcessorStageProbe& probe, int length = 8)
    {
        // A 512-sample stereo block with a single 1.0 at sample 0 of each channel, so the first
        // `length` outputs (8 by default) are the start of the cabinet's impulse response on each
        // side.
        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        buffer.setSample (0, 0, 1.0f);
        buffer.setSample (1, 0, 1.0f);
        juce::dsp::AudioBlock<float> block (buffer);
        probe.processCabinet (block);

        // The copy has to happen before the silent blocks below overwrite the buffer.
        Response response (2);
        for (int c = 0; c < 2; ++c)
            response[(size_t) c].assign (buffer.getReadPointer (c), buffer.getReadPointer (c) + length);

        // Let the tail ring out so the next measurement starts from silence.
        for (int i = 0; i < 4; ++i)
        {
            buffer.clear();
            probe.processCabinet (block);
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

        // `elapsed` starts at 0, so the first check tests the measurement taken above. The loop
        // ends once the predicate holds and the minimum time has passed, or after 10000 ms
        // whatever the response. Unsigned subtraction keeps `elapsed` correct even if the
        // millisecond counter wraps.
        for (auto elapsed = 0u; ! (isExpected (response) && elapsed >= minimumMilliseconds) && elapsed < 10000; elapsed = juce::Time::getMillisecondCounter() - start)
        {
            // Sleeping between measurements gives the loader thread time to finish, instead of
            // spinning on the audio path.
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
            response = cabinetResponse (probe);
        }

        // Each measurement runs five blocks (the impulse and four silent ones), so these twenty
        // runs push 100 more blocks through the cabinet after the condition first held. A fade
        // that was still under way then has time to end, and the last measurement is the one
        // returned.
        for (int i = 0; i < 20; ++i)
            response = cabinetResponse (probe);

        return response;
    }

    // Taking a ratio ignores overall gain: an output of 0.2, 0.1 gives 0.5, the same as 1, 0.5.
    // The first sample must not be zero.
    float secondToFirst (const std::vector<float>& channel) { return channel[1] / channel[0]; }

    // True for a unit impulse to within 1e-3: the first sample about 1 and every later sample
    // about 0. The channel must hold at least one sample.
    bool isUnit (const std::vector<float>& channel)
    {
        if (std::abs (channel[0] - 1.0f) > 1.0e-3f)
            return false;
        return std::all_of (channel.begin() + 1, channel.end(), [] (float x) { return std::abs (x) < 1.0e-3f; });
    }
}

TEST (ImpulseResponse, AnythingButAnExistingFileChangesNothing)
{
    IrFolder folder;
    // Three paths that are not existing files: a default File with an empty path, a directory, and
    // a missing file inside it.
    const juce::File candidates[] = { {}, folder.folder, folder.folder.getChildFile ("missing.wav") };

    for (const auto& file : candidates)
    {
        SCOPED_TRACE (file.getFullPathName());
        // Two amps prepared alike. Only `loaded` gets the load call, and the same note then runs
        // through both.
        AmpTest::PreparedAmp loaded, untouched;
        ProcessorStageProbe probe { loaded.processor };
        loaded.processor.loadImpulseResponse (file);
        EXPECT_FALSE (probe.irLoaded());

        juce::AudioBuffer<float> a (2, 512), b (2, 512);
        // 47 blocks of 512 samples, 24064 samples or just over half a second at 48 kHz. memcmp
        // demands bitwise equality of the left channel, and ASSERT stops the case at the first
        // block that differs.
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
        // The built-in cabinet is shown not to be a unit impulse first, so a unit response
        // afterwards proves that the file replaced it.
        ASSERT_FALSE (isUnit (cabinetResponse (probe)[0]));

        // irLoaded is expected to be true straight after the call, even though the file will fail
        // to read.
        amp.processor.loadImpulseResponse (file);
        EXPECT_TRUE (probe.irLoaded());

        // Nothing tells when the loader has given up on the file, so give it a second.
        const auto response = settledResponse (
            probe, [] (const Response&) { return true; }, 1000);
        // After at least a second and the twenty further runs, each channel must be a plain unit
        // impulse.
        for (const auto& channel : response)
            EXPECT_TRUE (isUnit (channel)) << ::testing::PrintToString (channel);
    }
}

TEST (ImpulseResponse, MonoFilesFeedBothChannelsAndStereoFilesOneEach)
{
    IrFolder folder;
    AmpTest::PreparedAmp amp;
    ProcessorStageProbe probe { amp.processor };

    // The wait watches channel 1 because a mono file reaching the right channel is the point being
    // tested. The left channel is then checked for the same 0.5 ratio.
    amp.processor.loadImpulseResponse (folder.write ("mono.wav", { decay (0.5f) }));
    auto response = settledResponse (probe, [] (const Response& r) { return std::abs (secondToFirst (r[1]) - 0.5f) < 1.0e-3f; });
    EXPECT_NEAR (secondToFirst (response[0]), 0.5f, 1.0e-3f);
    EXPECT_NEAR (secondToFirst (response[1]), 0.5f, 1.0e-3f);

    // Different ratios per channel (0.25 left, -0.5 right) show that each channel takes its own
    // data. The wait watches for the right channel's -0.5, which the mono load never produced.
    amp.processor.loadImpulseResponse (folder.write ("stereo.wav", { decay (0.25f), decay (-0.5f) }));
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
    // Loads a response with ratio -0.5 and waits until the cabinet shows it, before any state is
    // restored.
    amp.processor.loadImpulseResponse (folder.write ("cab.wav", { decay (-0.5f) }));
    settledResponse (probe, [] (const Response& r) { return std::abs (secondToFirst (r[0]) + 0.5f) < 1.0e-3f; });

    juce::MemoryBlock state;
    // The state comes from a freshly constructed processor and is restored into `amp`, which is
    // then prepared again. irLoaded and the -0.5 ratio must both survive these calls.
    VirtualAmplifierProcessor().getStateInformation (state);
    amp.processor.setStateInformation (state.getData(), (int) state.getSize());
    amp.processor.prepareToPlay (48000.0, 512);

    EXPECT_TRUE (probe.irLoaded());
    // A single measurement without waiting: the response must still be in place right after
    // restoring and re-preparing.
    EXPECT_NEAR (secondToFirst (cabinetResponse (probe)[0]), -0.5f, 1.0e-3f);
}

namespace
{
    // Builds a RIFF chunk: four-byte id, 32-bit little-endian size, body, and a pad byte when the
    // body length is odd. The size field counts the body without the pad, and `claimedSize` lets
    // the header state any other size.
    juce::MemoryBlock chunk (const char* id, const juce::MemoryBlock& body, juce::int64 claimedSize = -1)
    {
        juce::MemoryOutputStream out;
        out.write (id, 4);
        // Going through uint32 keeps the bit pattern of claimed sizes above the int range:
        // 0xfffffff0 is stored as 4294967280.
        out.writeInt ((int) (juce::uint32) (claimedSize >= 0 ? claimedSize : (juce::int64) body.getSize()));
        out << body;
        if (body.getSize() % 2 != 0)
            out.writeByte (0);
        return out.getMemoryBlock();
    }

    // The RIFF chunk's body is "WAVE" followed by the given chunks, in their given order.
    juce::MemoryBlock wave (std::initializer_list<juce::MemoryBlock> chunks)
    {
        juce::MemoryOutputStream body;
        body.write ("WAVE", 4);
        for (const auto& each : chunks)
            body << each;
        return chunk ("RIFF", body.getMemoryBlock());
    }

    // A format chunk; with a channel mask it takes the extensible form.
    juce::MemoryBlock format (bool isFloat, int channels, int rate, std::optional<juce::uint32> channelMask = {}, int bits = 32)
    {
        // Bytes per frame round each sample up to whole bytes. For example, 2 channels of 32 bits
        // give 8, and 1 channel of 12 or 20 bits gives 2 or 3.
        const auto frameBytes = channels * ((bits + 7) / 8);
        juce::MemoryOutputStream out;
        // The extensible tag is written when a mask is given. Otherwise the tag depends on
        // isFloat.
        out.writeShort ((short) (channelMask.has_value() ? 0xfffe : (isFloat ? 3 : 1)));
        out.writeShort ((short) channels);
        out.writeInt (rate);
        out.writeInt (rate * frameBytes);
        out.writeShort ((short) frameBytes);
        out.writeShort ((short) bits);
        // In the extensible form the sample format moves into the extension, after the size, bit
        // and mask fields.
        if (channelMask.has_value())
        {
            out.writeShort (22);
            out.writeShort (32);
            out.writeInt ((int) *channelMask);
            out.writeShort (isFloat ? 3 : 1);
            const juce::uint8 guidTail[] = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
            out.write (guidTail, sizeof (guidTail));
        }
        return out.getMemoryBlock();
    }

    // Copies the floats' bytes as they lie in memory, four per sample.
    juce::MemoryBlock floats (const std::vector<float>& samples)
    {
        return { samples.data(), samples.size() * sizeof (float) };
    }

    // An AIFF file whose one MARK chunk counts 65535 markers in its two bytes.
    juce::MemoryBlock aiffWithMarkerCountOnly()
    {
        // Only a COMM chunk and a MARK chunk: no sound data.
        juce::MemoryOutputStream out;
        out.write ("FORM", 4);
        // 40 bytes follow the size field: "AIFF" (4), the COMM header and body (8 + 18), and the
        // MARK header and body (8 + 2).
        out.writeIntBigEndian (4 + 8 + 18 + 8 + 2);
        out.write ("AIFF", 4);
        out.write ("COMM", 4);
        out.writeIntBigEndian (18);
        // COMM body: 1 channel, 0 frames, 16 bits, then the ten rate bytes.
        out.writeShortBigEndian (1);
        out.writeIntBigEndian (0);
        out.writeShortBigEndian (16);
        const juce::uint8 rate48k[] = { 0x40, 0x0e, 0xbb, 0x80, 0, 0, 0, 0, 0, 0 };
        out.write (rate48k, sizeof (rate48k));
        out.write ("MARK", 4);
        // The MARK chunk's declared size of 2 holds only the count field, 0xffff. No marker
        // records follow it, so a reader that trusts the count would read past the end of the
        // file.
        out.writeIntBigEndian (2);
        out.writeShortBigEndian ((short) 0xffff);
        return out.getMemoryBlock();
    }

    // Takes the vector by value, so the caller's copy is left as it was.
    std::vector<float> withSampleAt (std::vector<float> samples, size_t index, float value)
    {
        samples[index] = value;
        return samples;
    }
}

TEST (ImpulseResponse, FilesThatLieOrHoldNoFiniteAudioGiveTheUnitResponse)
{
    constexpr auto inf = std::numeric_limits<float>::infinity();
    const auto good = decay (0.5f);

    struct Case
    {
        const char* what;
        juce::MemoryBlock bytes;
        const char* reason;
    };

    // Each case pairs a file's bytes with a fragment that the loader's error message must contain.
    const Case cases[] = {
        { "a NaN sample", wave ({ chunk ("fmt ", format (true, 1, 48000)), chunk ("data", floats (withSampleAt (good, 5, std::nanf ("")))) }), "not finite" },
        { "an infinite sample", wave ({ chunk ("fmt ", format (true, 1, 48000)), chunk ("data", floats (withSampleAt (good, 5, -inf))) }), "not finite" },
        { "only silence", wave ({ chunk ("fmt ", format (true, 1, 48000)), chunk ("data", floats (std::vector<float> (32))) }), "silence" },
        { "a full channel mask and a rate of 3 Hz", wave ({ chunk ("fmt ", format (false, 2, 3, 0xffffffffu)), chunk ("data", floats (good)) }), "sample rate" },
        { "a data chunk claiming 4 GB", wave ({ chunk ("fmt ", format (true, 1, 48000)), chunk ("data", floats (good), 0xfffffff0) }), "'data' chunk claims" },
        { "a bext chunk claiming 2 GB", wave ({ chunk ("fmt ", format (true, 1, 48000)), chunk ("bext", floats (good), 0x7ffffff0), chunk ("data", floats (good)) }), "'bext' chunk claims" },
        { "12-bit samples", wave ({ chunk ("fmt ", format (false, 1, 48000, {}, 12)), chunk ("data", floats (good)) }), "12 bits per sample" },
        { "20-bit samples", wave ({ chunk ("fmt ", format (false, 1, 48000, {}, 20)), chunk ("data", floats (good)) }), "20 bits per sample" },
        { "3000 channels", wave ({ chunk ("fmt ", format (true, 3000, 48000)), chunk ("data", floats (std::vector<float> (6000, 0.5f))) }), "channels" },
        { "no audio at all", juce::MemoryBlock ("this is not audio", 17), "not audio" },
        { "an AIFF marker chunk counting 65535 markers in 2 bytes", aiffWithMarkerCountOnly(), "'MARK' chunk counts" },
    };

    IrFolder folder;
    AmpTest::PreparedAmp amp;
    ProcessorStageProbe probe { amp.processor };

    for (const auto& each : cases)
    {
        SCOPED_TRACE (each.what);
        // Every case rewrites the same path, so the earlier case's bytes never linger.
        const auto file = folder.folder.getChildFile ("bad.wav");
        ASSERT_TRUE (file.replaceWithData (each.bytes.getData(), each.bytes.getSize()));

        ImpulseResponseLoader::Response response;
        // Reading the file directly must fail, for the stated reason, before the processor is
        // tried.
        const auto result = ImpulseResponseLoader::read (file, response);
        EXPECT_TRUE (result.failed());
        EXPECT_TRUE (result.getErrorMessage().contains (each.reason)) << result.getErrorMessage();

        // From a good response to the unit one: the bad file was read, and it was refused.
        amp.processor.loadImpulseResponse (folder.write ("good.wav", { decay (0.5f) }));
        // Waiting first for the good file's 0.5 ratio means the unit response that follows can
        // only come from refusing the bad file, not from an earlier state.
        settledResponse (probe, [] (const Response& r) { return std::abs (secondToFirst (r[0]) - 0.5f) < 1.0e-3f; });
        amp.processor.loadImpulseResponse (file);
        // Both channels must come back as unit impulses.
        const auto after = settledResponse (probe, [] (const Response& r) { return isUnit (r[0]) && isUnit (r[1]); });
        for (const auto& channel : after)
            EXPECT_TRUE (isUnit (channel)) << ::testing::PrintToString (channel);
    }
}

TEST (ImpulseResponse, HugeOrTinySamplesKeepTheirShapeAndLongResponsesAreCut)
{
    IrFolder folder;

    // 1e38 lies near the top of the float range and 1e-30 near the bottom. The ratio must survive,
    // and the first output must stay finite and above 0.01, so the loaded response is rescaled
    // rather than overflowing or vanishing.
    for (const auto scale : { 1.0e38f, 1.0e-30f })
    {
        SCOPED_TRACE (scale);
        auto samples = decay (-0.5f);
        for (auto& sample : samples)
            sample *= scale;

        AmpTest::PreparedAmp amp;
        ProcessorStageProbe probe { amp.processor };
        amp.processor.loadImpulseResponse (folder.write ("scaled.wav", { samples }));
        const auto response = settledResponse (probe, [] (const Response& r) { return std::abs (secondToFirst (r[0]) + 0.5f) < 1.0e-3f; });
        EXPECT_NEAR (secondToFirst (response[0]), -0.5f, 1.0e-3f);
        EXPECT_TRUE (std::isfinite (response[0][0]) && std::abs (response[0][0]) > 0.01f);
    }

    // 12 seconds at 8 kHz is 96000 samples with an impulse at 0. The result must be cut to
    // longestSeconds times 8000 samples.
    juce::AudioBuffer<float> long12Seconds (1, 12 * 8000);
    long12Seconds.clear();
    long12Seconds.setSample (0, 0, 1.0f);
    ImpulseResponseLoader::Response response;
    const auto result = ImpulseResponseLoader::read (AmpTest::writeWav (folder.folder.getChildFile ("long.wav"), long12Seconds, 8000.0), response);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    EXPECT_EQ (response.samples.getNumSamples(), (int) (ImpulseResponseLoader::longestSeconds * 8000.0));
}

namespace
{
    // Writes each value as a single byte, so 0xff becomes the byte 0xff.
    juce::MemoryBlock bytes (std::initializer_list<int> values)
    {
        juce::MemoryOutputStream out;
        for (const auto value : values)
            out.writeByte ((char) value);
        return out.getMemoryBlock();
    }

    // Concatenates the blocks in order.
    juce::MemoryBlock joined (std::initializer_list<juce::MemoryBlock> parts)
    {
        juce::MemoryOutputStream out;
        for (const auto& part : parts)
            out << part;
        return out.getMemoryBlock();
    }

    // The same layout as chunk, but with a big-endian size as AIFF uses, and no way to make the
    // size lie.
    juce::MemoryBlock bigEndianChunk (const char* id, const juce::MemoryBlock& body)
    {
        juce::MemoryOutputStream out;
        out.write (id, 4);
        out.writeIntBigEndian ((int) body.getSize());
        out << body;
        if (body.getSize() % 2 != 0)
            out.writeByte (0);
        return out.getMemoryBlock();
    }

    // A mono 16-bit AIFF at 48 kHz holding `samples`, with `extra` chunks between its header and its sound.
    juce::MemoryBlock aiff (const std::vector<float>& samples, std::initializer_list<juce::MemoryBlock> extra)
    {
        // COMM body: 1 channel, the frame count, 16 bits, then the rate bytes.
        juce::MemoryOutputStream common;
        common.writeShortBigEndian (1);
        common.writeIntBigEndian ((int) samples.size());
        common.writeShortBigEndian (16);
        common << bytes ({ 0x40, 0x0e, 0xbb, 0x80, 0, 0, 0, 0, 0, 0 });

        juce::MemoryOutputStream sound;
        // SSND starts with an offset and a block size, both zero here, before the samples.
        sound.writeIntBigEndian (0);
        sound.writeIntBigEndian (0);
        for (const auto sample : samples)
            sound.writeShortBigEndian ((short) juce::roundToInt (sample * 32767.0f));

        juce::MemoryOutputStream body;
        body.write ("AIFF", 4);
        body << bigEndianChunk ("COMM", common.getMemoryBlock());
        for (const auto& each : extra)
            body << each;
        body << bigEndianChunk ("SSND", sound.getMemoryBlock());
        return bigEndianChunk ("FORM", body.getMemoryBlock());
    }
}

// Text in metadata chunks that is not UTF-8 is common in files from older tools; the audio
// around it is what counts.
TEST (ImpulseResponse, MetadataThatIsNotUtf8OrCutShortLeavesTheAudioAsItIs)
{
    const auto good = decay (0.5f);
    // Seven bytes that do not form valid UTF-8. The odd length also makes every chunk that holds
    // them alone get a pad byte.
    const auto notUtf8 = bytes ({ 'a', 0xff, 0xc3, 0x28, 'z', 0xe2, 0x82 });
    // 602 zeroed bytes whose first 14 are overwritten with text, then 8 bytes appended that end in
    // a lone UTF-8 lead byte: 610 bytes in all.
    juce::MemoryBlock broadcast (602, true);
    broadcast.copyFrom ("\xff\xfe description", 0, 14);
    broadcast.append ("coding \xc3", 8);

    // A LIST chunk of type "adtl" holding one sub-chunk. Its body is `skip` zero bytes ahead of
    // the non-UTF-8 text.
    const auto adtl = [&] (const char* id, int skip) {
        juce::MemoryOutputStream body;
        body.write ("adtl", 4);
        body << chunk (id, joined ({ juce::MemoryBlock ((size_t) skip, true), notUtf8 }));
        return chunk ("LIST", body.getMemoryBlock());
    };

    // One marker named in a Pascal string, one comment, and tags that end one byte into the next.
    const auto markers = joined ({ bytes ({ 0, 1, 0, 1, 0, 0, 0, 0, 7 }), notUtf8 });
    // A comment count of one, zeroed fields, a text length of 7, then the seven bytes and a zero
    // that brings the body to an even 18.
    const auto comments = joined ({ bytes ({ 0, 1, 0, 0, 0, 0, 0, 0, 0, 7 }), notUtf8, bytes ({ 0 }) });
    // 4 + 3 + 47 + 1 = 55 bytes, an odd length, so bigEndianChunk pads it.
    const auto tags = joined ({ bytes ({ 0, 0, 0, 0 }), juce::MemoryBlock ("Abc", 3), juce::MemoryBlock (47, true), juce::MemoryBlock ("A", 1) });

    struct Case
    {
        const char* what;
        juce::MemoryBlock file, plain;
    };

    const auto plainWave = wave ({ chunk ("fmt ", format (true, 1, 48000)), chunk ("data", floats (good)) });
    const auto withWaveChunk = [&] (const juce::MemoryBlock& extra) {
        return wave ({ chunk ("fmt ", format (true, 1, 48000)), extra, chunk ("data", floats (good)) });
    };

    // Each file carries one extra metadata chunk. Its plain twin leaves that chunk out, and both
    // must decode to the same audio.
    const Case cases[] = {
        { "a broadcast chunk", withWaveChunk (chunk ("bext", broadcast)), plainWave },
        { "an axml chunk", withWaveChunk (chunk ("axml", notUtf8)), plainWave },
        { "an iXML chunk", withWaveChunk (chunk ("iXML", notUtf8)), plainWave },
        { "a cue label", withWaveChunk (adtl ("labl", 4)), plainWave },
        { "a cue note", withWaveChunk (adtl ("note", 4)), plainWave },
        { "a cue region's text", withWaveChunk (adtl ("ltxt", 20)), plainWave },
        { "a loop chunk", withWaveChunk (chunk ("Trkn", notUtf8)), plainWave },
        { "an empty list before the sound", withWaveChunk (chunk ("LIST", {})), plainWave },
        { "an AIFF marker", aiff (good, { bigEndianChunk ("MARK", markers) }), aiff (good, {}) },
        { "an AIFF comment", aiff (good, { bigEndianChunk ("COMT", comments) }), aiff (good, {}) },
        { "AIFF tags cut short", aiff (good, { bigEndianChunk ("cate", tags) }), aiff (good, {}) },
    };

    for (const auto& each : cases)
    {
        SCOPED_TRACE (each.what);
        ImpulseResponseLoader::Response expected, response;
        // With false, the stream reads the block in place without copying it, so the block must
        // outlive the read; `cases` does.
        ASSERT_TRUE (ImpulseResponseLoader::read (std::make_unique<juce::MemoryInputStream> (each.plain, false), expected).wasOk());
        const auto result = ImpulseResponseLoader::read (std::make_unique<juce::MemoryInputStream> (each.file, false), response);
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

        // Exactly the 32 samples at 48 kHz, each equal to the plain twin's decoding. Comparing
        // with the twin rather than with `good` lets the AIFF cases through their 16-bit rounding.
        ASSERT_EQ (response.samples.getNumSamples(), (int) good.size());
        EXPECT_EQ (response.sampleRate, 48000.0);
        for (int i = 0; i < response.samples.getNumSamples(); ++i)
            EXPECT_EQ (response.samples.getSample (0, i), expected.samples.getSample (0, i)) << i;
    }
}

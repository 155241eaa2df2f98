/*
 * Tests the kestrun-render command-line tool end to end: each test writes input files into the
 * harness's temporary folder, runs the tool as a child process, and reads back its WAV output and
 * its combined console text. The fixture's render helper checks every successful run for exit
 * code, a one-line summary and an output shaped like the input. Tests then compare buffers, mostly
 * bit for bit through identical, against renders with equivalent options, an in-process
 * VirtualAmplifierProcessor, or measures such as brightness and cross-correlation. Failure tests
 * check the exit status, one error line and an unchanged folder; others send signals, cap file
 * sizes or read tuner lines.
 */
#include "RenderToolHarness.h"
#include "engine/ParameterTable.h"
#include "plugin/VirtualAmplifierProcessor.h"
#include "tests/TestFixtures.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <signal.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace
{
    // Each test gets its own fixture and so a fresh harness folder, so files written by one test,
    // including presets under data/, never reach another.
    class RenderTool : public ::testing::Test
    {
    protected:
        // Files written through the harness under data/Kestrun/Presets and data/Kestrun/Cabinets
        // are the ones the tool finds when tests name a preset or list presets.
        RenderToolHarness harness;

        // Renders a file and returns what came out, after checking the run succeeded with a
        // one-line summary and kept the input's rate, channels and length in 32-bit float.
        juce::AudioBuffer<float> render (const juce::File& input, const juce::StringArray& options, const juce::String& outputName = "out.wav")
        {
            // Passing a distinct outputName keeps two renders in one comparison apart; names such
            // as "expected.wav" are overwritten by each case but read back at once.
            const auto output = harness.file (outputName);
            // Options come first and the two positional paths last, INPUT then OUTPUT, as every
            // successful run here is built.
            auto arguments = options;
            arguments.add (input.getFullPathName());
            arguments.add (output.getFullPathName());

            const auto run = RenderToolHarness::run (arguments);
            EXPECT_EQ (run.exitCode, 0) << run.output;
            // A single line is checked by trimming and finding no newline left; the summary must
            // mention dBFS.
            EXPECT_TRUE (run.output.contains ("dBFS") && run.output.trim().indexOfChar ('\n') < 0) << run.output;

            // The input is read back from disk rather than taken from a caller's buffer, so the
            // comparison sees the file's own rate, channels and length.
            const auto in = RenderToolHarness::readWav (input);
            auto out = RenderToolHarness::readWav (output);
            EXPECT_EQ (out.sampleRate, in.sampleRate);
            EXPECT_EQ (out.samples.getNumChannels(), in.samples.getNumChannels());
            EXPECT_EQ (out.samples.getNumSamples(), in.samples.getNumSamples());
            // Whatever bit depth the input had, the output must be 32-bit float.
            EXPECT_TRUE (out.isFloat && out.bitsPerSample == 32);
            // Moving the buffer out of the local struct hands its storage to the caller without a
            // copy.
            return std::move (out.samples);
        }

        // A copy of a WAV file whose data chunk is renamed and claims the given size.
        juce::File writeDamaged (const juce::String& name, const juce::File& source, const char* chunkId, juce::uint32 claimedSize)
        {
            juce::MemoryBlock bytes;
            source.loadFileAsData (bytes);
            const auto* begin = static_cast<const char*> (bytes.getData());
            // Byte offset of the first "data" bytes anywhere in the file; the damage is applied
            // there, so the source must hold those bytes before any other chunk whose payload
            // happens to contain them.
            const auto data = (size_t) (std::search (begin, begin + bytes.getSize(), "data", "data" + 4) - begin);
            // The four-byte chunk ID is overwritten first, then the following four bytes, the
            // chunk size, are replaced.
            bytes.copyFrom (chunkId, data, 4);
            // WAV sizes are little-endian, so on a big-endian host the value is swapped before
            // copying; for example 0xf0000000 becomes the 4026531840 bytes the tool's error
            // reports.
            const auto size = juce::ByteOrder::swapIfBigEndian (claimedSize);
            bytes.copyFrom (&size, data + 4, 4);
            const auto target = harness.file (name);
            target.replaceWithData (bytes.getData(), bytes.getSize());
            return target;
        }

        // Makes a file the way a processor saves its state: the XML text is parsed and framed with
        // copyXmlToBinary, so the text must be well-formed.
        juce::File writeStateFile (const juce::String& name, const juce::String& xmlText)
        {
            const auto xml = juce::parseXML (xmlText);
            juce::MemoryBlock block;
            juce::AudioProcessor::copyXmlToBinary (*xml, block);
            const auto target = harness.file (name);
            // Creates the parent folder first so nested preset paths such as
            // data/Kestrun/Presets/Live/... can be written.
            target.getParentDirectory().createDirectory();
            target.replaceWithData (block.getData(), block.getSize());
            return target;
        }
    };

    // Bit-exact comparison: a shape mismatch fails, then each channel's raw bytes are compared, so
    // -0.0f against 0.0f, or two different NaN patterns, count as different.
    bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
            return false;

        for (int c = 0; c < a.getNumChannels(); ++c)
            if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
                return false;

        return true;
    }

    // Energy of the first difference over the energy: larger for brighter signals.
    double brightness (const juce::AudioBuffer<float>& audio)
    {
        // Uses channel 0 only and starts at i = 1, so the first sample is left out of both sums;
        // an alternating +1, -1 signal gives 4 per step against 1 for a ratio of 4, a constant
        // signal gives 0.
        double difference = 0.0, total = 0.0;
        const auto* x = audio.getReadPointer (0);

        for (int i = 1; i < audio.getNumSamples(); ++i)
        {
            difference += juce::square ((double) x[i] - x[i - 1]);
            total += juce::square ((double) x[i]);
        }

        return difference / total;
    }
}

TEST_F (RenderTool, PowerOffPassesTheInputThroughBitExact)
{
    // A fixed seed makes the noise the same on every run.
    juce::Random random (42);

    // The same folder file is overwritten for each channel count, and both mono and stereo must
    // pass through untouched.
    for (const auto channels : { 1, 2 })
    {
        // 10007 samples in blocks of 100 is 100 full blocks and a last block of 7, so the short
        // final block is covered too.
        juce::AudioBuffer<float> noise (channels, 10007);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < noise.getNumSamples(); ++i)
                noise.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);

        const auto input = harness.writeWav ("noise.wav", noise, 44100.0);
        // With power=0 the engine must hand back each float bit for bit, even for full-scale
        // noise.
        EXPECT_TRUE (identical (render (input, { "--set", "power=0", "--block", "100" }), noise)) << channels << " channels";
    }
}

TEST_F (RenderTool, GuitarComesOutAudibleAndFiniteInMonoAndStereo)
{
    const auto guitar = RenderToolHarness::pluckedNotes (1.5);
    // A stereo input with the guitar on the left and an exactly silent right channel.
    juce::AudioBuffer<float> leftOnly (2, guitar.getNumSamples());
    leftOnly.clear();
    leftOnly.copyFrom (0, 0, guitar, 0, 0, guitar.getNumSamples());

    const auto mono = render (harness.writeWav ("mono.wav", guitar), {}, "mono-out.wav");
    const auto stereo = render (harness.writeWav ("stereo.wav", leftOnly), {}, "stereo-out.wav");

    // Both channels are scanned to the mono length, which render already checked equals the stereo
    // length.
    for (const auto* channel : { mono.getReadPointer (0), stereo.getReadPointer (0) })
        EXPECT_TRUE (std::all_of (channel, channel + mono.getNumSamples(), [] (float x) { return std::isfinite (x); }));

    // Guards against a silent output passing the finiteness and matching checks trivially.
    EXPECT_GT (mono.getMagnitude (0, 0, mono.getNumSamples()), 0.01f);
    // Silence on the right input must come out as exact zeros, with nothing leaking across from
    // the left.
    EXPECT_EQ (stereo.getMagnitude (1, 0, stereo.getNumSamples()), 0.0f);

    // One channel through the mono layout sounds as the same channel through the stereo one.
    for (int i = 0; i < mono.getNumSamples(); ++i)
        ASSERT_NEAR (mono.getSample (0, i), stereo.getSample (0, i), 1.0e-6f) << "at sample " << i;
}

// The tool reads and writes many blocks at a time; what it writes must still be what the
// engine makes of the file block by block, whatever the block size, length and format.
TEST_F (RenderTool, WritesWhatTheEngineMakesOfTheFileBlockByBlock)
{
    // Starts the framework for the lifetime of this test, for the processor built in-process
    // below.
    const juce::ScopedJuceInitialiser_GUI framework;

    struct Case
    {
        // Each case picks the channel count, the input's bit depth and the --block value, which
        // the in-process run uses as its block size too.
        int channels, bits, blockSize;
        double seconds;
    };

    // Longer than the tool's chunks of reading and writing, with blocks that divide them or
    // not, ending in a short block; and a file shorter than one chunk.
    const Case cases[] = {
        { 2, 24, 512, 3.1 },
        { 1, 16, 3000, 2.7 },
        { 2, 32, 8192, 1.5 },
        { 2, 24, 100, 0.2 },
    };

    // SCOPED_TRACE attaches the label to every failure raised inside the loop body.
    for (const auto& testCase : cases)
    {
        const auto label = juce::String (testCase.channels) + " channels, " + juce::String (testCase.bits) + " bits, blocks of " + juce::String (testCase.blockSize);
        SCOPED_TRACE (label);

        const auto notes = RenderToolHarness::pluckedNotes (testCase.seconds);
        // 17 samples beyond the notes leave room for channel 1's 3-sample offset and end the file
        // in silence.
        juce::AudioBuffer<float> guitar (testCase.channels, notes.getNumSamples() + 17);
        guitar.clear();
        for (int c = 0; c < testCase.channels; ++c)
            guitar.addFrom (c, 3 * c, notes, 0, 0, notes.getNumSamples(), 1.0f - 0.3f * (float) c);

        // The expected side below reads this same file back, so both sides start from identical
        // quantised samples at 16, 24 or 32 bits.
        const auto input = harness.writeWav ("guitar.wav", guitar, 48000.0, testCase.bits);
        const auto rendered = render (input, { "--block", juce::String (testCase.blockSize) });

        // The same file through the engine in this process, one block after another.
        auto expected = RenderToolHarness::readWav (input).samples;
        VirtualAmplifierProcessor processor;
        // Non-realtime mode and the layout, rate and block size are set to what the tool is asked
        // for, so any difference left comes from how the tool chunks its I/O.
        processor.setNonRealtime (true);
        const auto channelSet = testCase.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (channelSet);
        layout.outputBuses.add (channelSet);
        // Mono files get a mono-in, mono-out layout and stereo files stereo, matching the channel
        // count of the file.
        ASSERT_TRUE (processor.setBusesLayout (layout));
        processor.setRateAndBufferSizeDetails (48000.0, testCase.blockSize);
        processor.prepareToPlay (48000.0, testCase.blockSize);
        // An empty MIDI buffer; processBlock needs one, and nothing here sends events.
        juce::MidiBuffer midi;

        // Walks the whole file in blockSize steps; the last block is whatever remains, which jmin
        // caps.
        for (int start = 0; start < expected.getNumSamples(); start += testCase.blockSize)
        {
            // This buffer refers to expected's own channel memory from offset start without
            // copying, so processing in place turns expected into the engine's output.
            juce::AudioBuffer<float> block (expected.getArrayOfWritePointers(), testCase.channels, start, juce::jmin (testCase.blockSize, expected.getNumSamples() - start));
            processor.processBlock (block, midi);
        }

        // Requires sound in the expected output so that identical cannot pass on two silent
        // buffers.
        EXPECT_GT (expected.getMagnitude (0, 0, expected.getNumSamples()), 0.01f);
        EXPECT_TRUE (identical (rendered, expected));
    }
}

TEST_F (RenderTool, StateFileAppliesFirstAndSetOptionsAfterIt)
{
    const auto input = harness.writeWav ("guitar.wav", RenderToolHarness::pluckedNotes (0.5));
    // The state turns power off as well as setting drive and master, so the state alone must give
    // the input back unchanged.
    const auto state = writeStateFile ("amp.state",
                                       "<Parameters><PARAM id=\"power\" value=\"0\"/><PARAM id=\"drive\" value=\"2\"/>"
                                       "<PARAM id=\"master\" value=\"-30\"/></Parameters>");
    const auto path = state.getFullPathName();
    // A state whose root carries an oversampling attribute besides a drive value.
    const auto lowLatency = writeStateFile ("low-latency.state", "<Parameters oversampling=\"low-latency\"><PARAM id=\"drive\" value=\"2\"/></Parameters>").getFullPathName();

    struct Case
    {
        juce::StringArray options, equivalent;
    };

    // Each case must render bit for bit like its equivalent. The first two show --set power=1 wins
    // over the state whichever order they are given in. In the third, drive=7.004 renders like
    // drive=7. The last two show a state's oversampling attribute applies, but an explicit
    // --oversampling wins even when it comes before --state.
    const Case cases[] = {
        { { "--state", path, "--set", "power=1" }, { "--set", "drive=2", "--set", "master=-30" } },
        { { "--set", "power=1", "--state", path }, { "--set", "drive=2", "--set", "master=-30" } },
        { { "--state", path, "--set", "power=1", "--set", "drive=7.004" }, { "--set", "master=-30", "--set", "drive=7" } },
        { { "--state", lowLatency }, { "--set", "drive=2", "--oversampling", "low-latency" } },
        { { "--oversampling", "linear", "--state", lowLatency }, { "--set", "drive=2" } },
    };

    // Power is off in the state, so the rendered output must equal the input file's samples
    // exactly.
    EXPECT_TRUE (identical (render (input, { "--state", path }), RenderToolHarness::readWav (input).samples));

    // Both sides of a case write fixed names, out.wav and expected.wav, which the next case
    // overwrites.
    for (const auto& testCase : cases)
        EXPECT_TRUE (identical (render (input, testCase.options), render (input, testCase.equivalent, "expected.wav")))
            << testCase.options.joinIntoString (" ");
}

TEST_F (RenderTool, LowLatencyOversamplingSoundsTheSame56SamplesEarlier)
{
    // The linear-phase half-bands delay by 59.5 samples, the polyphase allpass ones by 3.4 near
    // 1 kHz, as their designs give; the output lines up best about 56 samples apart.
    const auto input = harness.writeWav ("guitar.wav", RenderToolHarness::pluckedNotes (0.5));
    // Drive is raised on both renders so the two oversampling choices get nonlinear work to do.
    const auto linear = render (input, { "--set", "drive=3" }, "linear.wav");
    const auto lowLatency = render (input, { "--set", "drive=3", "--oversampling", "low-latency" }, "low-latency.wav");

    // Cross-correlates low-latency channel 0 against linear shifted later by 0 to 100 samples;
    // bestCorrelation starts at 0, so only a positive correlation ever sets a lag.
    auto bestLag = -1;
    auto bestCorrelation = 0.0, energy = 0.0;
    for (int lag = 0; lag <= 100; ++lag)
    {
        auto correlation = 0.0;
        // The sum stops where the shifted index would pass the end, so larger lags sum fewer
        // samples.
        for (int i = 0; i + lag < linear.getNumSamples(); ++i)
            correlation += (double) lowLatency.getSample (0, i) * linear.getSample (0, i + lag);

        if (correlation > bestCorrelation)
            std::tie (bestLag, bestCorrelation) = std::make_tuple (lag, correlation);
    }

    // The linear render's own energy is the scale for the match: a perfect copy shifted by the lag
    // would come close to it.
    for (int i = 0; i < linear.getNumSamples(); ++i)
        energy += juce::square ((double) linear.getSample (0, i));

    // 59.5 − 3.4 ≈ 56.1, so the best lag must land within one sample of 56.
    EXPECT_GE (bestLag, 55);
    EXPECT_LE (bestLag, 57);
    EXPECT_GT (bestCorrelation, 0.95 * energy) << "the two choices should sound alike";
}

TEST_F (RenderTool, PresetsStartTheRenderAsStateFilesDo)
{
    const auto input = harness.writeWav ("guitar.wav", RenderToolHarness::pluckedNotes (0.5));
    // A user preset in a bank folder named Live under the harness's preset folder.
    const auto preset = writeStateFile ("data/Kestrun/Presets/Live/mine.kestrunpreset",
                                        "<Parameters name=\"Mine\"><PARAM id=\"drive\" value=\"2.5\"/><PARAM id=\"bass\" value=\"12\"/>"
                                        "<PARAM id=\"master\" value=\"-30\"/></Parameters>");
    const auto path = preset.getFullPathName();
    // A file with the preset extension that holds plain text, not a framed state.
    harness.file ("data/Kestrun/Presets/broken.kestrunpreset").replaceWithText ("not a preset");
    // Escaped on disk, as another writer may have done, but bare quotes once the framework
    // writes it again.
    const auto quoted = harness.file ("quoted.kestrunpreset").getFullPathName();
    {
        // Written by hand rather than through writeStateFile so that the &apos; escapes stay on
        // disk as they are, not reserialised.
        const juce::String text = "<Parameters name=\"Quoted\" note=\"Gain 10=&apos;max&apos;\"><PARAM id=\"drive\" value=\"2.5\"/></Parameters>";
        juce::MemoryOutputStream block;
        block.writeInt (0x21324356);
        // The length word counts the text's UTF-8 bytes plus the terminating zero written after
        // it.
        block.writeInt ((int) text.getNumBytesAsUTF8() + 1);
        block << text;
        block.writeByte (0);
        ASSERT_TRUE (juce::File (quoted).replaceWithData (block.getData(), block.getDataSize()));
    }

    const auto fromState = render (input, { "--state", path }, "state.wav");
    // The state must change the sound, or every equivalence below would hold trivially.
    EXPECT_FALSE (identical (fromState, render (input, {}, "default.wav")));

    struct Case
    {
        juce::StringArray options, equivalent;
    };

    // --preset accepts a path or a name, the name matched in either case as "Mine" and "mine"
    // show; --set wins over the preset in either order; a factory name resolves; and an escaped
    // preset must load like the same file given as a state.
    const Case cases[] = {
        { { "--preset", path }, { "--state", path } },
        { { "--preset", "Mine" }, { "--state", path } },
        { { "--preset", path, "--set", "drive=7" }, { "--state", path, "--set", "drive=7" } },
        { { "--set", "drive=7", "--preset", "mine" }, { "--state", path, "--set", "drive=7" } },
        { { "--preset", "Factory Default", "--set", "clean=1" }, { "--set", "clean=1" } },
        { { "--preset", quoted }, { "--state", quoted } },
    };

    for (const auto& testCase : cases)
        EXPECT_TRUE (identical (render (input, testCase.options), render (input, testCase.equivalent, "expected.wav")))
            << testCase.options.joinIntoString (" ");

    // A preset saved with a cabinet plays it, found beside the preset's folder; --ir chooses
    // another, and a cabinet that is gone is named.
    juce::AudioBuffer<float> dark (1, 64), bright (1, 64);
    // dark is 64 equal taps of 0.05, an averaging low-pass; bright is a unit impulse that leaves
    // the sound unchanged.
    for (int i = 0; i < 64; ++i)
    {
        dark.setSample (0, i, 0.05f);
        bright.setSample (0, i, i == 0 ? 1.0f : 0.0f);
    }
    ASSERT_TRUE (harness.file ("data/Kestrun/Cabinets").createDirectory());
    // The cabinet sits in data/Kestrun/Cabinets, which the preset's relative path
    // ../../Cabinets/dark.wav reaches from its own folder data/Kestrun/Presets/Live.
    const auto darkFile = harness.writeWav ("data/Kestrun/Cabinets/dark.wav", dark).getFullPathName();
    const auto brightFile = harness.writeWav ("bright.wav", bright).getFullPathName();
    const auto withCabinet = writeStateFile ("data/Kestrun/Presets/Live/cab.kestrunpreset",
                                             "<Parameters name=\"Cab\" impulseResponse=\"../../Cabinets/dark.wav\"><PARAM id=\"drive\" value=\"2.5\"/></Parameters>")
                                 .getFullPathName();
    const auto plain = writeStateFile ("plain.state", "<Parameters><PARAM id=\"drive\" value=\"2.5\"/></Parameters>").getFullPathName();

    // Naming the preset loads its cabinet, matching the plain state rendered with the same IR
    // through --ir.
    EXPECT_TRUE (identical (render (input, { "--preset", "Cab" }), render (input, { "--state", plain, "--ir", darkFile }, "expected.wav")));
    // An explicit --ir replaces the preset's cabinet.
    EXPECT_TRUE (identical (render (input, { "--preset", withCabinet, "--ir", brightFile }), render (input, { "--state", plain, "--ir", brightFile }, "expected.wav")));
    // Without a cabinet the result differs, so the IR is really in play in the two checks above.
    EXPECT_FALSE (identical (render (input, { "--preset", "Cab" }), render (input, { "--state", plain }, "expected.wav")));

    // With the named cabinet deleted, the run must fail, name the missing file and create no
    // output.
    ASSERT_TRUE (juce::File (darkFile).deleteFile());
    const auto gone = RenderToolHarness::run ({ "--preset", "Cab", input.getFullPathName(), harness.file ("gone.wav").getFullPathName() });
    EXPECT_NE (gone.exitCode, 0);
    EXPECT_TRUE (gone.output.contains ("dark.wav' (named by the preset) does not exist")) << gone.output;
    EXPECT_FALSE (harness.file ("gone.wav").exists());

    // The factory presets, then the user's by bank; the broken file is left out.
    const auto run = RenderToolHarness::run ({ "--list-presets" });
    // Output is a heading row, then the factory presets, then the user's presets by bank; Live
    // sorts Cab before Mine and sits last.
    EXPECT_EQ (run.exitCode, 0);
    const auto lines = juce::StringArray::fromLines (run.output.trim());
    // At least 14 lines are required before fixed indices are read below.
    ASSERT_GE (lines.size(), 14) << run.output;
    EXPECT_TRUE (lines[0].startsWith ("Bank") && lines[0].contains ("Name") && lines[0].contains ("Description"));
    EXPECT_TRUE (lines[1].startsWith ("Factory  Factory Default")) << lines[1];
    EXPECT_EQ (lines[lines.size() - 1].trim(), "Live     Mine");
    EXPECT_EQ (lines[lines.size() - 2].trim(), "Live     Cab");
    // The text file under Presets that is not a state must not be listed at all.
    EXPECT_FALSE (run.output.contains ("broken"));

    // A damaged preset is named as damaged, and why.
    const auto broken = RenderToolHarness::run ({ "--preset", "broken", input.getFullPathName(), harness.file ("broken.wav").getFullPathName() });
    // A damaged preset gives exit code 1 exactly, and the message carries the preset's full path
    // and the reason.
    EXPECT_EQ (broken.exitCode, 1);
    EXPECT_TRUE (broken.output.contains ("the preset 'broken' is damaged: preset file '" + harness.file ("data/Kestrun/Presets/broken.kestrunpreset").getFullPathName() + "' is not a saved Kestrun state"))
        << broken.output;
}

TEST_F (RenderTool, ListsPresetNamesWholeWithControlCharactersEscaped)
{
    // The name holds a line feed, a carriage return and an ESC colour sequence, which must not
    // reach the terminal raw.
    writeStateFile ("data/Kestrun/Presets/a.kestrunpreset", "<Parameters name=\"Two&#10;Lines&#13;&#27;[31mRed\"/>");
    // A 64-character name must appear whole, not cut to fit a column.
    writeStateFile ("data/Kestrun/Presets/b.kestrunpreset", "<Parameters name=\"" + juce::String::repeatedString ("x", 64) + "\"/>");

    // Named by another program in Latin-1, and without a name inside: it goes by its file name.
    const auto unnamed = writeStateFile ("data/Kestrun/Presets/c.kestrunpreset", "<Parameters/>");
    // Renamed to a path holding the raw bytes 0xe9 and 0xff, which are not valid UTF-8; since the
    // file has no name inside, the listing falls back to this file name.
    const auto latin1 = unnamed.getParentDirectory().getFullPathName().toStdString() + "/Caf\xe9 Lead \xff end.kestrunpreset";
    ASSERT_EQ (std::rename (unnamed.getFullPathName().toRawUTF8(), latin1.c_str()), 0);

    const auto run = RenderToolHarness::run ({ "--list-presets" });
    EXPECT_EQ (run.exitCode, 0);
    const auto lines = juce::StringArray::fromLines (run.output.trim());
    // One heading, 14 factory presets and the 3 user presets written above.
    ASSERT_EQ (lines.size(), 1 + 14 + 3) << run.output;
    // Bytes that are not valid UTF-8 are shown as %XX and control characters as \xNN, with every
    // other character kept.
    EXPECT_EQ (lines[15].trim(), "User     Caf%E9 Lead %FF end");
    EXPECT_EQ (lines[16].trim(), "User     Two\\x0aLines\\x0d\\x1b[31mRed");
    EXPECT_EQ (lines[17].trim(), "User     " + juce::String::repeatedString ("x", 64));
    // No raw ESC byte may be left anywhere in the output.
    EXPECT_FALSE (run.output.containsChar (0x1b));
}

TEST_F (RenderTool, ImpulseResponseShapesTheSoundFromTheFirstSample)
{
    const auto input = harness.writeWav ("guitar.wav", RenderToolHarness::pluckedNotes (1.0));

    // lowPass decays as 0.995^i over 1024 taps (about 0.006 at the last), a smooth low-pass;
    // highPass, taps of +1 then −1, is a first difference.
    juce::AudioBuffer<float> lowPass (1, 1024), highPass (1, 2);

    for (int i = 0; i < lowPass.getNumSamples(); ++i)
        lowPass.setSample (0, i, std::pow (0.995f, (float) i));

    highPass.setSample (0, 0, 1.0f);
    highPass.setSample (0, 1, -1.0f);

    // brightness is taken of each render's channel 0; the built-in cabinet is the reference for
    // both replacements.
    const auto builtIn = brightness (render (input, {}));
    const auto dark = brightness (render (input, { "--ir", harness.writeWav ("dark.wav", lowPass).getFullPathName() }));
    const auto bright = brightness (render (input, { "--ir", harness.writeWav ("bright.wav", highPass).getFullPathName() }));
    // A factor-of-two margin on each side: the dark IR must more than halve brightness and the
    // bright one more than double it.
    EXPECT_LT (dark * 2.0, builtIn);
    EXPECT_GT (bright, builtIn * 2.0);

    // The signal path after the cabinet is linear, so a response of -1 must mirror one of +1 at
    // every sample; a response that arrives late would leave the first blocks unmirrored.
    juce::AudioBuffer<float> unit (1, 1);
    // A one-tap response of +1, then the same file name with −1, are rendered to different outputs
    // so the first survives.
    unit.setSample (0, 0, 1.0f);
    const auto plus = render (input, { "--ir", harness.writeWav ("plus.wav", unit).getFullPathName() });
    unit.setSample (0, 0, -1.0f);
    const auto minus = render (input, { "--ir", harness.writeWav ("minus.wav", unit).getFullPathName() }, "minus-out.wav");

    // The first 64 samples must hold sound, so the mirror check covers the start of the file
    // rather than silence.
    EXPECT_GT (plus.getMagnitude (0, 0, 64), 0.0f);

    // Exact equality, not tolerance: negating a float is exact, so any difference means the two
    // runs did not treat every sample the same way.
    for (int i = 0; i < plus.getNumSamples(); ++i)
        ASSERT_EQ (plus.getSample (0, i), -minus.getSample (0, i)) << "at sample " << i;
}

TEST_F (RenderTool, ListsTheParametersWithRangesAndDefaults)
{
    const auto run = RenderToolHarness::run ({ "--list-params" });
    EXPECT_EQ (run.exitCode, 0);

    // A heading, then one line for each parameter.
    const auto lines = juce::StringArray::fromLines (run.output.trim());
    // One heading line plus one line for each row of ParameterTable, in that order.
    ASSERT_EQ (lines.size(), (int) ParameterTable::rows.size() + 1) << run.output;
    // Spaces are stripped so column padding does not matter: id, name, range and default run
    // together, here master with −48 to 0 and a default of −4.8.
    EXPECT_EQ (lines[7].removeCharacters (" "), "masterMasterVolume-48to0-4.8");
    EXPECT_EQ (lines[9].removeCharacters (" "), "powerPower0to1(off/on)1");
}

TEST_F (RenderTool, RejectsBadRequestsWithOneLineAndLeavesOutputAlone)
{
    const auto input = harness.writeWav ("in.wav", RenderToolHarness::pluckedNotes (0.2));
    // A three-channel file, which the tool must refuse.
    juce::AudioBuffer<float> threeChannels (3, 100);
    threeChannels.clear();
    harness.writeWav ("three.wav", threeChannels);
    // link.wav is a symbolic link to the input, so writing to it would overwrite the input through
    // another name.
    input.createSymbolicLink (harness.file ("link.wav"), true);
    harness.file ("notes.txt").replaceWithText ("not audio");
    // Correctly framed but with a root tag other than Parameters.
    writeStateFile ("other.state", "<Settings><PARAM id=\"drive\" value=\"2\"/></Settings>");
    {
        // Framed by hand: the framework's own parser cannot take this text.
        const auto deep = "<Parameters>" + juce::String::repeatedString ("<a>", 30000) + juce::String::repeatedString ("</a>", 30000) + "</Parameters>";
        // 30000 nested elements, framed the same way as the preset written by hand above.
        juce::MemoryOutputStream block;
        block.writeInt (0x21324356);
        block.writeInt ((int) deep.getNumBytesAsUTF8() + 1);
        block << deep;
        block.writeByte (0);
        harness.file ("deep.state").replaceWithData (block.getData(), block.getDataSize());
    }
    // A state path that is a link to a character device that never ends.
    juce::File ("/dev/urandom").createSymbolicLink (harness.file ("random.state"), true);
    juce::AudioBuffer<float> nanResponse (1, 64);
    nanResponse.clear();
    nanResponse.setSample (0, 0, 1.0f);
    // A 64-tap IR that is fine except for a NaN at tap 9.
    nanResponse.setSample (0, 9, std::nanf (""));
    harness.writeWav ("nan-ir.wav", nanResponse);
    // The data chunk claims 4026531840 bytes, far more than the file holds.
    writeDamaged ("lying.wav", input, "data", 0xf0000000u);
    // The data chunk renamed to bext and claiming 2147483632 bytes, so the header has no data
    // chunk and a chunk too large to skip.
    writeDamaged ("bext.wav", input, "bext", 0x7ffffff0u);

    // One failing command and a fragment its one-line error must contain.
    struct Case
    {
        const char* arguments;
        const char* problem;
    };

    // %d is the test folder, %i the input and %o the output.
    const Case cases[] = {
        { "%d/none.wav %o", "does not exist" },
        { "%d/notes.txt %o", "not in a known audio format" },
        { "%d/three.wav %o", "3 channels" },
        { "%i %d/missing/out.wav", "folder does not exist" },
        { "%i %i", "is the input file" },
        { "%i %d/link.wav", "is the input file" },
        { "%i %d", "is a folder" },
        { "--set volume=3 %i %o", "valid IDs are input, drive, bass, mid, treble, presence, master, gate, power, clean" },
        { "--set drive=loud %i %o", "not a number" },
        { "--set drive=nan %i %o", "not a number" },
        { "--set drive %i %o", "ID=VALUE" },
        { "--block 0 %i %o", "block size '0' is unusable" },
        { "--block 8193 %i %o", "block size '8193' is unusable" },
        { "--block 2x %i %o", "block size '2x' is unusable" },
        { "--state %d/notes.txt %i %o", "is not a saved Kestrun state" },
        { "--state %d/other.state %i %o", "is not a saved Kestrun state" },
        { "--state %d/none.state %i %o", "does not exist" },
        { "--ir %d/notes.txt %i %o", "cannot be read as audio" },
        { "--ir %d/nan-ir.wav %i %o", "cannot be read as audio: it holds samples that are not finite numbers" },
        { "--ir %d/lying.wav %i %o", "cannot be read as audio: its 'data' chunk claims 4026531840 bytes" },
        { "--ir %d %i %o", "is a folder" },
        { "--ir /dev/zero %i %o", "cannot be read as audio: it is not a regular file" },
        { "--state %d %i %o", "is a folder" },
        { "--state /dev/zero %i %o", "is not a regular file" },
        { "--state %d/random.state %i %o", "is not a regular file" },
        { "--state %d/deep.state %i %o", "is not a saved Kestrun state" },
        { "--preset %d/notes.txt %i %o", "preset file '%d/notes.txt' is not a saved Kestrun state" },
        { "--preset %d/deep.state %i %o", "preset file '%d/deep.state' is not a saved Kestrun state" },
        { "--preset %d %i %o", "is a folder" },
        { "--preset Nothing %i %o", "no preset is named 'Nothing'" },
        { "--preset Crunch --state %d/other.state %i %o", "give one of them" },
        { "%i %o --preset", "--preset needs a value" },
        { "%d/lying.wav %o", "header is damaged: its 'data' chunk claims 4026531840 bytes" },
        { "%d/bext.wav %o", "header is damaged: its 'bext' chunk claims 2147483632 bytes" },
        { "--ir %d/none.wav %i %o", "does not exist" },
        { "--gain 3 %i %o", "unknown option '--gain'" },
        { "%i", "expected INPUT and OUTPUT" },
        { "%i %o --block", "--block needs a value" },
        { "--oversampling fast %i %o", "oversampling 'fast' is unknown: give linear or low-latency" },
        { "%i %o --oversampling", "--oversampling needs a value" },
        { "--tune %d/none.wav", "does not exist" },
        { "--tune %d/notes.txt", "not in a known audio format" },
        { "--tune %d/three.wav", "3 channels" },
        { "--tune %d/lying.wav", "header is damaged" },
        { "--tune %i %o", "--tune expects one INPUT file, got 2" },
        { "--tune --set drive=2 %i", "have no use with it" },
        { "--tune --reference 500 %i", "reference '500' is unusable" },
        { "--tune --reference A4 %i", "reference 'A4' is unusable" },
        { "--reference 440 %i %o", "--reference applies to --tune only" },
        { "--tune --preset Crunch %i", "have no use with it" },
        { "--tune --oversampling linear %i", "have no use with it" },
    };

    // Every case uses the same output path, created or deleted before each run.
    const auto output = harness.file ("out.wav");
    const auto readBytes = [] (const juce::File& file) {
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        return bytes;
    };
    // Byte snapshot of the input, so a run that writes through link.wav or onto the input is
    // caught.
    const auto inputBytes = readBytes (input);

    // Lists every file and folder below the harness folder, recursively, with its size, sorted, so
    // any file created, removed or resized by a run, temporary files included, changes the list.
    const auto listFolder = [this] {
        juce::StringArray names;

        for (const auto& entry : harness.getDirectory().findChildFiles (juce::File::findFilesAndDirectories, true))
            names.add (entry.getFullPathName() + ":" + juce::String (entry.getSize()));

        names.sort (false);
        return names;
    };

    for (const auto& testCase : cases)
    {
        // Placeholders are replaced with full paths and the result split on spaces, which turns
        // the case text into separate arguments.
        const auto arguments = juce::StringArray::fromTokens (juce::String (testCase.arguments)
                                                                  .replace ("%d", harness.getDirectory().getFullPathName())
                                                                  .replace ("%i", input.getFullPathName())
                                                                  .replace ("%o", output.getFullPathName()),
                                                              false);

        // Each case runs once with no output file and once with an output holding "keep me", which
        // must survive the failure.
        for (const auto outputExists : { false, true })
        {
            if (outputExists)
                output.replaceWithText ("keep me");
            else
                output.deleteFile();

            const auto before = listFolder();
            const auto run = RenderToolHarness::run (arguments);

            EXPECT_NE (run.exitCode, 0) << testCase.arguments;
            EXPECT_TRUE (run.output.startsWith ("kestrun-render: error: ")) << run.output;
            // %d in the expected fragment is replaced as in the arguments, for messages that quote
            // a path.
            EXPECT_TRUE (run.output.contains (juce::String (testCase.problem).replace ("%d", harness.getDirectory().getFullPathName()))) << run.output;
            // The error must be exactly one line after trimming.
            EXPECT_EQ (run.output.trim().indexOfChar ('\n'), -1) << run.output;
            EXPECT_EQ (listFolder(), before) << testCase.arguments;
            EXPECT_EQ (output.existsAsFile() ? output.loadFileAsString() : juce::String ("absent"), outputExists ? "keep me" : "absent");
            EXPECT_TRUE (readBytes (input) == inputBytes) << testCase.arguments;
        }
    }
}

namespace
{
    // Starts the tool without waiting for it, so that a signal can reach it mid-render.
    pid_t startRender (const juce::StringArray& arguments)
    {
        // The tool's path goes first and the arguments follow; the returned pid is the child,
        // which the caller waits on with waitpid.
        auto command = arguments;
        command.insert (0, KESTRUN_RENDER_PATH);
        return AmpTest::startQuietly (command);
    }
}

TEST_F (RenderTool, InterruptsRemoveTheTemporaryOutputAndExitWith128PlusTheSignal)
{
    // 120 seconds of input keeps the render busy long enough for the signal to arrive mid-render.
    const auto input = harness.writeWav ("long.wav", RenderToolHarness::pluckedNotes (120.0));
    const auto output = harness.file ("out.wav");

    // Exit status is 128 plus the signal number: SIGINT is 2, giving 130, and SIGTERM is 15,
    // giving 143; one run starts with an existing output and the other without.
    for (const auto& [signal, status, outputExists] : { std::make_tuple (SIGINT, 130, true), std::make_tuple (SIGTERM, 143, false) })
    {
        SCOPED_TRACE (signal);
        if (outputExists)
            output.replaceWithText ("keep me");
        else
            output.deleteFile();

        const auto pid = startRender ({ input.getFullPathName(), output.getFullPathName() });
        ASSERT_GT (pid, 0);

        // Interrupts once the temporary output has started to grow.
        const auto temporaryFiles = [this] { return harness.getDirectory().findChildFiles (juce::File::findFiles, false, ".*"); };
        // The ".*" pattern matches top-level names beginning with a dot; polls up to 2000 times 5
        // ms, about 10 s, for one to appear and hold bytes.
        for (int i = 0; i < 2000 && (temporaryFiles().isEmpty() || temporaryFiles()[0].getSize() == 0); ++i)
            juce::Thread::sleep (5);
        ASSERT_FALSE (temporaryFiles().isEmpty()) << "no temporary output appeared";

        // The signal is sent while the temporary output is being written; waitpid then reaps the
        // child and gives its status.
        kill (pid, signal);
        int waitStatus = 0;
        ASSERT_EQ (waitpid (pid, &waitStatus, 0), pid);
        // The tool must exit normally with that code, not die from the signal, after removing the
        // temporary file and leaving any existing output as it was.
        ASSERT_TRUE (WIFEXITED (waitStatus));
        EXPECT_EQ (WEXITSTATUS (waitStatus), status);
        EXPECT_TRUE (temporaryFiles().isEmpty());
        EXPECT_EQ (output.existsAsFile() ? output.loadFileAsString() : juce::String ("absent"), outputExists ? "keep me" : "absent");
    }
}

TEST_F (RenderTool, AFailedWriteSaysWhyAndLeavesNothing)
{
    const auto input = harness.writeWav ("in.wav", RenderToolHarness::pluckedNotes (2.0));
    const auto output = harness.file ("out.wav");

    // Files may not grow past 64 KiB: the render's writes fail as on a full disk.
    const auto run = RenderToolHarness::runCommand ({ "/bin/sh", "-c", "trap '' XFSZ; ulimit -f 128; exec \"$0\" \"$@\"", KESTRUN_RENDER_PATH, input.getFullPathName(), output.getFullPathName() });

    // ulimit -f counts 512-byte blocks, so 128 blocks are the 64 KiB limit; trap '' XFSZ ignores
    // SIGXFSZ so an oversized write fails with "File too large" instead of killing the tool, and
    // $0 carries the tool's path into exec.
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_TRUE (run.output.startsWith ("kestrun-render: error: cannot write output")) << run.output;
    EXPECT_TRUE (run.output.contains ("File too large")) << run.output;
    // Only the input is left: no output and no temporary file.
    EXPECT_EQ (harness.getDirectory().getNumberOfChildFiles (juce::File::findFiles), 1);
}

// A recording of known pitches: a low E in tune, a pause, A4 12 cents flat on the right channel
// alone, hiss, G3 20 cents sharp. Every 100 ms line from 150 ms into a part to its end reads
// the part: note, cents and Hz, or "-"; against A4 = 415 Hz the flat A4 reads as A#4, 10.7
// cents flat. Nothing is written.
TEST_F (RenderTool, TuneReadsTheNotesOfARecordingEveryTenthOfASecond)
{
    // One stretch of the recording; note and cents are the expected readings at 440 Hz, noteAt415
    // and centsAt415 those against a 415 Hz reference.
    struct Part
    {
        double seconds, frequency;
        int channel; // -1 for hiss
        const char *note, *noteAt415;
        double cents, centsAt415;
    };

    // flatA4 is 440·2^(−12/1200), about 436.96 Hz; sharpG3 is 195.9977·2^(20/1200), about 198.27
    // Hz.
    const auto flatA4 = 440.0 * std::pow (2.0, -12.0 / 1200.0), sharpG3 = 195.9977 * std::pow (2.0, 20.0 / 1200.0);
    // Against 415 every note lies 101.27 cents higher than against 440, so E2 reads F2 +1.27, the
    // flat A4 reads A#4 at −12 + 1.27 = −10.73, and G3 +20 reads G#3 +21.27.
    const Part parts[] {
        { 0.8, 82.40689, 0, "E2", "F2", 0.0, 1.27 }, // 1200 log2 (440 / 415) - 100
        { 0.4, 0.0, 0, "-", "-", 0.0, 0.0 },
        { 0.8, flatA4, 1, "A4", "A#4", -12.0, -10.73 },
        { 0.4, 0.0, -1, "-", "-", 0.0, 0.0 },
        { 0.8, sharpG3, 0, "G3", "G#3", 20.0, 21.27 },
    };

    constexpr double rate = 44100.0;
    double total = 0.0;
    for (const auto& part : parts)
        total += part.seconds;

    // 3.2 seconds at 44100 Hz is 141120 samples per channel, each part truncated to whole samples.
    juce::AudioBuffer<float> recording (2, (int) (total * rate));
    recording.clear();
    juce::Random random (16);
    int start = 0;
    for (const auto& part : parts)
    {
        const auto length = (int) (part.seconds * rate);
        for (int i = 0; i < length; ++i)
        {
            const auto phase = juce::MathConstants<double>::twoPi * part.frequency * i / rate;
            // Three harmonics at 1, 0.5 and 0.3 of the fundamental, scaled by 0.3 and decaying as
            // e^(−1.5 t) from the part's start; a part with frequency 0 gives silence.
            const auto note = part.frequency > 0.0 ? 0.3 * std::exp (-1.5 * i / rate) * (std::sin (phase) + 0.5 * std::sin (2.0 * phase) + 0.3 * std::sin (3.0 * phase)) : 0.0;
            // The A4 part writes only the right channel with the left left at zero, so the tuner
            // must find notes on either channel; hiss goes on the left at ±0.025.
            if (part.channel >= 0)
                recording.setSample (part.channel, start + i, (float) note);
            else
                recording.setSample (0, start + i, 0.05f * (random.nextFloat() - 0.5f));
        }
        start += length;
    }

    const auto input = harness.writeWav ("take.wav", recording, rate, 24);
    // Count of everything in the folder, so a --tune run that writes any file fails the check at
    // the end.
    const auto before = harness.getDirectory().findChildFiles (juce::File::findFilesAndDirectories, true).size();

    for (const auto reference : { 440, 415 })
    {
        SCOPED_TRACE (reference);
        juce::StringArray arguments { "--tune", input.getFullPathName() };
        if (reference != 440)
            arguments.addArray ({ "--reference", juce::String (reference) });

        const auto run = RenderToolHarness::run (arguments);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        const auto lines = juce::StringArray::fromLines (run.output.trim());
        // One line per 100 ms boundary: floor(3.2·10) = 32, with 1.0e-9 added so a total summed
        // slightly under 3.2 still gives 32.
        ASSERT_EQ (lines.size(), (int) std::floor (total * 10.0 + 1.0e-9)) << run.output;

        int checked = 0;
        for (int index = 0; index < lines.size(); ++index)
        {
            const auto words = juce::StringArray::fromTokens (lines[index], " ", "");
            // Line k stands for time (k + 1)·0.1 s, so the first line is at 100 ms.
            const auto time = (index + 1) * 0.1;
            ASSERT_NEAR (words[0].getDoubleValue(), time, 1.0e-9) << lines[index];

            double partStart = 0.0;
            for (const auto& part : parts)
            {
                // Only times from 150 ms after a part starts to its end are checked; the A4 part
                // from 1.2 s is checked at 1.4 to 2.0 s, seven lines.
                if (time >= partStart + 0.15 && time <= partStart + part.seconds)
                {
                    ++checked;
                    const auto* note = reference == 440 ? part.note : part.noteAt415;
                    ASSERT_EQ (words[1], note) << lines[index];

                    // Pitched parts read time, note, cents and Hz; silent and hiss parts read only
                    // time and "-".
                    if (part.frequency > 0.0)
                    {
                        ASSERT_EQ (words.size(), 4) << lines[index];
                        // Cents within 1, and Hz within 0.06 %, about ±0.05 Hz for the low E at
                        // 82.41 Hz.
                        EXPECT_NEAR (words[2].getDoubleValue(), reference == 440 ? part.cents : part.centsAt415, 1.0) << lines[index];
                        EXPECT_NEAR (words[3].getDoubleValue(), part.frequency, part.frequency * 0.0006) << lines[index];
                    }
                    else
                    {
                        EXPECT_EQ (words.size(), 2) << lines[index];
                    }
                }
                partStart += part.seconds;
            }
        }

        // The five windows hold 27 of the 32 times, so at least 25 must be checked even if a time
        // on a window edge drops out through rounding.
        EXPECT_GE (checked, 25);
    }

    EXPECT_EQ (harness.getDirectory().findChildFiles (juce::File::findFilesAndDirectories, true).size(), before);
}

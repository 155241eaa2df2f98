/*
 * Checks the capture loader and player against files on disk and against hand-written JSON.
 * Reference renders from a shared folder must come within -90 dB of the reference at several block
 * sizes, and must be identical under every instruction set. Warm-up and reset must reproduce a
 * render exactly, and metadata must be read. Unsupported or malformed files must be refused with
 * an exact message that names the file. The file-based tests skip when captureFolder returns an
 * empty path. render is the common path: it prepares the capture for a block size and processes a
 * copy of the samples in place, block by block.
 */
#include "CaptureTestFiles.h"
#include "engine/capture/Capture.h"
#include "engine/dsp/native/SimdLevel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <unistd.h>

using CaptureTestFiles::captureFolder;
using CaptureTestFiles::readFloatWav;

namespace
{
    // The largest difference from the reference relative to the reference's peak, in dB.
    double differenceToPeakDb (const std::vector<float>& output, const std::vector<float>& reference)
    {
        // Both maxima are taken over the whole stream, so one bad sample anywhere sets the result.
        // The output is indexed by the reference's length, so it must be at least that long.
        double peak = 0.0, difference = 0.0;
        for (size_t i = 0; i < reference.size(); ++i)
        {
            peak = std::max (peak, std::abs ((double) reference[i]));
            difference = std::max (difference, std::abs ((double) output[i] - (double) reference[i]));
        }
        // The floor of 1e-30 keeps an exact match from taking the log of zero. An identical output
        // with a peak of 1 gives 20 log10 (1e-30), which is -600 dB and passes any threshold.
        return 20.0 * std::log10 (std::max (difference, 1.0e-30) / peak);
    }

    // Takes the samples by value, so the caller's vector is untouched and the processed copy is
    // returned. prepare is called with this block size before every render.
    std::vector<float> render (Capture& capture, std::vector<float> samples, size_t blockSize)
    {
        capture.prepare (blockSize);
        // The last block is shorter when the length is not a multiple of blockSize: 1000 samples
        // in blocks of 64 end with a block of 40.
        for (size_t start = 0; start < samples.size(); start += blockSize)
            capture.process (samples.data() + start, std::min (blockSize, samples.size() - start));
        return samples;
    }

    // One row of the parameterised test. It holds the model's file name without its extension, the
    // size to load it at, the reference WAV relative to the folder, and the architecture name
    // getInfo must report.
    struct ReferenceCase
    {
        const char* model;
        CaptureSize size;
        const char* reference;
        const char* architecture;
    };

    // Every accepted model of the reference set against what the format's reference library
    // renders for input.wav (exact tanh, warm-up on, 64-sample blocks, own rate).
    const ReferenceCase referenceCases[] = {
        { "wavenet_a1_standard", CaptureSize::full, "ref/wavenet_a1_standard.wav", "WaveNet" },
        { "my_model", CaptureSize::full, "ref/my_model.wav", "WaveNet" },
        { "wavenet", CaptureSize::full, "ref/wavenet.wav", "WaveNet" },
        { "lstm", CaptureSize::full, "ref/lstm.wav", "LSTM" },
        { "wavenet_condition_dsp", CaptureSize::full, "ref/wavenet_condition_dsp.wav", "WaveNet" },
        { "slimmable_wavenet", CaptureSize::full, "ref/slimmable_wavenet.wav", "WaveNet" },
        { "slimmable_wavenet", CaptureSize::lite, "ref/slim0/slimmable_wavenet.wav", "WaveNet" },
        { "slimmable_container", CaptureSize::full, "ref/slimmable_container.wav", "WaveNet" },
        { "slimmable_container", CaptureSize::lite, "ref/slim0/slimmable_container.wav", "LSTM" },
        { "A2", CaptureSize::full, "ref/A2.wav", "WaveNet" },
        { "A2", CaptureSize::lite, "ref/slim0/A2.wav", "WaveNet" },
    };

    // gtest finds this through argument-dependent lookup and uses it to print the parameter in
    // failure messages instead of its raw bytes.
    void PrintTo (const ReferenceCase& c, std::ostream* stream)
    {
        *stream << c.model << (c.size == CaptureSize::lite ? " (Lite)" : "") << " against " << c.reference;
    }

    class CaptureReference : public testing::TestWithParam<ReferenceCase>
    {
    };
}

TEST_P (CaptureReference, RendersTheReferenceWithinMinus90Db)
{
    const auto folder = captureFolder();
    // Skips rather than fails, so a checkout without the reference set still passes.
    if (folder.empty())
        GTEST_SKIP() << "the captures' reference set (../shared/nam beside the checkout) is missing";

    const auto& c = GetParam();
    // The path is built as folder/models/model.nam. For slimmable_container the lite size is a
    // different architecture, as the table expects LSTM for it.
    auto loaded = Capture::loadFile (folder + "/models/" + c.model + ".nam", c.size);
    // ASSERT rather than EXPECT, because everything after dereferences the capture; a failed load
    // ends the test showing the loader's own error text.
    ASSERT_NE (loaded.capture, nullptr) << loaded.error;
    EXPECT_EQ (loaded.capture->getInfo().architecture, c.architecture);

    const auto input = readFloatWav (folder + "/input.wav");
    const auto reference = readFloatWav (folder + "/" + c.reference);
    // Equal lengths are needed because differenceToPeakDb reads the output by the reference's
    // length.
    ASSERT_EQ (input.size(), reference.size());

    // The reference's block size, a prime one that cuts the stream everywhere, and a large one.
    std::vector<float> first;
    for (const size_t blockSize : { size_t { 64 }, size_t { 37 }, size_t { 2048 } })
    {
        // Each pass renders a fresh copy of input, so the three block sizes are checked against
        // the reference independently.
        const auto output = render (*loaded.capture, input, blockSize);
        EXPECT_LE (differenceToPeakDb (output, reference), -90.0) << "blocks of " << blockSize;

        // Only the 64-sample render is kept; it becomes the exact expectation for every
        // instruction set below.
        if (first.empty())
            first = output;
    }

    // Every instruction set gives the same bits.
    for (const auto set : { SimdLevel::Set::avx2, SimdLevel::Set::avx, SimdLevel::narrowest() })
    {
        // Sets this build or processor cannot run are skipped rather than failed.
        if (! SimdLevel::isAvailable (set))
            continue;

        // The choice is made on SimdLevel itself, not on the capture, so it outlives this test
        // unless it is put back after the loop.
        SimdLevel::use (set);
        // EXPECT_EQ on float vectors demands exact equality, not closeness.
        EXPECT_EQ (render (*loaded.capture, input, 64), first) << "with instruction set " << (int) set;
    }
    SimdLevel::use (SimdLevel::widestAvailable());
}

// Names each instance model_full or model_lite, so the two sizes of one model get distinct names;
// gtest needs them unique within the suite.
INSTANTIATE_TEST_SUITE_P (Models, CaptureReference, testing::ValuesIn (referenceCases), [] (const auto& test) {
    return std::string (test.param.model) + (test.param.size == CaptureSize::lite ? "_lite" : "_full");
});

TEST (Capture, TheWarmUpIsWhatMatchesTheReference)
{
    const auto folder = captureFolder();
    if (folder.empty())
        GTEST_SKIP() << "the captures' reference set (../shared/nam beside the checkout) is missing";

    // A1 standard's receptive field is 4 093 samples; the reference warms up over whole 64-sample
    // blocks of silence.
    auto loaded = Capture::loadFile (folder + "/models/wavenet_a1_standard.nam");
    ASSERT_NE (loaded.capture, nullptr) << loaded.error;
    // 4 093 is not a multiple of 64, so a warm-up over whole blocks runs 64 blocks, 4 096 samples,
    // of silence.
    EXPECT_EQ (loaded.capture->getInfo().warmUpSamples, 4093u);

    auto a2 = Capture::loadFile (folder + "/models/A2.nam");
    ASSERT_NE (a2.capture, nullptr) << a2.error;
    EXPECT_EQ (a2.capture->getInfo().warmUpSamples, 6347u);

    // After playing, reset() goes back to the warmed-up state: the render repeats exactly.
    const auto input = readFloatWav (folder + "/input.wav");
    auto& capture = *loaded.capture;
    // first goes through render, which calls prepare. The second pass uses only reset, so the two
    // match only if reset returns the capture to the same starting state.
    const auto first = render (capture, input, 64);
    auto second = input;
    capture.reset();
    // Processes second in place with the same 64-sample blocks as first, so only the starting
    // state can differ.
    for (size_t start = 0; start < second.size(); start += 64)
        capture.process (second.data() + start, 64);
    EXPECT_EQ (first, second);
}

TEST (Capture, TheMetadataIsRead)
{
    const auto folder = captureFolder();
    if (folder.empty())
        GTEST_SKIP() << "the captures' reference set (../shared/nam beside the checkout) is missing";

    // The figures as the files state them (FORMAT.md / MODELS.md inventory).
    auto a2 = Capture::loadFile (folder + "/models/A2.nam");
    ASSERT_NE (a2.capture, nullptr) << a2.error;
    const auto& info = a2.capture->getInfo();
    // numSizes counts the network sizes a file offers; A2 is one of the models with a lite row in
    // the reference table.
    EXPECT_EQ (info.numSizes, 2u);
    EXPECT_EQ (info.sampleRate, 48000.0);
    ASSERT_TRUE (info.loudness.has_value());
    EXPECT_NEAR (*info.loudness, -26.38, 0.01);
    ASSERT_TRUE (info.inputLevelDbu.has_value());
    EXPECT_NEAR (*info.inputLevelDbu, 14.76, 0.01);

    auto tiny = Capture::loadFile (folder + "/models/wavenet.nam");
    ASSERT_NE (tiny.capture, nullptr) << tiny.error;
    EXPECT_NEAR (*tiny.capture->getInfo().outputLevelDbu, 12.3, 0.01);

    // A 0.5.0 file has no rate and no metadata: 48 kHz is assumed.
    auto old = Capture::loadFile (folder + "/models/wavenet_a1_standard.nam");
    ASSERT_NE (old.capture, nullptr) << old.error;
    // A file without sample_rate still reports 48000, while the optional metadata stays empty
    // instead of taking a default.
    EXPECT_EQ (old.capture->getInfo().sampleRate, 48000.0);
    EXPECT_FALSE (old.capture->getInfo().loudness.has_value());
}

TEST (Capture, FeaturesItCannotComputeExactlyAreRefusedByName)
{
    const auto folder = captureFolder();
    if (folder.empty())
        GTEST_SKIP() << "the captures' reference set (../shared/nam beside the checkout) is missing";

    const struct
    {
        const char* model;
        CaptureSize size;
        // The expected message names the file, the nested network, the layer array and the FiLM
        // setting by its key.
        const char* message;
    } cases[] = {
        { "wavenet_a2_max", CaptureSize::full, "wavenet_a2_max.nam: its condition network: layer array 1: FiLM modulation (conv_pre_film) is not supported" },
    };

    for (const auto& c : cases)
    {
        const auto loaded = Capture::loadFile (folder + "/models/" + c.model + ".nam", c.size);
        // A refused file gives a null capture plus the text in error; both are checked.
        EXPECT_EQ (loaded.capture, nullptr);
        EXPECT_EQ (loaded.error, c.message);
    }
}

namespace
{
    // A small hand-written capture of every architecture, its output worked out by hand.
    struct HandCase
    {
        const char* name;
        const char* json;
        // input is processed in one call; expected holds the hand-worked output for each input
        // sample.
        std::vector<float> input, expected;
    };

    // Two rows traced. In Linear, the impulse gives 0.6, 0.35 and -0.025 as it moves through the
    // taps, then 0.1 from the bias alone, and x = 2 gives 0.1 + 1 = 1.1. ConvNet sums 0.5 x[n-2] +
    // x[n]. At n = 0 that is 1, since x[-2] is warm-up silence, so the head gives 2.5. At n = 2 it
    // is 0.5 + 1 = 1.5, giving 3.5. At n = 3 it is 0.5 times -4 = -2, which ReLU clips to 0,
    // giving 0.5.
    const HandCase handCases[] = {
        // y[n] = 0.1 + 0.5 x[n] + 0.25 x[n-1] - 0.125 x[n-2]
        { "linear",
          R"({"version":"0.5.4","architecture":"Linear","config":{"receptive_field":3,"bias":true},"weights":[0.5,0.25,-0.125,0.1]})",
          { 1, 0, 0, 0, 2 },
          { 0.6f, 0.35f, -0.025f, 0.1f, 1.1f } },
        // One block, dilation 2, weights [tap x[n-2], tap x[n]] = [0.5, 1], bias 0, ReLU; head
        // 2 y + 0.5. Warm-up: silence gives 0.5.
        { "convnet",
          R"({"version":"0.5.0","architecture":"ConvNet","config":{"channels":1,"dilations":[2],"batchnorm":false,"activation":"ReLU"},"weights":[0.5,1,0,2,0.5]})",
          { 1, -4, 1, 0, 0 },
          { 2.5f, 0.5f, 3.5f, 0.5f, 1.5f } },
        // The same block with batch normalisation: mean 1, variance 3, eps 1, scale 2, shift 0.25:
        // (z - 1) / 2 * 2 + 0.25 = z - 0.75; silence gives ReLU (-0.75) = 0, head 0.5.
        { "convnet with batch normalisation",
          R"({"version":"0.5.0","architecture":"ConvNet","config":{"channels":1,"dilations":[2],"batchnorm":true,"activation":"ReLU"},"weights":[0.5,1,1,3,2,0.25,1,2,0.5]})",
          { 1, 0, 1, 0, 0 },
          { 1.0f, 0.5f, 2.0f, 0.5f, 0.5f } },
        // A gated WaveNet layer, kernel 1: the convolution's first row (0.75 x with the mixin)
        // through Hardtanh, times the second (2 x - 1) through ReLU; head 2 a + 0.5, scale 0.1.
        // Swapped halves would give 0.35 at x = 2.
        { "gated wavenet",
          R"({"version":"0.6.0","architecture":"WaveNet","config":{"layers":[{"input_size":1,"condition_size":1,"channels":1,"kernel_size":1,"dilations":[1],"activation":"Hardtanh","gating_mode":"gated","secondary_activation":"ReLU","head_size":1,"head_bias":true}],"head":null},"weights":[1,0.5,2,0,-1,0.25,0,1,0,2,0.5,0.1]})",
          { 1, 2, 0, -1, 0.25f },
          { 0.2f, 0.65f, 0.05f, 0.05f, 0.05f } },
        // The same blended: alpha = Hardtanh (2 x - 1), a = alpha ReLU (0.75 x) + (1 - alpha) 0.75 x.
        { "blended wavenet",
          R"({"version":"0.6.0","architecture":"WaveNet","config":{"layers":[{"input_size":1,"condition_size":1,"channels":1,"kernel_size":1,"dilations":[1],"activation":"ReLU","gating_mode":"blended","secondary_activation":"Hardtanh","head_size":1,"head_bias":true}],"head":null},"weights":[1,0.5,2,0,-1,0.25,0,1,0,2,0.5,0.1]})",
          { 1, 0.5f, -1, 0.75f },
          { 0.2f, 0.125f, -0.25f, 0.1625f } },
        // A one-cell LSTM whose gates are all open (large biases) and whose candidate is
        // tanh (x): c grows by tanh (x) each sample, h = tanh (c); head h. Initial state zero.
        { "lstm",
          R"({"version":"0.5.4","sample_rate":48000,"architecture":"LSTM","config":{"input_size":1,"hidden_size":1,"num_layers":1},"weights":[0,0, 0,0, 1,0, 0,0, 40,40,0,40, 0,0, 1,0]})",
          { 0.5f, 0.5f, 0 },
          { std::tanh (std::tanh (0.5f)), std::tanh (2 * std::tanh (0.5f)), std::tanh (2 * std::tanh (0.5f)) } },
    };
}

TEST (Capture, SmallHandWrittenCapturesGiveTheirWorkedOutOutput)
{
    for (const auto& c : handCases)
    {
        // The second argument stands in for a file name in messages, as the refusal cases below
        // show with bad.nam.
        auto loaded = Capture::loadText (c.json, c.name);
        ASSERT_NE (loaded.capture, nullptr) << loaded.error;
        auto samples = c.input;
        // Prepared for 8 samples but given at most 6 in one call, so a block shorter than the
        // prepared size is covered too.
        loaded.capture->prepare (8);
        loaded.capture->process (samples.data(), samples.size());

        // Compared within 1e-6, since the expected values are written as decimals and as tanh of
        // floats.
        for (size_t i = 0; i < samples.size(); ++i)
            EXPECT_NEAR (samples[i], c.expected[i], 1.0e-6) << c.name << ", sample " << i;
    }
}

TEST (Capture, BadFilesAreRefusedWithTheFileAndTheReason)
{
    // A valid two-weight Linear model; its first 80 bytes serve as a file that ends too early.
    const std::string linear = R"({"version":"0.5.4","architecture":"Linear","config":{"receptive_field":2,"bias":false},"weights":[0.5,0.25]})";
    // 100 opening and 100 closing brackets: well-formed JSON whose nesting passes the 64-level
    // limit named in its message.
    std::string deep (100, '[');
    deep += std::string (100, ']');

    const struct
    {
        // Each text comes with the whole message, file name first. Byte positions count from 1, so
        // cutting linear to 80 bytes reports byte 81.
        std::string text, message;
    } cases[] = {
        { "", "bad.nam: not a JSON file (it is empty)" },
        { "RIFF....WAVEfmt ", "bad.nam: not a JSON file (byte 1)" },
        { linear.substr (0, 80), "bad.nam: not a JSON file (byte 81, it ends too early)" },
        { "[1, 2, 3]", "bad.nam: the model is not a JSON object" },
        { R"({"version":"0.5.4","architecture":"Linear","config":{"receptive_field":2,"bias":false},"weights":[0.5]})", "bad.nam: the file has 1 weights, fewer than its configuration needs" },
        { R"({"version":"0.5.4","architecture":"Linear","config":{"receptive_field":2,"bias":false},"weights":[0.5,0.25,1]})", "bad.nam: the file has 3 weights but its configuration needs 2" },
        { R"({"version":"0.5.4","architecture":"Linear","config":{"receptive_field":2,"bias":false},"weights":[0.5,1e39]})", "bad.nam: weight 2 is 1e+39, beyond the largest a network can hold (1e+06)" },
        { R"({"version":"0.5.4","architecture":"Linear","config":{"receptive_field":2,"bias":false},"weights":[0.5,NaN]})", "bad.nam: not a JSON file (byte 103)" },
        { R"({"version":"0.5.4","architecture":"Linear","config":{"receptive_field":2,"bias":false},"weights":[0.5,"x"]})", "bad.nam: weight 2 is not a number: \"x\"" },
        { R"({"version":"0.5.5","architecture":"sequential","config":{},"weights":[]})", "bad.nam: the architecture \"sequential\" is not supported" },
        { R"({"version":"0.8.0","architecture":"Linear","config":{"receptive_field":2},"weights":[0.5,0.25]})", "bad.nam: the file format version 0.8.0 is not supported (0.5.0 to 0.7.0 are)" },
        { R"({"version":"1.0","architecture":"Linear","config":{"receptive_field":2},"weights":[0.5,0.25]})", "bad.nam: the version \"1.0\" is not of the form major.minor.patch" },
        { R"({"architecture":"Linear","config":{"receptive_field":2},"weights":[0.5,0.25]})", "bad.nam: the model has no \"version\"" },
        { R"({"version":"0.5.4","architecture":"Linear","config":{"receptive_field":-2},"weights":[]})", "bad.nam: the Linear model receptive_field is not a whole number: -2" },
        { R"({"version":"0.5.4","architecture":"LSTM","config":{"input_size":1,"hidden_size":100000,"num_layers":1},"weights":[]})", "bad.nam: the LSTM hidden_size is 100000, outside 1 to 256" },
        { R"({"version":"0.5.4","architecture":"WaveNet","config":{"layers":[{"input_size":1,"condition_size":1,"channels":2,"kernel_size":3,"dilations":[65536,65536,65536,65536,65536,65536,65536,65536,65536],"activation":"Tanh","head_size":1}],"head":null},"weights":[]})",
          "bad.nam: the receptive field is longer than 1048576 samples" },
        { R"({"version":"0.5.4","sample_rate":1e300,"architecture":"Linear","config":{"receptive_field":2},"weights":[0.5,0.25]})", "bad.nam: the sample rate 1e+300 is not a rate between 8 and 768 kHz" },
        { deep, "bad.nam: the JSON nests more than 64 levels deep" },
    };

    for (const auto& c : cases)
    {
        const auto loaded = Capture::loadText (c.text, "bad.nam");
        // Every case must fail, with a null capture and exactly the expected message.
        EXPECT_EQ (loaded.capture, nullptr);
        EXPECT_EQ (loaded.error, c.message);
    }
}

TEST (Capture, FilesTooLargeOrMissingAreRefusedBeforeReading)
{
    // A sparse 500 MB file: no disk space used, and it must not be read into memory.
    const auto path = testing::TempDir() + "kestrun-huge.nam";
    {
        std::ofstream file (path);
    }
    // 500ll << 20 is 524 288 000 bytes, which the message reports as 500 MB; truncate lengthens
    // the empty file without writing data.
    ASSERT_EQ (truncate (path.c_str(), 500ll << 20), 0);
    // The message gives only the file name, not the temporary directory's path.
    EXPECT_EQ (Capture::loadFile (path).error, "kestrun-huge.nam: the file is 500 MB; a capture is at most 64 MB");
    // EXPECT does not return on failure, so the file is removed whatever the check found.
    std::remove (path.c_str());

    // A missing file fails at opening, with a message distinct from the size refusal.
    EXPECT_EQ (Capture::loadFile (testing::TempDir() + "no-such-capture.nam").error, "no-such-capture.nam: the file cannot be opened");
}

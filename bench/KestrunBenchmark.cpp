// Real-time factor of the amplifier (seconds of audio per second of one core), its worst blocks,
// where the time goes before and after the engine's own DSP classes, and Guitarix's stereo
// amplifier measured beside it, for the device settings guitarists use.

#include "AmpTestHelpers.h"
#include "BenchmarkSupport.h"
#include "PlayerBenchmarks.h"
#include "ProcessorStageProbe.h"
#include "TransferMeasurement.h"
#include "engine/CaptureTestFiles.h"
#include "engine/capture/Capture.h"
#include "engine/dsp/LowLatencyOversampler.h"
#include "engine/dsp/PartitionedConvolution.h"
#include "engine/dsp/PitchDetector.h"
#include "reference/ReferenceAmplifier.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <thread>

namespace
{
    using namespace Benchmark;

    // Fills every channel of block from input, starting at position and wrapping modulo the
    // input's length, so positions past the one-second input replay it from its start. input needs
    // at least as many channels as block.
    void copyInput (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& block, int position)
    {
        for (int c = 0; c < block.getNumChannels(); ++c)
            for (int i = 0; i < block.getNumSamples(); ++i)
                block.setSample (c, i, input.getSample (c, (position + i) % input.getNumSamples()));
    }

    // One device configuration to measure. oversampling has a default, so the four-value
    // initialisers used below measure linear phase.
    struct Setting
    {
        double rate;
        int blockSize;
        int numChannels;
        bool withImpulseResponse;
        OversamplingChoice::Mode oversampling = OversamplingChoice::Mode::linearPhase;
    };

    /** A 1 s stereo impulse response, written for one rate and deleted with this object. */
    struct ImpulseResponseFile
    {
        // The response is rate samples long, one second at that rate, made from decaying noise
        // with seed 11 and written to a fresh temporary .wav at the same rate.
        explicit ImpulseResponseFile (double rate)
            : file (AmpTest::writeWav (juce::File::createTempFile (".wav"), AmpTest::decayingNoise ((int) rate, (float) rate * 0.2f, 11), rate)) {}
        // The file lasts only as long as this object, so whoever loads it must finish reading it
        // before the object goes out of scope.
        ~ImpulseResponseFile() { file.deleteFile(); }

        juce::File file;
    };

    /** An engine prepared for a setting, with the impulse response in use from the first sample. */
    struct Setup
    {
        // The prepared amp and one second of input are built first, and the oversampling mode is
        // set before any response is loaded.
        explicit Setup (const Setting& s)
            : amp (s.rate, s.blockSize, s.numChannels), input (makeInput (s.rate, s.numChannels))
        {
            amp.processor.setOversamplingMode (s.oversampling);

            if (s.withImpulseResponse)
            {
                // Offline, the file is read before loadImpulseResponse returns, and preparing
                // installs the response, so no run measures the built-in cabinet by mistake.
                const ImpulseResponseFile ir (s.rate);
                amp.processor.setNonRealtime (true);
                amp.processor.loadImpulseResponse (ir.file);
                // The non-realtime mode is switched back on before prepareToPlay, so the timed
                // runs see the processor in its real-time mode.
                amp.processor.setNonRealtime (false);
                amp.processor.prepareToPlay (s.rate, s.blockSize);

                // The 1 s file should give about rate taps. Fewer than half a second means the
                // load did not take effect, so the benchmark exits with status 1 instead of
                // printing figures for the wrong cabinet.
                if (ProcessorStageProbe (amp.processor).impulseResponseLength() < (int) s.rate / 2)
                {
                    std::fprintf (stderr, "kestrun-benchmark: the 1 s impulse response did not take effect\n");
                    std::exit (1);
                }
            }
        }

        AmpTest::PreparedAmp amp;
        juce::AudioBuffer<float> input;
    };

    // Seconds of audio per second of CPU for one run through a fresh engine. The clock is read
    // around the whole run: reading this thread's CPU time is a system call, which in a virtual
    // machine costs about as much as a mono block at 48 kHz takes. Only the worst blocks are
    // timed one by one, into blockTimes when given.
    double realTimeFactorOfOneRun (const Setting& setting, std::vector<double>* blockTimes = nullptr)
    {
        // A fresh engine for every run, so no filter or parameter state carries over from an
        // earlier run.
        Setup setup (setting);
        // Whole blocks only: 6 s at 44.1 kHz is 264600 samples, giving 2067 blocks of 128, or
        // 264576 samples.
        const auto numBlocks = (int) (audioSecondsPerRun * setting.rate) / setting.blockSize;
        juce::AudioBuffer<float> audio (setting.numChannels, numBlocks * setting.blockSize);

        // All input is copied in before the clock starts, so copying is never timed. Each block is
        // a view onto audio's channels at position, not a separate copy.
        for (int position = 0; position < audio.getNumSamples(); position += setting.blockSize)
        {
            juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), setting.numChannels, position, setting.blockSize);
            copyInput (setup.input, block, position);
        }

        const auto started = threadSeconds();

        for (int position = 0; position < audio.getNumSamples(); position += setting.blockSize)
        {
            juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), setting.numChannels, position, setting.blockSize);

            // Without blockTimes, the loop reads no clock per block and so pays for no extra
            // system calls.
            if (blockTimes == nullptr)
            {
                setup.amp.process (block);
                continue;
            }

            const auto start = threadSeconds();
            setup.amp.process (block);
            blockTimes->push_back (threadSeconds() - start);
        }

        // The samples actually processed, divided by the rate, give audio seconds; dividing by the
        // CPU seconds of the whole loop gives the factor.
        return audio.getNumSamples() / setting.rate / (threadSeconds() - started);
    }

    // The median of a few runs, each on a fresh engine.
    double realTimeFactor (const Setting& setting)
    {
        // With runsPerFigure at 3, the median is the middle figure of the three after sorting.
        std::vector<double> figures;
        for (int run = 0; run < runsPerFigure; ++run)
            figures.push_back (realTimeFactorOfOneRun (setting));
        return median (figures);
    }

    // Prints a Markdown table: 2 channel counts times 2 cabinets times 3 rates gives 12 rows, each
    // with 5 block sizes. Every cell is a median of fresh runs, so the table takes 180 runs.
    void printRealTimeFactors()
    {
        std::printf ("\n");
        const double rates[] = { 44100.0, 48000.0, 96000.0 };
        const int blockSizes[] = { 32, 64, 128, 256, 512 };

        std::printf ("| channels | cabinet | rate | 32 | 64 | 128 | 256 | 512 |\n|---|---|---|---|---|---|---|---|\n");
        for (const auto numChannels : { 2, 1 })
        {
            for (const auto withImpulseResponse : { false, true })
            {
                for (const auto rate : rates)
                {
                    std::printf ("| %s | %s | %.1f kHz |", numChannels == 2 ? "stereo" : "mono", withImpulseResponse ? "1 s IR" : "built-in", rate / 1000.0);

                    for (const auto blockSize : blockSizes)
                    {
                        std::printf (" %.1fx |", realTimeFactor ({ rate, blockSize, numChannels, withImpulseResponse }));
                        // Each cell is flushed as soon as it is measured, so a long table shows
                        // its progress.
                        std::fflush (stdout);
                    }

                    std::printf ("\n");
                }
            }
        }

        // Mono against stereo in turns, so that a change in the machine's speed hits both.
        std::vector<double> ratios;
        // Nine pairs, each a mono run directly followed by a stereo one. The median of the nine
        // per-pair ratios is the 5th value after sorting.
        for (int pair = 0; pair < 3 * runsPerFigure; ++pair)
            ratios.push_back (realTimeFactorOfOneRun ({ 48000.0, 128, 1, false }) / realTimeFactorOfOneRun ({ 48000.0, 128, 2, false }));

        std::printf ("\nMono runs %.2f times as fast as stereo (48 kHz, 128-sample blocks, built-in cabinet; the median\n"
                     "of %d runs of each, in turns).\n",
                     median (ratios),
                     (int) ratios.size());
    }

    // The share of the block's duration that the slowest blocks take, over several runs.
    void printWorstBlocks()
    {
        // 1333 us is one 64-sample block at 48 kHz, 64 / 48000 s.
        std::printf ("\nPer-block CPU time, 48 kHz stereo, 64-sample blocks (1333 us), %d runs of %.0f s:\n\n", runsPerFigure, audioSecondsPerRun);
        std::printf ("| cabinet | median | 99th percentile | 99.9th percentile | worst |\n|---|---|---|---|---|\n");

        for (const auto withImpulseResponse : { false, true })
        {
            const Setting setting { 48000.0, 64, 2, withImpulseResponse };
            std::vector<double> times;
            // Block times from all runs are pooled: 3 runs of 6 s in 64-sample blocks give 3 ×
            // 4500 = 13500 times.
            for (int run = 0; run < runsPerFigure; ++run)
                realTimeFactorOfOneRun (setting, &times);

            std::sort (times.begin(), times.end());
            const auto blockSeconds = setting.blockSize / setting.rate;
            const auto share = [&] (double fraction) {
                // The index is the floor of fraction × count, clamped to the last element. With
                // 13500 times, 0.999 picks index 13486. Each time is shown as a percentage of the
                // block's duration.
                return 100.0 * times[juce::jmin (times.size() - 1, (size_t) (fraction * (double) times.size()))] / blockSeconds;
            };

            std::printf ("| %s | %.2f %% | %.2f %% | %.2f %% | %.2f %% |\n", withImpulseResponse ? "1 s IR" : "built-in", share (0.5), share (0.99), share (0.999), 100.0 * times.back() / blockSeconds);
        }
    }

    // Guitarix's stereo amplifier at its default settings, on the same input, block by block: one
    // run on a fresh instance, or 0 with the reason in problem.
    double guitarixRealTimeFactorOfOneRun (const Setting& setting, juce::String& problem)
    {
        // An empty bundle means the plug-in is looked for among the installed ones.
        return lv2RealTimeFactorOfOneRun (guitarixUri, {}, setting.rate, setting.blockSize, setting.numChannels, problem);
    }

    void printGuitarixComparison()
    {
        std::printf ("\nBeside Guitarix, 48 kHz stereo, 128-sample blocks, built-in cabinet:\n\n");
        // One column group per entry in OversamplingChoice::rows; the arrays are sized from that
        // count at compile time.
        constexpr auto numModes = OversamplingChoice::rows.size();

        // All in turns, so that a change in the machine's speed hits each alike.
        std::vector<double> guitarix;
        std::array<std::vector<double>, numModes> kestrun, ratios;

        for (int turn = 0; turn < 3 * runsPerFigure; ++turn)
        {
            juce::String problem;
            // Each turn times Guitarix once and then every Kestrun mode. Each ratio divides by
            // that same turn's Guitarix figure, so the ratio's median can differ from the ratio of
            // the medians.
            guitarix.push_back (guitarixRealTimeFactorOfOneRun ({ 48000.0, 128, 2, false }, problem));

            // A failure on any turn ends the section with the reason and prints no table, even
            // when earlier turns succeeded.
            if (guitarix.back() <= 0.0)
            {
                std::printf ("Guitarix's gx_amp_stereo not measured: %s (Debian's guitarix-lv2 provides it).\n", problem.toRawUTF8());
                return;
            }

            for (size_t m = 0; m < numModes; ++m)
            {
                kestrun[m].push_back (realTimeFactorOfOneRun ({ 48000.0, 128, 2, false, OversamplingChoice::rows[m].mode }));
                ratios[m].push_back (kestrun[m].back() / guitarix.back());
            }
        }

        std::printf ("| oversampling | Kestrun | Guitarix gx_amp_stereo | ratio |\n|---|---|---|---|\n");
        for (size_t m = 0; m < numModes; ++m)
            std::printf ("| %s | %.1fx | %.1fx | %.2f |\n", OversamplingChoice::rows[m].name, median (kestrun[m]), median (guitarix), median (ratios[m]));
        // guitarix.size() here is the full 3 × runsPerFigure, since any failed turn returned
        // earlier.
        std::printf ("\n(The medians of %d runs of each, in turns; the ratio is the median of the runs' ratios.)\n", (int) guitarix.size());
    }

    // Up and down again with nothing between, as the engine runs an oversampler.
    template <typename Oversampler>
    void throughOversampler (Oversampler& oversampler, juce::AudioBuffer<float>& buffer)
    {
        // The block that up-sampling returns is dropped and down-sampling writes back into the
        // same buffer, so only the filters' own delay and cost are measured.
        juce::dsp::AudioBlock<float> block (buffer);
        oversampler.processSamplesUp (block);
        oversampler.processSamplesDown (block);
    }

    // The oversampler's group delay at 1 kHz and its CPU milliseconds per second of stereo audio
    // in 128-sample blocks, at one rate.
    template <typename Oversampler, typename... Arguments>
    std::pair<double, double> measureOversampler (double rate, Arguments... arguments)
    {
        constexpr int blockSize = 128;
        // Two instances: the delay measurement runs its own noise through the first, so the timed
        // one starts from a freshly initialised state. Each needs initProcessing with the block
        // size before use.
        Oversampler delayed (arguments...);
        delayed.initProcessing (blockSize);
        const auto delay = AmpTest::groupDelaySamples ([&] (auto& b) { throughOversampler (delayed, b); }, rate, 2, blockSize, 1000.0);

        Oversampler timed (arguments...);
        timed.initProcessing (blockSize);
        const auto input = makeInput (rate, 2);
        juce::AudioBuffer<float> block (2, blockSize);
        auto busy = 0.0;
        // Denormals are flushed for the timed loop, since the filters' decaying tails could
        // otherwise slow the figures.
        juce::ScopedNoDenormals noDenormals;

        for (int position = 0; position < (int) (audioSecondsPerRun * rate); position += blockSize)
        {
            copyInput (input, block, position);
            const auto start = threadSeconds();
            throughOversampler (timed, block);
            busy += threadSeconds() - start;
        }

        // Busy CPU seconds over 6 s of audio, scaled by 1000, give milliseconds per second of
        // audio.
        return { delay, busy * 1000.0 / audioSecondsPerRun };
    }

    template <typename Oversampler, typename... Arguments>
    void printOversampler (const char* name, Arguments... arguments)
    {
        // Each rate builds its own fresh pair of oversamplers from the same arguments.
        const auto at48 = measureOversampler<Oversampler> (48000.0, arguments...);
        const auto at96 = measureOversampler<Oversampler> (96000.0, arguments...);
        std::printf ("| %s | %.2f | %.2f | %.2f ms | %.2f ms |\n", name, at48.first, at96.first, at48.second, at96.second);
    }

    // The power of the output outside the harmonics of a sine through the amplifier at its
    // defaults (drive 10), 48 kHz, in dB relative to a full-scale sine: what the drive section
    // folds back below the host's Nyquist frequency, and the filters let through.
    double aliasingDecibels (OversamplingChoice::Mode mode, double frequency)
    {
        constexpr double rate = 48000.0;
        // Order 16 gives a 65536-point FFT, whose bins are 48000 / 65536 ≈ 0.73 Hz apart.
        constexpr int order = 16, size = 1 << order, blockSize = 128;
        AmpTest::PreparedAmp amp (rate, blockSize, 2);
        amp.processor.setOversamplingMode (mode);

        // The first two seconds (96000 samples) are processed but not analysed, so that filters
        // and sag settle first.
        const auto settle = 2 * (int) rate;
        juce::AudioBuffer<float> output (2, settle + size);
        // Both channels carry the same sine at amplitude 0.1, which is −20 dBFS.
        for (int i = 0; i < output.getNumSamples(); ++i)
            for (int c = 0; c < 2; ++c)
                output.setSample (c, i, AmpTest::sine (frequency, rate, i, 0.1f));

        for (int start = 0; start < output.getNumSamples(); start += blockSize)
        {
            // jmin allows a short last block. Here 96000 + 65536 = 161536 samples divide into
            // exactly 1262 blocks of 128.
            juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, start, juce::jmin (blockSize, output.getNumSamples() - start));
            amp.process (block);
        }

        // A 4-term Blackman-Harris window keeps each harmonic's leakage 92 dB down within a few bins.
        std::vector<float> spectrum ((size_t) size * 2, 0.0f);
        // Only channel 0 is analysed. The vector is twice size long because the framework's
        // real-only transform works in place on 2N floats.
        std::copy_n (output.getReadPointer (0, settle), size, spectrum.begin());
        juce::dsp::WindowingFunction<float> window ((size_t) size, juce::dsp::WindowingFunction<float>::blackmanHarris, false);
        window.multiplyWithWindowingTable (spectrum.data(), (size_t) size);
        // The result holds interleaved real and imaginary pairs, with bin k at indices 2k and
        // 2k+1.
        juce::dsp::FFT (order).performRealOnlyForwardTransform (spectrum.data(), true);

        // Windowing a run of ones gives the window itself; the sum of its squares is the factor
        // that windowing scales a signal's energy by.
        std::vector<float> ones ((size_t) size, 1.0f);
        window.multiplyWithWindowingTable (ones.data(), (size_t) size);
        auto windowPower = 0.0;
        for (const auto w : ones)
            windowPower += (double) w * w;

        // Bins within 12 Hz of DC or of a harmonic (the window's main lobe and the sag's slow
        // swing) belong to the harmonics.
        constexpr double guard = 12.0;
        auto outside = 0.0;
        for (int k = 1; k < size / 2; ++k)
        {
            // For example, with a 1111 Hz sine, bin 1517 lies at about 1111.08 Hz. That is within
            // 12 Hz of the first harmonic, so it is skipped.
            const auto f = k * rate / size;
            const auto nearestHarmonic = std::round (f / frequency) * frequency;
            if (f < guard || std::abs (f - nearestHarmonic) < guard)
                continue;
            outside += std::norm (std::complex<double> (spectrum[(size_t) (2 * k)], spectrum[(size_t) (2 * k + 1)]));
        }

        // Parseval: the one-sided sum is half the windowed signal's energy; a full-scale sine's
        // mean square is one half.
        const auto meanSquare = 2.0 * outside / ((double) size * windowPower);
        // The result is in dB relative to a full-scale sine's mean square of 0.5. For example, a
        // meanSquare of 5e-11 gives −100 dB.
        return 10.0 * std::log10 (meanSquare / 0.5);
    }

    void printLatency()
    {
        std::printf ("\nThe oversampling filters alone (up and down, 4x, stereo, 128-sample blocks): group delay at\n"
                     "1 kHz in host samples by cross-spectrum of white noise, and CPU time per second of audio:\n\n");
        std::printf ("| oversampler | delay, 48 kHz | delay, 96 kHz | CPU, 48 kHz | CPU, 96 kHz |\n|---|---|---|---|---|\n");
        // For the framework's Oversampling, the arguments are 2 channels and factor 2, meaning 2²
        // = 4 times, with maximum quality on and integer latency off.
        printOversampler<HalfBandOversampler> ("linear phase (equiripple FIR half-bands)", (size_t) 2, (size_t) 2);
        printOversampler<juce::dsp::Oversampling<float>> ("the framework's polyphase IIR, maximum quality", (size_t) 2, (size_t) 2, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
        printOversampler<LowLatencyOversampler> ("low latency (polyphase allpass half-bands)", (size_t) 2);

        std::printf ("\nThe whole amplifier at 48 kHz: group delay at 1 kHz (drive 0, clean on, white noise at\n"
                     "-40 dBFS, cross-spectrum), and aliasing: the power outside the harmonics of a sine at -20 dBFS\n"
                     "through drive 10, relative to full scale:\n\n");
        std::printf ("| oversampling | group delay | aliasing, 1111 Hz | 2111 Hz | 4111 Hz |\n|---|---|---|---|---|\n");

        for (const auto& row : OversamplingChoice::rows)
        {
            AmpTest::PreparedAmp amp (48000.0, 128, 2);
            amp.processor.setOversamplingMode (row.mode);
            // These settings apply only to this amp's delay figure. aliasingDecibels builds its
            // own amp at the defaults for each frequency.
            AmpTest::setParameter (amp.processor, "drive", 0.0f);
            AmpTest::setParameter (amp.processor, "clean", 1.0f);
            const auto delay = AmpTest::groupDelaySamples ([&] (auto& b) { amp.process (b); }, 48000.0, 2, 128, 1000.0);

            std::printf ("| %s | %.2f samples | %.1f dB | %.1f dB | %.1f dB |\n", row.name, delay, aliasingDecibels (row.mode, 1111.0), aliasingDecibels (row.mode, 2111.0), aliasingDecibels (row.mode, 4111.0));
            std::fflush (stdout);
        }
    }

    // The stages index spent and stageNames, and those names must stay in the same order.
    // numStages must remain last, since it sizes the arrays.
    enum Stage
    {
        oversampling,
        driveChain,
        cabinet,
        toneStack,
        rest,
        numStages
    };

    const char* const stageNames[] = { "oversampling", "drive chain", "cabinet", "tone stack", "the rest" };

    /** Lets one loop time the steps of the engine and of the framework-built chain alike. */
    struct Steps
    {
        // Each member wraps one step of a chain. upsample returns the oversampled block that
        // ampChain then works on.
        std::function<void (juce::AudioBuffer<float>&)> beforeDrive;
        std::function<juce::dsp::AudioBlock<float> (juce::dsp::AudioBlock<float>&)> upsample;
        std::function<void (juce::dsp::AudioBlock<float>&)> ampChain, downsample, cabinet;
        std::function<void (juce::AudioBuffer<float>&)> toneStack;
        std::function<void (juce::AudioBuffer<float>&, juce::dsp::AudioBlock<float>&)> afterToneStack;
    };

    // The same steps of the engine, through its probe, and of the framework-built chain.
    template <typename Chain>
    Steps stepsOf (Chain& chain)
    {
        // The lambdas capture chain by reference, so the chain must outlive the returned Steps.
        // Both the probe and the reference chain must offer every member named here.
        return {
            [&chain] (auto& b) { chain.updateParameters(); chain.applyNoiseGate (b); chain.applySag (b); },
            [&chain] (auto& b) { return chain.upsample (b); },
            [&chain] (auto& b) { chain.runAmpChain (b); },
            [&chain] (auto& b) { chain.downsample (b); },
            [&chain] (auto& b) { chain.processCabinet (b); },
            [&chain] (auto& b) { chain.processToneStack (b); },
            [&chain] (auto& b, auto& block) { chain.applyOutputTrim (b); chain.applyMasterGain (block); },
        };
    }

    // CPU milliseconds per second of audio spent in each stage, 48 kHz stereo.
    std::array<double, numStages> stageMilliseconds (const Setting& setting, const juce::AudioBuffer<float>& input, const Steps& steps)
    {
        juce::AudioBuffer<float> buffer (setting.numChannels, setting.blockSize);
        std::array<double, numStages> spent {};
        const auto totalSamples = (int) (audioSecondsPerRun * setting.rate);

        for (int position = 0; position < totalSamples; position += setting.blockSize)
        {
            copyInput (input, buffer, position);
            juce::ScopedNoDenormals noDenormals;
            juce::dsp::AudioBlock<float> block (buffer);

            // lap charges the time since the last mark to a stage and moves the mark forward.
            // Oversampling collects two laps (up and down) and "the rest" collects two (before
            // drive and after the tone stack).
            auto mark = threadSeconds();
            const auto lap = [&] (Stage stage) {
                const auto now = threadSeconds();
                spent[(size_t) stage] += now - mark;
                mark = now;
            };

            steps.beforeDrive (buffer);
            lap (rest);
            auto upBlock = steps.upsample (block);
            lap (oversampling);
            steps.ampChain (upBlock);
            lap (driveChain);
            // Down-sampling writes the drive chain's output back into block, which the cabinet and
            // tone stack then process in place.
            steps.downsample (block);
            lap (oversampling);
            steps.cabinet (block);
            lap (cabinet);
            steps.toneStack (buffer);
            lap (toneStack);
            steps.afterToneStack (buffer, block);
            lap (rest);
        }

        // Converts the accumulated CPU seconds into milliseconds per second of audio.
        for (auto& s : spent)
            s *= 1000.0 / audioSecondsPerRun;
        return spent;
    }

    void printStages()
    {
        std::printf ("\nCPU time per second of audio by stage, 48 kHz stereo, built-in cabinet; before = the\n"
                     "framework's objects (the test suite's reference chain), after = the engine:\n\n");
        std::printf ("| block | stage | before | after | speed-up |\n|---|---|---|---|---|\n");

        for (const auto blockSize : { 64, 128, 512 })
        {
            const Setting setting { 48000.0, blockSize, 2, false };
            Setup setup (setting);
            ProcessorStageProbe probe (setup.amp.processor);
            // The reference chain is built from the same amplifier parameters as the engine, and
            // prepared at the same rate, block size and channels.
            ReferenceAmplifier reference (setup.amp.processor.getAmplifierParameters());
            reference.prepare (setting.rate, setting.blockSize, setting.numChannels);

            const auto after = stepsOf (probe);
            const auto before = stepsOf (reference);

            // Both chains get the same input, one after the other, in a single 6 s pass each.
            const auto beforeTimes = stageMilliseconds (setting, setup.input, before);
            const auto afterTimes = stageMilliseconds (setting, setup.input, after);
            auto beforeTotal = 0.0, afterTotal = 0.0;

            for (size_t stage = 0; stage < numStages; ++stage)
            {
                std::printf ("| %d | %s | %.2f ms | %.2f ms | %.1fx |\n", blockSize, stageNames[stage], beforeTimes[stage], afterTimes[stage], beforeTimes[stage] / afterTimes[stage]);
                beforeTotal += beforeTimes[stage];
                afterTotal += afterTimes[stage];
            }

            std::printf ("| %d | all | %.2f ms | %.2f ms | %.1fx |\n", blockSize, beforeTotal, afterTotal, beforeTotal / afterTotal);
        }
    }

    // CPU time per second of audio of a convolution with a 1 s stereo response, taken in at prepare.
    template <typename Convolution>
    double convolutionMilliseconds (double rate, int blockSize)
    {
        std::vector<double> figures;

        for (int run = 0; run < runsPerFigure; ++run)
        {
            Convolution convolution;
            // This is the same one-second decaying-noise response, seed 11, that
            // ImpulseResponseFile writes. Both convolution types are given it with the same
            // stereo, trim and normalise choices.
            convolution.loadImpulseResponse (AmpTest::decayingNoise ((int) rate, (float) rate * 0.2f, 11), rate, juce::dsp::Convolution::Stereo::yes, juce::dsp::Convolution::Trim::yes, juce::dsp::Convolution::Normalise::yes);
            convolution.prepare ({ rate, (juce::uint32) blockSize, 2 });

            const auto input = makeInput (rate, 2);
            juce::AudioBuffer<float> block (2, blockSize);
            const auto totalSamples = (int) (audioSecondsPerRun * rate);
            auto busy = 0.0;

            for (int position = 0; position < totalSamples; position += blockSize)
            {
                copyInput (input, block, position);
                juce::dsp::AudioBlock<float> audio (block);
                const auto start = threadSeconds();
                // Only the process call is inside the timed span; copying the input is not.
                convolution.process (juce::dsp::ProcessContextReplacing<float> (audio));
                busy += threadSeconds() - start;
            }

            figures.push_back (busy * 1000.0 / audioSecondsPerRun);
        }

        return median (figures);
    }

    void printConvolution()
    {
        std::printf ("\nCPU time per second of audio of the cabinet convolution alone, 1 s stereo response,\n"
                     "48 kHz stereo; before = the framework's Convolution, after = the engine's:\n\n");
        std::printf ("| block | before | after | speed-up |\n|---|---|---|---|\n");

        for (const auto blockSize : { 32, 64, 128, 256, 512 })
        {
            const auto before = convolutionMilliseconds<juce::dsp::Convolution> (48000.0, blockSize);
            const auto after = convolutionMilliseconds<PartitionedConvolution> (48000.0, blockSize);
            std::printf ("| %d | %.2f ms | %.2f ms | %.1fx |\n", blockSize, before, after, before / after);
        }
    }

    // The tuner's analysis on its own thread, fed the plucked note in device-sized pieces.
    double tunerPercentOfCore (double sampleRate)
    {
        const auto input = makeInput (sampleRate, 1);
        PitchDetector detector;
        detector.prepare (sampleRate);
        // 480 samples is 10 ms at 48 kHz.
        constexpr int piece = 480;
        std::vector<double> figures;

        for (int run = 0; run < runsPerFigure; ++run)
        {
            const auto samples = (int) (audioSecondsPerRun * sampleRate);
            const auto started = threadSeconds();

            // Wrapping at length − piece keeps every 480-sample read inside the one-second input:
            // at 48 kHz, offsets reach at most 47519, whose last sample is 47999. The detector is
            // prepared once, so later runs continue from its earlier state.
            for (int position = 0; position + piece <= samples; position += piece)
                detector.push (input.getReadPointer (0, position % (input.getNumSamples() - piece)), piece);

            // CPU seconds over 6 s of audio, times 100, gives the share of one core.
            figures.push_back (100.0 * (threadSeconds() - started) / audioSecondsPerRun);
        }

        return median (figures);
    }

    void printTuner()
    {
        std::printf ("\nThe tuner's analysis (its own thread, a reading every quarter frame), share of one core:\n\n");
        std::printf ("| rate | CPU |\n|---|---|\n");

        for (const auto rate : { 44100.0, 48000.0, 96000.0 })
            std::printf ("| %.1f kHz | %.2f %% |\n", rate / 1000.0, tunerPercentOfCore (rate));
    }

    // kestrun-render --list-presets as a whole process, over a preset folder of the given size
    // (a temporary XDG data folder of its own); seconds of wall time, the median of three runs.
    double presetListingSeconds (const juce::File& dataHome, int presets)
    {
        // The preset folder is emptied and recreated for each size, so presets from a larger size
        // never linger into a smaller one.
        const auto folder = dataHome.getChildFile ("Kestrun/Presets");
        folder.deleteRecursively();
        folder.createDirectory();

        // Every preset holds the saved state of a freshly constructed processor.
        VirtualAmplifierProcessor amp;
        juce::MemoryBlock state;
        amp.getStateInformation (state);

        // One name as long as a file system allows, among short ones.
        for (int i = 0; i < presets; ++i)
            folder.getChildFile ((i == 0 ? juce::String::repeatedString ("n", 240) : "Preset " + juce::String (i)) + ".kestrunpreset").replaceWithData (state.getData(), state.getSize());

        std::vector<double> figures;

        for (int run = 0; run < 3; ++run)
        {
            juce::ChildProcess render;
            const auto started = std::chrono::steady_clock::now();

            // env sets XDG_DATA_HOME for the child alone. If it cannot start, −1 is returned and
            // printed as the figure.
            if (! render.start (juce::StringArray { "env", "XDG_DATA_HOME=" + dataHome.getFullPathName(), KESTRUN_RENDER_PATH, "--list-presets" }, juce::ChildProcess::wantStdOut))
                return -1.0;

            // The listing is read as a terminal or a pipe would take it, to its end.
            int lines = 0;
            char buffer[65536];
            // Reading stops when readProcessOutput returns 0 or less, at the end of the output.
            for (int read; (read = render.readProcessOutput (buffer, sizeof (buffer))) > 0;)
                lines += (int) std::count (buffer, buffer + read, '\n');

            // The wait is bounded at 600 s.
            render.waitForProcessToFinish (600000);

            // A heading, the factory presets and every one of ours, or the figure means nothing.
            if (lines <= presets)
                return -1.0;

            // Wall time covers starting the process, reading all of its output and waiting for it
            // to finish.
            figures.push_back (std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count());
        }

        return median (figures);
    }

    void printPresetListing()
    {
        std::printf ("\nkestrun-render --list-presets as a whole process (wall time, median of 3 runs), beside the factory presets:\n\n");
        std::printf ("| user presets | seconds |\n|---|---|\n");
        // The temporary file's name serves only as a folder for XDG data; it is removed with
        // everything in it once all sizes are done.
        const juce::TemporaryFile dataHome;

        for (const auto presets : { 0, 1000, 10000 })
            std::printf ("| %d | %.3f |\n", presets, presetListingSeconds (dataHome.getFile(), presets));

        dataHome.getFile().deleteRecursively();
    }

    // One capture's real-time factor at its own rate (48 kHz), 64-sample blocks, in thread CPU
    // time: 10 s of the reference input played over and over, the median of three runs.
    double captureRealTimeFactor (Capture& capture, const std::vector<float>& input)
    {
        constexpr size_t blockSize = 64;
        const auto seconds = 10.0;
        // The total in samples comes from the capture's own rate: 10 s at 48 kHz is 480000, or
        // 7500 blocks of 64.
        const auto total = (size_t) (seconds * capture.getInfo().sampleRate);
        std::vector<float> block (blockSize);
        std::vector<double> figures;
        // Prepared once; reset before each run, so all three runs start from the same state.
        capture.prepare (blockSize);

        for (int run = 0; run < runsPerFigure; ++run)
        {
            capture.reset();
            const auto started = threadSeconds();

            for (size_t done = 0; done < total; done += blockSize)
            {
                for (size_t i = 0; i < blockSize; ++i)
                    block[i] = input[(done + i) % input.size()];
                capture.process (block.data(), blockSize);
            }

            figures.push_back (seconds / (threadSeconds() - started));
        }

        return median (figures);
    }

    void printCaptures()
    {
        // An empty path means the reference set was not found; the section then prints why and
        // measures nothing.
        const auto folder = CaptureTestFiles::captureFolder();
        std::printf ("\nCaptures (.nam), 48 kHz, 64-sample blocks, one core, exact tanh; real-time factor, the median\n"
                     "of %d runs of 10 s in thread CPU time, beside the reference library's figures with its fast\n"
                     "tanh as measured on the reference machines (its benchmodel tool / a renderer on it):\n\n",
                     runsPerFigure);

        if (folder.empty())
        {
            std::printf ("Not measured: the reference set (../shared/nam beside the checkout) is missing.\n");
            return;
        }

        // The reference library's speed with its fast tanh: NeuralAmpModelerCore daae2d0,
        // from the reference set's SPEED.md (columns "bm fast" and "ref fast"; 0 = not measured).
        const struct
        {
            const char* model;
            CaptureSize size;
            const char* description;
            // Real-time factors; 0 means the reference machines have no figure.
            double benchmodelFast, rendererFast;
        } models[] = {
            { "wavenet_a1_standard", CaptureSize::full, "WaveNet A1 standard", 12.9, 12.4 },
            { "A2", CaptureSize::full, "WaveNet A2 Full", 11.5, 11.2 },
            { "A2", CaptureSize::lite, "WaveNet A2 Lite", 56.0, 0.0 },
            { "slimmable_container", CaptureSize::full, "nano-size WaveNet (ReLU)", 48.8, 47.0 },
            { "slimmable_wavenet", CaptureSize::full, "slimmable WaveNet, 3 channels", 68.1, 77.2 },
            { "wavenet_condition_dsp", CaptureSize::full, "tiny WaveNet + condition WaveNet", 94.5, 107.0 },
            { "wavenet", CaptureSize::full, "tiny WaveNet", 203.0, 223.0 },
            { "lstm", CaptureSize::full, "LSTM, 3 hidden", 241.0, 284.0 },
        };

        const auto input = CaptureTestFiles::readFloatWav (folder + "/input.wav");
        std::printf ("| model | architecture | Kestrun | reference, benchmodel | reference, renderer | Kestrun / best reference |\n|---|---|---|---|---|---|\n");

        for (const auto& m : models)
        {
            // A model that fails to load gives a row with its error, and the rest are still
            // measured.
            auto loaded = Capture::loadFile (folder + "/models/" + m.model + ".nam", m.size);
            if (loaded.capture == nullptr)
            {
                std::printf ("| %s | %s | not loaded: %s | | | |\n", m.model, m.description, loaded.error.c_str());
                continue;
            }

            const auto kestrun = captureRealTimeFactor (*loaded.capture, input);
            // Compared with the better of the two reference figures; a 0 never wins here because
            // each model has at least one non-zero figure.
            const auto best = std::max (m.benchmodelFast, m.rendererFast);
            // 0 prints as "-" instead of "0.0x".
            const auto figure = [] (double x) { return x > 0.0 ? juce::String (x, 1) + "x" : juce::String ("-"); };
            std::printf ("| %s%s | %s | %.1fx | %s | %s | %.2f |\n", m.model, m.size == CaptureSize::lite ? " (Lite)" : "", m.description, kestrun, figure (m.benchmodelFast).toRawUTF8(), figure (m.rendererFast).toRawUTF8(), kestrun / best);
        }
    }

    // The first "model name" line of /proc/cpuinfo, trimmed of what precedes its colon. If none is
    // found, the framework's CPU model is used.
    juce::String cpuName()
    {
        for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/cpuinfo").loadFileAsString()))
            if (line.startsWith ("model name"))
                return line.fromFirstOccurrenceOf (":", false, false).trim();
        return juce::SystemStats::getCpuModel();
    }
}

int main (int argc, char** argv)
{
    // Each section name maps to a function. Every name must also appear in the usage text and in
    // the run order below, or sections.at throws.
    const std::map<juce::String, std::function<void()>> sections {
        { "guitarix", printGuitarixComparison },
        { "speed", printRealTimeFactors },
        { "blocks", printWorstBlocks },
        { "stages", printStages },
        { "convolution", printConvolution },
        { "latency", printLatency },
        { "tuner", printTuner },
        { "presets", printPresetListing },
        { "lv2", PlayerBenchmarks::printLv2 },
        { "vst3", PlayerBenchmarks::printVst3 },
        { "render", PlayerBenchmarks::printRender },
        { "captures", printCaptures },
    };
    // With no argument, every section runs.
    const juce::String chosen = argc > 1 ? argv[1] : "all";

    // More than one argument, or an unknown name, prints the usage and exits with status 1 before
    // the framework is initialised.
    if (argc > 2 || (chosen != "all" && sections.count (chosen) == 0))
    {
        std::fprintf (stderr, "usage: kestrun-benchmark [all | guitarix | lv2 | vst3 | render | latency | speed | blocks | stages | convolution | tuner | presets | captures]\n");
        return 1;
    }

    juce::ScopedJuceInitialiser_GUI juce;

    std::printf ("Machine: %s, %d cores; %s\n", cpuName().toRawUTF8(), juce::SystemStats::getNumCpus(), juce::SystemStats::getOperatingSystemName().toRawUTF8());
    std::printf ("A plucked note; each figure the median of %d runs of %.0f s of audio, in thread CPU time.\n", runsPerFigure, audioSecondsPerRun);
    std::printf ("Real-time factor = seconds of audio per second of one core.\n");

    // This list, not the map's alphabetical order, fixes the order in which "all" runs the
    // sections.
    for (const auto* name : { "guitarix", "lv2", "vst3", "render", "latency", "speed", "blocks", "stages", "convolution", "tuner", "presets", "captures" })
        if (chosen == "all" || chosen == name)
            sections.at (name)();

    return 0;
}

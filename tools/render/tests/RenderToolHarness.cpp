/*
 * Gives each test its own temporary folder and points XDG_DATA_HOME at a data folder inside it, so
 * whatever the tool looks up there comes from the test. The destructor restores the variable and
 * deletes the folder. Tests write input WAVs into the folder, run the built kestrun-render as a
 * child process and read its output back.
 */
#include "RenderToolHarness.h"

#include "tests/TestFixtures.h"

#include <cmath>
#include <cstdlib>

// createTempFile only picks an unused name; the constructor body creates the folder.
RenderToolHarness::RenderToolHarness()
    : directory (juce::File::createTempFile ("kestrun-render-tests")),
      savedDataHome (std::getenv ("XDG_DATA_HOME") != nullptr ? std::optional<std::string> (std::getenv ("XDG_DATA_HOME")) : std::nullopt)
{
    directory.createDirectory();
    // The old value is already copied into savedDataHome, because setenv may replace the string
    // that getenv returned.
    setenv ("XDG_DATA_HOME", getDataHome().getFullPathName().toRawUTF8(), 1);
}

RenderToolHarness::~RenderToolHarness()
{
    // A variable that was unset is unset again, not set to an empty string.
    if (savedDataHome.has_value())
        setenv ("XDG_DATA_HOME", savedDataHome->c_str(), 1);
    else
        unsetenv ("XDG_DATA_HOME");

    directory.deleteRecursively();
}

juce::File RenderToolHarness::getDataHome() const
{
    return directory.getChildFile ("data");
}

juce::File RenderToolHarness::file (const juce::String& name) const
{
    return directory.getChildFile (name);
}

juce::File RenderToolHarness::writeWav (const juce::String& name, const juce::AudioBuffer<float>& samples, double sampleRate, int bits) const
{
    return AmpTest::writeWav (file (name), samples, sampleRate, bits);
}

RenderToolHarness::Audio RenderToolHarness::readWav (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // A missing or unreadable file gives an Audio with its default values.
    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    Audio audio;

    if (reader != nullptr)
    {
        audio.samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (audio.samples.getArrayOfWritePointers(), audio.samples.getNumChannels(), 0, audio.samples.getNumSamples());
        audio.sampleRate = reader->sampleRate;
        audio.bitsPerSample = reader->bitsPerSample;
        audio.isFloat = reader->usesFloatingPointData;
    }

    return audio;
}

RenderToolHarness::Run RenderToolHarness::run (const juce::StringArray& arguments)
{
    juce::StringArray command { KESTRUN_RENDER_PATH };
    command.addArray (arguments);
    return runCommand (command);
}

RenderToolHarness::Run RenderToolHarness::runCommand (const juce::StringArray& command)
{
    juce::ChildProcess process;
    Run result;

    // If the process cannot start, Run keeps its default values.
    if (process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        // Output is read to the end before the wait, so a child that fills the pipe is not left
        // blocked; stdout and stderr arrive together in one string.
        result.output = process.readAllProcessOutput();
        process.waitForProcessToFinish (60000);
        result.exitCode = (int) process.getExitCode();
    }

    return result;
}

juce::AudioBuffer<float> RenderToolHarness::pluckedNotes (double seconds, double sampleRate)
{
    const auto length = (int) (seconds * sampleRate);
    const double notes[] = { 82.41, 110.0, 146.83, 196.0, 246.94, 329.63 };
    const auto noteLength = (int) (0.4 * sampleRate);
    juce::AudioBuffer<float> samples (1, length);

    for (int i = 0; i < length; ++i)
    {
        // Each note lasts 0.4 s and the six repeat in turn: at 48 kHz, sample 20000 falls in note
        // 1, 110 Hz.
        const auto frequency = notes[(size_t) (i / noteLength) % std::size (notes)];
        const auto t = (double) (i % noteLength) / sampleRate;
        double value = 0.0;

        for (int harmonic = 1; harmonic <= 8; ++harmonic)
            value += std::sin (juce::MathConstants<double>::twoPi * frequency * harmonic * t) * std::exp (-t * (3.0 + harmonic)) / harmonic;

        // The eight amplitudes add up to about 2.72, so the 0.25 keeps every sample below about
        // 0.68.
        samples.setSample (0, i, (float) (0.25 * value));
    }

    return samples;
}

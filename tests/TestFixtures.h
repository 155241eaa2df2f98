#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/fsuid.h>
#include <unistd.h>
#include <vector>

namespace AmpTest
{
    /** Permissions hold nothing back from root, which the tests may run as: while this lives, the
        calling thread opens files with the rights of the user nobody, so that a file without read
        permission cannot be read. Other threads keep their own rights.
    */
    class FilesOpenedAsNobody
    {
    public:
        FilesOpenedAsNobody()
        {
            if (asRoot)
            {
                setfsgid (nobody);
                setfsuid (nobody);
            }
        }

        ~FilesOpenedAsNobody()
        {
            if (asRoot)
            {
                setfsuid (0);
                setfsgid (0);
            }
        }

    private:
        static constexpr unsigned int nobody = 65534;
        const bool asRoot = geteuid() == 0;

        JUCE_DECLARE_NON_COPYABLE (FilesOpenedAsNobody)
    };

    /** Writes the buffer to a WAV file, replacing the file, and returns it; a format the writer
        cannot take leaves an empty file.
    */
    inline juce::File writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate, int bitsPerSample = 24)
    {
        file.deleteFile();
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (stream.get(), sampleRate, (unsigned int) buffer.getNumChannels(), bitsPerSample, {}, 0));

        if (writer != nullptr)
        {
            stream.release();
            writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
        }

        return file;
    }

    /** A guitar-like take: plucked notes of a few harmonics at random pitches and strengths, a
        faint hum and hiss, a pause after the middle long enough for the gate to close, and
        slightly different channels so that a swapped or shared channel shows. Its peaks stay
        below 1.6 times the loudness.
    */
    inline juce::AudioBuffer<float> guitarTake (double rate, int length, int numChannels, juce::Random& random, float loudness = 1.0f)
    {
        const auto noteLength = (int) (rate * 0.23);
        juce::AudioBuffer<float> take (numChannels, length);
        auto frequency = 110.0;
        auto amplitude = 0.5f;

        for (int i = 0; i < length; ++i)
        {
            const auto inNote = i % noteLength;
            if (inNote == 0)
            {
                frequency = 82.4 * std::pow (2.0, random.nextInt (24) / 12.0);
                amplitude = 0.05f + 0.9f * random.nextFloat();
            }

            const auto pause = i > length / 2 && i < length / 2 + (int) (rate * 0.4);
            const auto t = inNote / rate;
            const auto phase = juce::MathConstants<double>::twoPi * frequency * t;
            const auto note = pause ? 0.0 : amplitude * std::exp (-4.0 * t) * (std::sin (phase) + 0.4 * std::sin (2.0 * phase) + 0.2 * std::sin (3.0 * phase));
            const auto hum = 0.001 * std::sin (juce::MathConstants<double>::twoPi * 50.0 * i / rate);

            for (int c = 0; c < numChannels; ++c)
                take.setSample (c, i, ((float) ((1.0 - 0.1 * c) * note + hum) + 1.0e-4f * (random.nextFloat() - 0.5f)) * loudness);
        }

        return take;
    }

    /** Starts a program without waiting for it, its output thrown away; -1 if it cannot start. */
    inline pid_t startQuietly (const juce::StringArray& command)
    {
        std::vector<std::string> words;
        for (const auto& word : command)
            words.push_back (word.toStdString());

        std::vector<char*> argv;
        for (auto& word : words)
            argv.push_back (word.data());
        argv.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

        pid_t pid = -1;
        const auto started = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy (&actions);
        return started == 0 ? pid : -1;
    }
} // namespace AmpTest

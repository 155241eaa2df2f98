#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <optional>
#include <string>

/** A temporary folder to make input files in, and a way to run kestrun-render on them. The
    tool's user presets are looked for in the folder's "data", not in the user's own.
*/
class RenderToolHarness
{
public:
    struct Audio
    {
        juce::AudioBuffer<float> samples;
        double sampleRate = 0.0;
        unsigned int bitsPerSample = 0;
        bool isFloat = false;
    };

    struct Run
    {
        int exitCode = -1;
        juce::String output;
    };

    RenderToolHarness();
    ~RenderToolHarness();

    juce::File file (const juce::String& name) const;
    const juce::File& getDirectory() const noexcept { return directory; }
    juce::File getDataHome() const;

    /** Writes a WAV file, 32-bit float unless other bits are asked for. */
    juce::File writeWav (const juce::String& name, const juce::AudioBuffer<float>& samples, double sampleRate = 48000.0, int bits = 32) const;
    static Audio readWav (const juce::File& file);

    /** Runs the tool to completion; output holds stdout and stderr together. */
    static Run run (const juce::StringArray& arguments);

    /** Runs any command the same way, for runs that need a shell around the tool. */
    static Run runCommand (const juce::StringArray& command);

    /** Decaying plucked-string notes with a few harmonics, like a clean DI guitar track. */
    static juce::AudioBuffer<float> pluckedNotes (double seconds, double sampleRate = 48000.0);

private:
    const juce::File directory;
    const std::optional<std::string> savedDataHome;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RenderToolHarness)
};

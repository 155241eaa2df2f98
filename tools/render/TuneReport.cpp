/*
 * Feeds the input to the pitch detector as a sum of its channels and prints one reading at the end
 * of each 100 ms line. Each line's end is computed from its number rather than added up, so
 * rounding does not drift. A last stretch shorter than 100 ms gets no line.
 */
#include "TuneReport.h"

#include "RenderInput.h"
#include "engine/TunerNote.h"
#include "engine/dsp/PitchDetector.h"

#include <cmath>
#include <vector>

namespace
{
    constexpr double secondsPerLine = 0.1;
    constexpr int samplesPerRead = 4096;

    juce::String describe (int line, const TunerNote& note)
    {
        const auto time = juce::String (line * secondsPerLine, 2);

        if (! note.isValid())
            return time + " -";

        // In tenths, so that a reading just flat of the note shows as +0.0, not -0.0.
        const auto tenths = (int) std::lround (note.cents * 10.0f);
        // Example: -0.04 cents rounds to 0 tenths and shows +0.0, while -6.94 gives -69 tenths and
        // shows -6.9.
        const auto cents = juce::String (tenths < 0 ? "-" : "+") + juce::String (std::abs (tenths) / 10) + "." + juce::String (std::abs (tenths) % 10);

        return time + " " + note.name + juce::String (note.octave) + " " + cents + " " + juce::String (note.frequency, 2);
    }
}

juce::Result TuneReport::print (const juce::File& input, float referenceA4, std::ostream& out)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader;

    if (const auto result = RenderInput::open (input, formats, reader); result.failed())
        return result;

    PitchDetector detector;
    detector.prepare (reader->sampleRate);

    const auto numChannels = (int) reader->numChannels;
    const auto length = reader->lengthInSamples;
    juce::AudioBuffer<float> buffer (numChannels, samplesPerRead);
    std::vector<float> mono ((size_t) samplesPerRead);
    juce::int64 position = 0;

    for (int line = 1;; ++line)
    {
        const auto lineEnd = (juce::int64) std::llround (line * secondsPerLine * reader->sampleRate);
        // A line that would run past the end stops the report with success, so a file shorter than
        // 100 ms prints nothing.
        if (lineEnd > length)
            return juce::Result::ok();

        while (position < lineEnd)
        {
            // Never reads past the line's end, so each reading covers exactly the samples up to
            // lineEnd.
            const auto n = (int) juce::jmin ((juce::int64) samplesPerRead, lineEnd - position);

            if (! reader->read (buffer.getArrayOfWritePointers(), numChannels, position, n))
                return juce::Result::fail ("cannot read input '" + input.getFullPathName() + "' at sample " + juce::String (position));

            // Channels are added together, not averaged.
            juce::FloatVectorOperations::copy (mono.data(), buffer.getReadPointer (0), n);
            for (int channel = 1; channel < numChannels; ++channel)
                juce::FloatVectorOperations::add (mono.data(), buffer.getReadPointer (channel), n);

            detector.push (mono.data(), n);
            position += n;
        }

        out << describe (line, TunerNote::fromFrequency (detector.getReading().frequency, referenceA4)) << "\n";
    }
}

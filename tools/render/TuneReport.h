#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <ostream>

/** kestrun-render --tune: what the tuner reads in a recording, one line per 100 ms of it, from
    the first 100 ms on. A line holds the time in seconds, the note with its octave, the deviation
    in cents and the frequency in Hz ("0.30 A2 +6.9 110.44"), or the time and "-" where there
    is no reading.
*/
class TuneReport
{
public:
    /** Reads the file through the tuner's analysis and prints as it goes. The message of a
        failure is one line naming the problem.
    */
    static juce::Result print (const juce::File& input, float referenceA4, std::ostream& out);
};

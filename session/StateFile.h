#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/** A saved state or a preset on disk: read with a bound on its size and checked by the rules
    the engine's restore follows, and written through an AtomicFileWriter, so a failed write
    leaves the file it would replace as it was.
*/
class StateFile
{
public:
    struct Contents
    {
        juce::MemoryBlock block;
        std::unique_ptr<juce::XmlElement> state; // the root element, "Parameters"
    };

    /** Fails with a message that calls the file `what` and says what is wrong with it. */
    static juce::Result read (const juce::File& file, const juce::String& what, Contents& contents);

    /** Writes the state framed as the engine saves it. A failure names the system's reason. */
    static juce::Result write (const juce::File& file, const juce::XmlElement& state);

    /** Writes a block as getStateInformation gives it, as "Save current state..." does. */
    static juce::Result write (const juce::File& file, const juce::MemoryBlock& block);
};

#pragma once

#include <juce_core/juce_core.h>

/** Makes SIGINT and SIGTERM delete one file and end the process with status 128 plus the
    signal's number, as shells expect (130 and 143).
*/
class InterruptCleanup
{
public:
    /** Call once, before the file can exist; the path is copied where the handler can reach it
        without allocating. Returns false when the path is too long to keep.
    */
    static bool removeOnInterrupt (const juce::File& file);
};

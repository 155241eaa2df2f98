#pragma once

#include <juce_core/juce_core.h>

/** A one-line progress bar on stderr, drawn only while stderr is a terminal so that logs and
    pipes get no control characters.
*/
class ProgressMeter
{
public:
    ProgressMeter();

    /** Redraws the bar when the shown percentage changes; fraction runs from 0 to 1. */
    void update (double fraction);

    /** Clears the bar's line, leaving the terminal as it was before. */
    void finish();

private:
    const bool enabled;
    int shownPercent = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProgressMeter)
};

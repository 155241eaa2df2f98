/*
 * Draws a 40-column bar after a carriage return, so each redraw overwrites the last one; a
 * shownPercent of -1 means nothing is drawn on the line.
 */
#include "ProgressMeter.h"

#include <cstdio>
#include <unistd.h>

namespace
{
    constexpr int barWidth = 40;
}

ProgressMeter::ProgressMeter()
    : enabled (isatty (STDERR_FILENO) == 1)
{
}

void ProgressMeter::update (double fraction)
{
    if (! enabled)
        return;

    const auto percent = juce::jlimit (0, 100, (int) (fraction * 100.0));

    if (percent == shownPercent)
        return;

    shownPercent = percent;
    // Integer scaling: 37% fills 37 * 40 / 100 = 14 columns.
    const auto filled = percent * barWidth / 100;
    const auto bar = juce::String::repeatedString ("#", filled) + juce::String::repeatedString ("-", barWidth - filled);
    std::fprintf (stderr, "\r[%s] %3d%%", bar.toRawUTF8(), percent);
    std::fflush (stderr);
}

void ProgressMeter::finish()
{
    if (! enabled || shownPercent < 0)
        return;

    // After the carriage return, \033[K erases the rest of the line.
    std::fputs ("\r\033[K", stderr);
    std::fflush (stderr);
    shownPercent = -1;
}

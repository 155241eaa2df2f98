/*
 * Copies one path into a static buffer, then installs a handler for SIGINT and SIGTERM that
 * unlinks that path and exits.
 */
#include "InterruptCleanup.h"

#include <csignal>
#include <cstring>
#include <unistd.h>

namespace
{
    char pathToRemove[4096] = {};

    // Only async-signal-safe calls here.
    extern "C" void removeAndExit (int signal)
    {
        unlink (pathToRemove);
        _exit (128 + signal);
    }
}

bool InterruptCleanup::removeOnInterrupt (const juce::File& file)
{
    const auto* path = file.getFullPathName().toRawUTF8();

    // The >= leaves room for the terminating zero.
    if (std::strlen (path) >= sizeof (pathToRemove))
        return false;

    std::strcpy (pathToRemove, path);

    struct sigaction action = {};
    action.sa_handler = removeAndExit;
    sigemptyset (&action.sa_mask);
    // Both signals are blocked while the handler runs, so a second one cannot interrupt the
    // unlink.
    sigaddset (&action.sa_mask, SIGINT);
    sigaddset (&action.sa_mask, SIGTERM);

    return sigaction (SIGINT, &action, nullptr) == 0 && sigaction (SIGTERM, &action, nullptr) == 0;
}

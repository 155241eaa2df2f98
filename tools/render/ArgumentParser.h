#pragma once

#include "RenderRequest.h"

/** Reads kestrun-render's command line into a RenderRequest, checking its syntax: option
    names, option values, numbers and the two file arguments. Whether a parameter ID exists
    or a file is usable is for the renderer to find out.
*/
class ArgumentParser
{
public:
    /** Relative paths are resolved against the given folder. */
    explicit ArgumentParser (const juce::File& workingDirectory);

    /** Parses the arguments that follow the program name. On failure the message names
        the first problem found and the request is left partly filled.
    */
    juce::Result parse (const juce::StringArray& arguments, RenderRequest& request) const;

    /** The text that --help prints. */
    static juce::String getUsage();

private:
    juce::File resolve (const juce::String& path) const;

    const juce::File workingDirectory;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ArgumentParser)
};

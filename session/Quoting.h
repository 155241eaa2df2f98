#pragma once

#include <juce_core/juce_core.h>

/** How messages and file names show text: names in single quotes, bytes as %XX escapes. */
namespace Quoting
{
    inline juce::String quoted (const juce::String& text)
    {
        return "'" + text + "'";
    }

    inline juce::String quoted (const juce::File& file)
    {
        return quoted (file.getFullPathName());
    }

    /** The byte as '%' and two upper-case hex digits. */
    inline juce::String percentEscaped (unsigned char byte)
    {
        return "%" + juce::String::toHexString ((int) byte).paddedLeft ('0', 2).toUpperCase();
    }
}

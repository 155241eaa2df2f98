#include "XmlPreScan.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstring>
#include <limits>

bool XmlPreScan::isSafeToParse (const char* text, size_t numBytes) noexcept
{
    // The framework walks UTF-8 trusting its lead bytes; a broken sequence would take it past
    // the end of the text.
    if (! juce::CharPointer_UTF8::isValidString (text, (int) std::min (numBytes, (size_t) std::numeric_limits<int>::max())))
        return false;

    const auto* p = text;
    const auto* const end = text + numBytes;

    const auto startsWith = [&p, end] (const char* prefix) {
        const auto length = std::strlen (prefix);
        return (size_t) (end - p) >= length && std::memcmp (p, prefix, length) == 0;
    };

    const auto skipPast = [&p, end] (const char* terminator) {
        const auto length = std::strlen (terminator);
        const auto* found = std::search (p, end, terminator, terminator + length);
        p = found == end ? end : found + length;
    };

    int depth = 0;

    while (p < end)
    {
        if (*p != '<')
        {
            ++p;
            continue;
        }

        if (startsWith ("<!--"))
        {
            skipPast ("-->");
        }
        else if (startsWith ("<![CDATA["))
        {
            skipPast ("]]>");
        }
        else if (startsWith ("<!"))
        {
            return false;
        }
        else if (startsWith ("<?"))
        {
            // Inside an element, the framework's parser can loop for ever on one.
            if (depth > 0)
                return false;

            skipPast ("?>");
        }
        else if (startsWith ("</"))
        {
            depth = std::max (0, depth - 1);
            skipPast (">");
        }
        else
        {
            // A start tag: '>' inside quoted attribute values does not end it.
            char quote = 0;

            for (++p; p < end; ++p)
            {
                if (quote != 0)
                {
                    if (*p == quote)
                        quote = 0;
                }
                else if (*p == '"' || *p == '\'')
                {
                    quote = *p;
                }
                else if (*p == '>')
                {
                    break;
                }
            }

            if (p == end)
                break;

            const auto selfClosing = p[-1] == '/';
            ++p;

            if (! selfClosing && ++depth > maximumDepth)
                return false;
        }
    }

    return true;
}

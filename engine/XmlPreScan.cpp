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

    while (p < end && juce::CharacterFunctions::isWhitespace (*p))
        ++p;

    if (startsWith ("<?"))
    {
        const char* terminator = "?>";
        const auto* close = std::search (p, end, terminator, terminator + 2);

        if (close == end)
            return false;

        p = close + 2;
    }

    int elements = 0;

    for (; p < end; ++p)
    {
        if (*p != '<')
            continue;

        if (startsWith ("<?") || (startsWith ("<!") && ! startsWith ("<!--") && ! startsWith ("<![CDATA[")))
            return false;

        if (! startsWith ("</") && ! startsWith ("<!") && ++elements > maximumElements)
            return false;
    }

    return true;
}

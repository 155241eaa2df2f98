#include "XmlPreScan.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace
{
    // The characters the framework's reader takes into a name.
    bool isNameCharacter (juce::juce_wchar c) noexcept
    {
        return juce::CharacterFunctions::isLetterOrDigit (c) || c == '_' || c == '-' || c == ':' || c == '.';
    }

    /** The framework's reader takes names, such as "6a" or "-a", that its elements then refuse as
        invalid. This checks every run of name characters that the reader could take as a tag name
        (after a '<') or as an attribute name (before an '=' and a quote) as the elements do,
        wherever it stands: the reader's idea of where a tag, value or comment ends after an
        error is its own.
    */
    bool namesAreValid (const char* p, const char* textEnd)
    {
        // The reader's text ends at the first zero byte, as does the UTF-8 check before this.
        const auto* const end = std::find (p, textEnd, '\0');

        const auto skipWhitespace = [end] (const char* q) {
            while (q < end && juce::CharacterFunctions::isWhitespace (*q))
                ++q;
            return q;
        };

        bool afterTagOpening = false;

        while (p < end)
        {
            auto next = juce::CharPointer_UTF8 (p);
            const auto c = next.getAndAdvance();

            if (! isNameCharacter (c))
            {
                afterTagOpening = c == '<' || (afterTagOpening && juce::CharacterFunctions::isWhitespace (c));
                p = next.getAddress();
                continue;
            }

            const auto* const start = p;
            while (p < end && isNameCharacter (juce::CharPointer_UTF8 (p).getAndAdvance()))
                p = (++juce::CharPointer_UTF8 (p)).getAddress();

            auto q = skipWhitespace (p);
            const auto isAttributeName = q < end && *q == '=' && (q = skipWhitespace (q + 1)) < end && (*q == '"' || *q == '\'');

            if ((afterTagOpening || isAttributeName)
                && ! juce::XmlElement::isValidXmlName (juce::String (juce::CharPointer_UTF8 (start), juce::CharPointer_UTF8 (p))))
                return false;

            afterTagOpening = false;
        }

        return true;
    }
}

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

    return namesAreValid (text, end);
}

#pragma once

#include <cstddef>

/** A cheap look at XML text before the framework's recursive parser sees it. The parser recurses
    once per nesting level, expands entities from a document type declaration recursively, and
    loops for ever on a processing instruction followed by text inside an element, so text from
    files, hosts or settings is parsed only when this scan accepts it.
*/
class XmlPreScan
{
public:
    /** Every start tag counts, wherever it stands, so no nesting can go deeper than this however
        the text quotes or breaks its tags. Far more than any document the program writes: a
        saved state holds 11 elements, a settings file a few dozen.
    */
    static constexpr int maximumElements = 1024;

    /** False when the text is not valid UTF-8, holds more than maximumElements start tags, a
        document type or processing instruction other than the leading XML declaration, a tag or
        attribute name that is no valid XML name where the reader takes one (never inside a
        quoted value), or a character reference that would take the reader past the text's end.
    */
    static bool isSafeToParse (const char* text, size_t numBytes) noexcept;
};

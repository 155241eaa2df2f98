#pragma once

#include <cstddef>

/** A cheap look at XML text before the framework's recursive parser sees it. The parser recurses
    once per nesting level and expands entities from a document type declaration recursively, so
    text from files, hosts or settings is parsed only when this scan accepts it.
*/
class XmlPreScan
{
public:
    /** Deeper than any document the program writes (states and settings nest four levels at most). */
    static constexpr int maximumDepth = 256;

    /** False when the text is not valid UTF-8, when elements nest deeper than maximumDepth,
        when it declares a document type or holds a processing instruction inside an element.
    */
    static bool isSafeToParse (const char* text, size_t numBytes) noexcept;
};

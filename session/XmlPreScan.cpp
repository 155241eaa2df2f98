#include "XmlPreScan.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace
{
    // The characters the framework's reader takes into a name.
    bool isIdentifierCharacter (juce::juce_wchar c) noexcept
    {
        if (c < 160)
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == ':' || c == '.';

        return juce::CharacterFunctions::isLetterOrDigit (c);
    }

    /** Walks the text step by step as the framework's reader does, up to the end of the root
        element, and looks at every name it would give an element or attribute: the reader takes
        names, such as "6a" or "-a", that its elements then refuse as invalid. Quoted values,
        text and comments are passed over exactly as the reader passes over them, so that what
        a value holds never counts as a name, and the reader's idea of where a value or a tag
        ends after an error is followed too. It also stops where the reader would step past the
        end of the text: a character reference "&#x" that the text ends in.
    */
    class NameScan
    {
    public:
        explicit NameScan (const juce::String& text)
            : input (text.getCharPointer())
        {
        }

        bool accepts()
        {
            skipNextWhiteSpace();

            if (juce::CharacterFunctions::compareUpTo (input, juce::CharPointer_ASCII ("<?xml"), 5) == 0)
            {
                const auto headerEnd = juce::CharacterFunctions::find (input, juce::CharPointer_ASCII ("?>"));

                // The reader reads nothing after a declaration that is never closed.
                if (headerEnd.isEmpty())
                    return true;

                input = headerEnd + 2;
                skipNextWhiteSpace();
            }

            readNextElement (true);
            return ! refused;
        }

    private:
        using Pointer = juce::String::CharPointerType;

        void refuse()
        {
            refused = true;
            input = Pointer ("");
            outOfData = true;
        }

        juce::juce_wchar readNextChar() noexcept
        {
            const auto c = input.getAndAdvance();

            if (c == 0)
            {
                outOfData = true;
                --input;
            }

            return c;
        }

        Pointer endOfToken (Pointer p) const noexcept
        {
            while (isIdentifierCharacter (*p))
                ++p;

            return p;
        }

        void checkName (Pointer start, Pointer end)
        {
            if (! juce::XmlElement::isValidXmlName (juce::String (start, end)))
                refuse();
        }

        bool skipPast (const char* terminator)
        {
            const auto offset = input.indexOf (juce::CharPointer_ASCII (terminator));

            if (offset < 0)
                return false;

            input += offset + (int) std::strlen (terminator);
            return true;
        }

        void skipNextWhiteSpace()
        {
            for (;;)
            {
                input.incrementToEndOfWhitespace();

                if (input.isEmpty())
                {
                    outOfData = true;
                    return;
                }

                if (*input == '<' && input[1] == '!' && input[2] == '-' && input[3] == '-')
                {
                    input += 4;

                    if (! skipPast ("-->"))
                    {
                        outOfData = true;
                        return;
                    }

                    continue;
                }

                if (*input == '<' && input[1] == '?')
                {
                    input += 2;

                    if (! skipPast ("?>"))
                    {
                        outOfData = true;
                        return;
                    }

                    continue;
                }

                return;
            }
        }

        // What the reader makes of an entity; the text only matters where it starts with '<'.
        juce::String readEntity()
        {
            ++input;

            for (const auto* known : { "amp;", "quot;", "apos;", "lt;", "gt;" })
            {
                const auto length = (int) std::strlen (known);

                if (input.compareIgnoreCaseUpTo (juce::CharPointer_ASCII (known), length) == 0)
                {
                    input += length;
                    return known[0] == 'l' ? "<" : "";
                }
            }

            if (*input == '#')
            {
                ++input;

                if (*input == 'x' || *input == 'X')
                {
                    ++input;

                    for (int digits = 0; input[0] != ';'; ++input)
                        if (juce::CharacterFunctions::getHexDigitValue (input[0]) < 0 || ++digits > 8)
                            break;

                    // The reader steps over whatever ended the digits, even the end of the text.
                    if (*input == 0)
                        refuse();
                    else
                        ++input;
                }
                else if (input[0] >= '0' && input[0] <= '9')
                {
                    for (int digits = 0;; ++input)
                    {
                        if (input[0] == 0)
                            return {};

                        if (input[0] == ';' || ++digits > 12)
                            break;
                    }

                    ++input;
                }

                return {};
            }

            const auto nameStart = input;
            const auto semicolon = input.indexOf ((juce::juce_wchar) ';');

            if (semicolon < 0)
            {
                outOfData = true;
                return {};
            }

            // Without a document type, the reader keeps an unknown entity's name as its text.
            input += semicolon + 1;
            return juce::String (nameStart, (size_t) semicolon);
        }

        void readQuotedString()
        {
            const auto quote = readNextChar();

            while (! outOfData)
            {
                const auto c = readNextChar();

                if (c == quote)
                    return;

                --input;

                if (c == '&')
                {
                    readEntity();
                    continue;
                }

                for (;;)
                {
                    const auto character = *input;

                    if (character == quote)
                    {
                        ++input;
                        return;
                    }

                    if (character == '&')
                        break;

                    if (character == 0)
                    {
                        outOfData = true;
                        break;
                    }

                    ++input;
                }
            }
        }

        // True where the reader would make an element.
        bool readNextElement (bool alsoParseSubElements)
        {
            skipNextWhiteSpace();

            if (outOfData || *input != '<')
                return false;

            ++input;
            auto end = endOfToken (input);

            if (end == input)
            {
                skipNextWhiteSpace();
                end = endOfToken (input);

                if (end == input)
                    return false;
            }

            checkName (input, end);

            if (refused)
                return false;

            input = end;

            for (;;)
            {
                skipNextWhiteSpace();
                const auto c = *input;

                if (c == '/' && input[1] == '>')
                {
                    input += 2;
                    break;
                }

                if (c == '>')
                {
                    ++input;

                    if (alsoParseSubElements)
                        readChildElements();

                    break;
                }

                if (! isIdentifierCharacter (c))
                    break;

                const auto nameStart = input;
                const auto nameEnd = endOfToken (input);
                input = nameEnd;
                skipNextWhiteSpace();

                if (readNextChar() != '=')
                    break;

                skipNextWhiteSpace();

                if (*input != '"' && *input != '\'')
                    break;

                checkName (nameStart, nameEnd);
                readQuotedString();
            }

            return ! refused;
        }

        void readChildElements()
        {
            for (;;)
            {
                const auto beforeWhiteSpace = input;
                skipNextWhiteSpace();

                if (outOfData)
                    return;

                if (*input == '<')
                {
                    if (input[1] == '/')
                    {
                        skipPast (">");
                        return;
                    }

                    if (input[1] == '!' && juce::CharacterFunctions::compareUpTo (input + 2, juce::CharPointer_ASCII ("[CDATA["), 7) == 0)
                    {
                        input += 9;

                        if (! skipPast ("]]>"))
                        {
                            outOfData = true;
                            return;
                        }
                    }
                    else if (! readNextElement (true))
                    {
                        return;
                    }

                    continue;
                }

                input = beforeWhiteSpace;

                if (! readText())
                    return;
            }
        }

        // A run of text up to the next tag; false where the reader ends the element there.
        bool readText()
        {
            for (;;)
            {
                const auto c = *input;

                if (c == '<')
                {
                    if (input[1] == '!' && input[2] == '-' && input[3] == '-')
                    {
                        input += 4;

                        if (! skipPast ("-->"))
                        {
                            outOfData = true;
                            return false;
                        }

                        continue;
                    }

                    return true;
                }

                if (c == 0)
                {
                    outOfData = true;
                    return false;
                }

                if (c == '&')
                {
                    // An entity whose text starts a tag is read as elements in its own right.
                    const auto entity = readEntity();

                    if (refused)
                        return false;

                    if (entity.startsWithChar ('<') && entity[1] != 0)
                    {
                        const auto resumeAt = input;
                        const auto wasOutOfData = outOfData;
                        input = entity.getCharPointer();
                        outOfData = false;

                        while (readNextElement (true))
                        {
                        }

                        if (refused)
                            return false;

                        input = resumeAt;
                        outOfData = wasOutOfData;
                    }

                    continue;
                }

                while (*input != '<' && *input != '&' && *input != 0)
                    ++input;
            }
        }

        Pointer input;
        bool outOfData = false, refused = false;
    };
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

    // The reader's text ends at the first zero byte, as the framework's strings do; a byte
    // order mark is dropped, as the framework does when it reads a file.
    auto length = (size_t) (std::find (text, end, '\0') - text);
    auto start = text;

    if (length >= 3 && std::memcmp (start, "\xef\xbb\xbf", 3) == 0)
    {
        start += 3;
        length -= 3;
    }

    return NameScan (juce::String::fromUTF8 (start, (int) length)).accepts();
}

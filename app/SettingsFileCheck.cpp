#include "SettingsFileCheck.h"

#include "session/SavedStateReader.h"
#include "session/XmlPreScan.h"

#include <cstring>

namespace
{
    // The characters toBase64Encoding writes, from '+' up.
    bool isEncodingCharacter (juce::juce_wchar c) noexcept
    {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '+';
    }

    // Text beside child elements: the framework's single-line writer, which the properties file
    // uses for values held as XML, dereferences a null line ending on such content.
    bool hasMixedContent (const juce::XmlElement& element)
    {
        auto hasText = false, hasElements = false;

        for (auto* child : element.getChildIterator())
        {
            if (child->isTextElement())
                hasText = true;
            else if (hasMixedContent (*child))
                return true;
            else
                hasElements = true;
        }

        return hasText && hasElements;
    }

    // The element names the framework looks up when it reads the settings: it matches them
    // regardless of case, but asserts that no one writes them in another case, as no settings
    // file of its own does.
    bool hasNameInAnotherCase (const juce::XmlElement& element)
    {
        for (const auto* name : { "PROPERTIES", "VALUE", "DEVICESETUP", "MIDIINPUT" })
            if (element.getTagName().equalsIgnoreCase (name) && element.getTagName() != name)
                return true;

        for (auto* child : element.getChildIterator())
            if (hasNameInAnotherCase (*child))
                return true;

        return false;
    }
}

void SettingsFileCheck::removeIfUnsafe (const juce::File& file)
{
    if (! file.exists())
        return;

    if (file.isDirectory())
        return;

    juce::FileInputStream stream (file);
    juce::MemoryBlock content;

    if (! stream.failedToOpen())
        juce::MemoryOutputStream (content, false).writeFromInputStream (stream, largestSettingsFile + 1);

    // The framework tries its binary formats first; Kestrun writes XML only, and a compressed
    // binary file could unpack to any size.
    const auto startsWith = [&content] (const char* magic) { return content.getSize() >= 4 && std::memcmp (content.getData(), magic, 4) == 0; };
    const auto isBinary = startsWith ("PROP") || startsWith ("CPRP");

    const auto safe = ! stream.failedToOpen() && (juce::int64) content.getSize() <= largestSettingsFile && ! isBinary
                      && XmlPreScan::isSafeToParse (static_cast<const char*> (content.getData()), content.getSize());

    // The pre-scan bounds the nesting, so parsing here to look at the structure is safe. The
    // framework checks the outer element's name before it parses the rest, so that name counts
    // even when the rest does not parse. The text is made as the framework makes it from a
    // file, which drops a byte order mark.
    // A zero byte after the data: the framework's conversion reads one byte past a text that is
    // a byte order mark alone.
    const auto size = (int) content.getSize();
    content.append ("", 1);
    const auto text = juce::String::createStringFromData (content.getData(), size);
    const auto xml = safe ? juce::XmlDocument::parse (text) : nullptr;
    const auto outer = safe ? juce::XmlDocument (text).getDocumentElement (true) : nullptr;

    if (! safe || (xml != nullptr && (hasMixedContent (*xml) || hasNameInAnotherCase (*xml)))
        || (outer != nullptr && hasNameInAnotherCase (*outer)))
        file.deleteFile();
}

void SettingsFileCheck::removeUnusableEntries (juce::PropertySet& settings)
{
    if (settings.containsKey ("filterState") && ! isUsableStateText (settings.getValue ("filterState")))
        settings.removeValue ("filterState");
}

bool SettingsFileCheck::isUsableStateText (const juce::String& text)
{
    const auto dot = text.indexOfChar ('.');

    if (dot < 1 || dot > 9 || ! text.substring (0, dot).containsOnly ("0123456789"))
        return false;

    const auto size = text.substring (0, dot).getLargeIntValue();
    const auto encoded = text.substring (dot + 1);

    if (size < 1 || size > SavedStateReader::largestStateSize)
        return false;

    if ((juce::int64) encoded.length() != (size * 8 + 5) / 6)
        return false;

    for (auto p = encoded.getCharPointer(); ! p.isEmpty(); ++p)
        if (! isEncodingCharacter (*p))
            return false;

    return true;
}

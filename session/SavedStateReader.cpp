#include "SavedStateReader.h"

#include "XmlPreScan.h"

namespace
{
    // The state becomes a ValueTree, which has no place for text between elements.
    void removeText (juce::XmlElement& element)
    {
        element.deleteAllTextElements();

        for (auto* child : element.getChildIterator())
            removeText (*child);
    }
}

std::unique_ptr<juce::XmlElement> SavedStateReader::read (const void* data, int sizeInBytes, juce::StringRef tagName)
{
    // The framing getXmlFromBinary expects: magic number, text length, text.
    constexpr juce::uint32 magic = 0x21324356;

    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != magic)
        return {};

    const auto declaredLength = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

    if (declaredLength <= 0)
        return {};

    const auto length = (size_t) juce::jmin (sizeInBytes - 8, declaredLength);

    if (! XmlPreScan::isSafeToParse (static_cast<const char*> (data) + 8, length))
        return {};

    auto xml = juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (data) + 8, (int) length));

    // Matched regardless of case, as the framework's hasTagName does, but without its debug
    // build's objection to a block whose case differs.
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (tagName))
        return {};

    removeText (*xml);
    return xml;
}

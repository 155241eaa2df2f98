/*
 * Checks a saved state's framing and pre-scans its XML text before parsing it, and returns the
 * element only when every check passes and the tag matches.
 */
#include "SavedStateReader.h"

#include "XmlPreScan.h"

std::unique_ptr<juce::XmlElement> SavedStateReader::read (const void* data, int sizeInBytes, juce::StringRef tagName)
{
    // The framing getXmlFromBinary expects: magic number, text length, text.
    constexpr juce::uint32 magic = 0x21324356;

    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != magic)
        return {};

    const auto declaredLength = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

    if (declaredLength <= 0)
        return {};

    // A declared length past the block is cut to the bytes present; for example, a 100-byte block
    // declaring 500 has 92 bytes scanned.
    const auto length = (size_t) juce::jmin (sizeInBytes - 8, declaredLength);

    if (! XmlPreScan::isSafeToParse (static_cast<const char*> (data) + 8, length))
        return {};

    auto xml = juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr || ! xml->hasTagName (tagName))
        return {};

    return xml;
}

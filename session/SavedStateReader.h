#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/** Reads the XML out of a saved-state block with the framework's framing rules, refusing text
    the XML pre-scan does not accept.
*/
class SavedStateReader
{
public:
    /** The largest block that can hold a state; a state of the ten parameters takes about 600 bytes. */
    static constexpr int largestStateSize = 1 << 20;

    /** The block's root element, without text between elements, when it is one named tagName;
        otherwise nullptr.
    */
    static std::unique_ptr<juce::XmlElement> read (const void* data, int sizeInBytes, juce::StringRef tagName);
};

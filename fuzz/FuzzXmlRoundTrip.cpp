// Two ways into the XML pre-scan. Any bytes as text: what the scan accepts, the framework must
// parse without reading past the text's end. And the bytes as a name, a cabinet path and any
// value in a state and a settings file as Kestrun writes them: the scan must accept what the
// framework writes, and the values must read back the same.
#include "engine/ParameterTable.h"
#include "session/SavedState.h"
#include "session/SavedStateReader.h"
#include "session/XmlPreScan.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const juce::uint8* data, size_t size)
{
    const auto* text = reinterpret_cast<const char*> (data);

    if (XmlPreScan::isSafeToParse (text, size))
        juce::parseXML (juce::String::fromUTF8 (text, (int) size));

    if (! juce::CharPointer_UTF8::isValidString (text, (int) size))
        return 0;

    // The text cut at its first zero, as any string the program holds.
    const auto value = juce::String::fromUTF8 (text, (int) size);

    juce::XmlElement state (ParameterTable::stateType);
    state.setAttribute ("name", value);
    state.setAttribute (SavedState::impulseResponseProperty, "/home/player/" + value + "/cab.wav");
    state.createNewChildElement ("PARAM")->setAttribute ("id", value);

    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (state, block);
    const auto readBack = SavedStateReader::read (block.getData(), (int) block.getSize(), ParameterTable::stateType);

    if (readBack == nullptr || readBack->getStringAttribute ("name") != state.getStringAttribute ("name")
        || readBack->getStringAttribute (SavedState::impulseResponseProperty) != state.getStringAttribute (SavedState::impulseResponseProperty))
        std::abort();

    // The settings file's format: one VALUE element per entry.
    juce::XmlElement settings ("PROPERTIES");
    auto* entry = settings.createNewChildElement ("VALUE");
    entry->setAttribute ("name", "lastImpulseResponseFolder");
    entry->setAttribute ("val", value);
    const auto document = settings.toString();

    if (! XmlPreScan::isSafeToParse (document.toRawUTF8(), document.getNumBytesAsUTF8()))
        std::abort();

    return 0;
}

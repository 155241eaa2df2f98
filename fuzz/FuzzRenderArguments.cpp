// Parses any bytes, split at zero bytes, as kestrun-render's command line.
#include "tools/render/ArgumentParser.h"

extern "C" int LLVMFuzzerTestOneInput (const juce::uint8* data, size_t size)
{
    juce::StringArray arguments;
    const auto* text = reinterpret_cast<const char*> (data);

    for (size_t start = 0; start <= size;)
    {
        auto end = start;
        while (end < size && text[end] != 0)
            ++end;

        // kestrun-render refuses arguments that are not valid UTF-8 before parsing.
        if (! juce::CharPointer_UTF8::isValidString (text + start, (int) (end - start)))
            return 0;

        arguments.add (juce::String::fromUTF8 (text + start, (int) (end - start)));
        start = end + 1;
    }

    RenderRequest request;
    ArgumentParser (juce::File ("/tmp")).parse (arguments, request);
    return 0;
}

// Restores any bytes as a saved state: the engine must neither crash nor take a value that is
// no finite number, and what it saves then must restore as well.
#include "FuzzEngine.h"

#include <limits>

extern "C" int LLVMFuzzerTestOneInput (const juce::uint8* data, size_t size)
{
    auto& processor = FuzzEngine::shared();
    processor.setStateInformation (data, (int) juce::jmin (size, (size_t) std::numeric_limits<int>::max()));
    FuzzEngine::abortUnlessFinite (processor);

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    processor.setStateInformation (saved.getData(), (int) saved.getSize());
    FuzzEngine::abortUnlessFinite (processor);
    return 0;
}

// Restores any bytes as a saved state: the engine must neither crash nor take a value that is
// no finite number, and what it saves again must restore.
#include "engine/VirtualAmplifierProcessor.h"

#include <cmath>
#include <cstdlib>
#include <limits>

extern "C" int LLVMFuzzerTestOneInput (const juce::uint8* data, size_t size)
{
    static const juce::ScopedJuceInitialiser_GUI framework;

    VirtualAmplifierProcessor processor;
    processor.setStateInformation (data, (int) juce::jmin (size, (size_t) std::numeric_limits<int>::max()));

    for (auto* parameter : processor.getParameters())
        if (! std::isfinite (parameter->getValue()))
            std::abort();

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    VirtualAmplifierProcessor().setStateInformation (saved.getData(), (int) saved.getSize());
    return 0;
}

// Restores any bytes as a saved state: the engine must neither crash nor take a value that is
// no finite number, and what it saves then must restore as well.
#include "engine/VirtualAmplifierProcessor.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace
{
    // One engine for all inputs: set up once, and never torn down, as the process just ends.
    VirtualAmplifierProcessor& engine()
    {
        static auto* processor = [] {
            juce::initialiseJuce_GUI();
            return new VirtualAmplifierProcessor();
        }();
        return *processor;
    }

    void expectFiniteValues (VirtualAmplifierProcessor& processor)
    {
        for (auto* parameter : processor.getParameters())
            if (! std::isfinite (parameter->getValue()))
                std::abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput (const juce::uint8* data, size_t size)
{
    auto& processor = engine();
    processor.setStateInformation (data, (int) juce::jmin (size, (size_t) std::numeric_limits<int>::max()));
    expectFiniteValues (processor);

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    processor.setStateInformation (saved.getData(), (int) saved.getSize());
    expectFiniteValues (processor);
    return 0;
}

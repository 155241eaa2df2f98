#pragma once

#include "engine/VirtualAmplifierProcessor.h"

#include <cmath>
#include <cstdlib>

/** The engine the state and settings fuzz targets restore into, and their check on it. */
namespace FuzzEngine
{
    /** One engine for all inputs: set up once, and never torn down, as the process just ends. */
    inline VirtualAmplifierProcessor& shared()
    {
        static auto* processor = [] {
            juce::initialiseJuce_GUI();
            return new VirtualAmplifierProcessor();
        }();
        return *processor;
    }

    /** A parameter value that is no finite number is a finding. */
    inline void abortUnlessFinite (VirtualAmplifierProcessor& processor)
    {
        for (auto* parameter : processor.getParameters())
            if (! std::isfinite (parameter->getValue()))
                std::abort();
    }
}

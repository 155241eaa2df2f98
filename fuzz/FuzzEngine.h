#pragma once

#include "plugin/VirtualAmplifierProcessor.h"

#include <cmath>
#include <cstdlib>

/** The engine the state and settings fuzz targets restore into, and their check on it. */
namespace FuzzEngine
{
    /** One engine for all inputs, set up once. It and the framework are torn down when the
        process ends, so the framework's leak detector in the debug build finds nothing left.
    */
    inline VirtualAmplifierProcessor& shared()
    {
        struct Engine
        {
            juce::ScopedJuceInitialiser_GUI framework;
            VirtualAmplifierProcessor processor;
        };

        static Engine engine;
        return engine.processor;
    }

    /** A parameter value that is no finite number is a finding. */
    inline void abortUnlessFinite (VirtualAmplifierProcessor& processor)
    {
        for (auto* parameter : processor.getParameters())
            if (! std::isfinite (parameter->getValue()))
                std::abort();
    }
}

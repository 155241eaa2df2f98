#pragma once

#include "../../engine/OversamplingChoice.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

/** What one run of kestrun-render was asked to do, as read from its command line. */
struct RenderRequest
{
    enum class Action
    {
        render,
        tune,
        showHelp,
        showVersion,
        listParameters,
        listPresets
    };

    /** One --set option: a parameter ID and a value in the parameter's own range. */
    struct Setting
    {
        juce::String id;
        float value = 0.0f;
    };

    static constexpr int defaultBlockSize = 512;
    static constexpr int maximumBlockSize = 8192;

    Action action = Action::render;
    juce::File input, output;
    juce::File stateFile, impulseResponse;
    juce::File capture; // a capture to play as the amp
    bool captureOnly = false; // the capture alone, without the rest of the amplifier
    juce::String preset; // a preset's name, or a file when presetFile exists
    juce::File presetFile;
    std::vector<Setting> settings;
    int blockSize = defaultBlockSize;
    std::optional<OversamplingChoice::Mode> oversampling; // none: as the state has it
    // The pitch of A4 for --tune, when given.
    std::optional<float> reference;
};

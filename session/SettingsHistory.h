#pragma once

#include "ImpulseResponseChoice.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

/** Undo and redo for the amplifier's settings. A step is every parameter's value and the cabinet
    chosen after one move: a knob drag or a switch click from its start to its end (the
    framework's change gestures), a preset loaded or another cabinet chosen. Changes made without a gesture, such as a host's automation,
    become part of the next step's starting point. Runs on the message thread.
*/
class SettingsHistory : private juce::AudioProcessorParameter::Listener
{
public:
    /** Steps beyond this are forgotten, oldest first. */
    static constexpr size_t mostSteps = 200;

    /** Without a cabinet to follow, a step is the parameters alone. */
    explicit SettingsHistory (juce::AudioProcessor& processorToFollow, ImpulseResponseChoice* cabinetToFollow = nullptr);
    ~SettingsHistory() override;

    /** Runs a change that is no gesture, such as loading a preset, as one step. */
    template <typename Change>
    void record (Change&& change)
    {
        checkpoint();
        change();
        checkpoint();
    }

    bool canUndo() const;
    bool canRedo() const noexcept { return position + 1 < steps.size(); }

    /** Puts the settings back as they were before the last step; the host hears of every value. */
    void undo();
    void redo();

private:
    struct Step
    {
        std::vector<float> values;
        juce::File cabinet;

        bool operator== (const Step& other) const { return values == other.values && cabinet == other.cabinet; }
        bool operator!= (const Step& other) const { return ! operator== (other); }
    };

    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int, bool) override;

    void checkpoint();
    Step take() const;
    void apply (const Step& step);

    juce::AudioProcessor& processor;
    ImpulseResponseChoice* const cabinet;
    std::vector<Step> steps;
    size_t position = 0;
    bool applying = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsHistory)
};

#include "SettingsHistory.h"

SettingsHistory::SettingsHistory (juce::AudioProcessor& processorToFollow)
    : processor (processorToFollow)
{
    for (auto* parameter : processor.getParameters())
        parameter->addListener (this);
}

SettingsHistory::~SettingsHistory()
{
    for (auto* parameter : processor.getParameters())
        parameter->removeListener (this);
}

void SettingsHistory::parameterGestureChanged (int, bool)
{
    // Before a move, its starting point; after it, where it ended.
    if (! applying)
        checkpoint();
}

SettingsHistory::Values SettingsHistory::currentValues() const
{
    Values values;

    for (const auto* parameter : processor.getParameters())
        values.push_back (parameter->getValue());

    return values;
}

void SettingsHistory::checkpoint()
{
    auto values = currentValues();

    if (! steps.empty() && steps[position] == values)
        return;

    // A new move ends the steps that could have been redone.
    if (! steps.empty())
        steps.resize (position + 1);

    steps.push_back (std::move (values));

    if (steps.size() > mostSteps)
        steps.erase (steps.begin());

    position = steps.size() - 1;
}

bool SettingsHistory::canUndo() const
{
    return position > 0 || (! steps.empty() && steps[position] != currentValues());
}

void SettingsHistory::undo()
{
    // Settings that moved without a gesture since the last step can be got back by redo.
    checkpoint();

    if (position == 0)
        return;

    apply (steps[--position]);
}

void SettingsHistory::redo()
{
    if (! canRedo())
        return;

    apply (steps[++position]);
}

void SettingsHistory::apply (const Values& values)
{
    const juce::ScopedValueSetter<bool> applyingNow (applying, true);
    const auto& parameters = processor.getParameters();

    for (int i = 0; i < juce::jmin (parameters.size(), (int) values.size()); ++i)
        if (parameters[i]->getValue() != values[(size_t) i])
            parameters[i]->setValueNotifyingHost (values[(size_t) i]);
}

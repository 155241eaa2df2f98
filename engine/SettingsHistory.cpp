#include "SettingsHistory.h"

#include "ParameterSnapshot.h"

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

void SettingsHistory::checkpoint()
{
    auto values = ParameterSnapshot::take (processor);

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
    return position > 0 || (! steps.empty() && steps[position] != ParameterSnapshot::take (processor));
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
    ParameterSnapshot::apply (processor, values);
}

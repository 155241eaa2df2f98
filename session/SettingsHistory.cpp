#include "SettingsHistory.h"

#include "ParameterSnapshot.h"

SettingsHistory::SettingsHistory (juce::AudioProcessor& processorToFollow, ImpulseResponseChoice* cabinetToFollow)
    : processor (processorToFollow), cabinet (cabinetToFollow)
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
    auto values = take();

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
    return position > 0 || (! steps.empty() && steps[position] != take());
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

SettingsHistory::Step SettingsHistory::take() const
{
    return { ParameterSnapshot::take (processor), cabinet != nullptr ? cabinet->getFile() : juce::File() };
}

void SettingsHistory::apply (const Step& step)
{
    const juce::ScopedValueSetter<bool> applyingNow (applying, true);
    ParameterSnapshot::apply (processor, step.values);

    if (cabinet != nullptr && cabinet->getFile() != step.cabinet)
        cabinet->choose (step.cabinet);
}

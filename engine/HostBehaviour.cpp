#include "HostBehaviour.h"

// The saved session's name for the loaded impulse response's absolute path.
const juce::Identifier HostBehaviour::impulseResponseProperty { "impulseResponse" };

void HostBehaviour::prepare (double, int, int, double, double) {}

void HostBehaviour::restoreImpulseResponse (juce::ValueTree& state)
{
    const auto path = state.getProperty (impulseResponseProperty).toString();
    state.removeProperty (impulseResponseProperty, nullptr);
    loadRestoredImpulseResponse (path);
}

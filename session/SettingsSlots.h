#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <optional>
#include <vector>

/** A and B: two complete sets of settings to compare. The parameters hold the active set; this
    keeps the other. Until B is first used it is a copy of A. A saved state carries the other set
    as a "SLOT" element named after it, so that both come back with a session or the app's
    settings; a state without one leaves the slots as they are.
*/
class SettingsSlots
{
public:
    explicit SettingsSlots (juce::AudioProcessor& processorToServe);

    bool isBActive() const noexcept { return bActive; }

    /** Keeps the settings as the active set and brings in the other; the host hears of every
        value that changes.
    */
    void switchSlots();

    /** B becomes a copy of A, whichever is active. */
    void copyAToB();

    /** The other set as a saved state's child, once B has been used; invalid before. */
    juce::ValueTree toState() const;

    /** Takes the other set from a restored state's child made by toState. */
    void restore (const juce::ValueTree& slot);

    /** The other set, normalised in the parameters' order; nullopt until B is first used. */
    const std::optional<std::vector<float>>& getOther() const noexcept { return other; }

    /** Called after the other set changed: a switch, a copy or a restore. */
    std::function<void()> onOtherChanged;

private:
    juce::AudioProcessor& processor;
    std::optional<std::vector<float>> other; // normalised, in the parameters' order
    bool bActive = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsSlots)
};

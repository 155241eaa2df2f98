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
    static constexpr const char* elementName = "SLOT";

    explicit SettingsSlots (juce::AudioProcessor& processorToServe);

    bool isBActive() const noexcept { return bActive; }

    /** Keeps the settings as the active set and brings in the other; the host hears of every
        value that changes.
    */
    void switchSlots();

    /** B becomes a copy of A, whichever is active. */
    void copyAToB();

    /** Adds the other set to a state about to be saved, once B has been used. */
    void writeTo (juce::ValueTree& state) const;

    /** Takes the other set out of a restored state, when it holds one. */
    void readFrom (juce::ValueTree& state);

    /** Takes every trace of the slots out of a state, as a preset holds one set of settings. */
    static void removeFrom (juce::XmlElement& state);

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

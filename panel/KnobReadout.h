#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <vector>

/** The value of the knob under the mouse or being turned, in the knob's own unit, on a small
    plate over its label; it stays a moment after the mouse has left, and a double-click on it
    opens a field to type a value into (Return sets it as one step to undo, Escape leaves it).
    The panel passes on its knobs' mouse events and its own, ticks it from its timer and paints
    it over its children.
*/
class KnobReadout
{
public:
    struct Knob
    {
        juce::Slider* slider;
        juce::RangedAudioParameter* parameter;
    };

    /** plateFor gives the plate's place in the panel for a knob, by its index in knobs. */
    KnobReadout (juce::Component& panelToDrawOn, std::vector<Knob> knobsToShow, std::function<juce::Rectangle<int> (size_t)> plateFor);
    ~KnobReadout();

    /** A value as the plate shows it: decibels for the knobs that reach below zero, the others
        from 0 to 10.
    */
    static juce::String format (const juce::RangedAudioParameter& parameter, float value);

    void mouseEnter (const juce::MouseEvent& event);
    void mouseExit (const juce::MouseEvent& event);
    void mouseDrag (const juce::MouseEvent& event);
    void mouseMove (const juce::MouseEvent& event);
    void mouseDoubleClick (const juce::MouseEvent& event);

    /** About 30 times a second: follows the value and hides the plate once it is left alone. */
    void tick();
    void paint (juce::Graphics& g) const;

    /** The index of the knob whose plate shows, or -1. */
    int getShownKnob() const noexcept { return shown; }

private:
    int indexOf (const juce::Component* component) const noexcept;
    void show (int knob);
    void hide();
    void openEntry();
    void closeEntry();
    bool applyEntry();
    juce::Rectangle<int> getPlate() const;

    juce::Component& panel;
    const std::vector<Knob> knobs;
    const std::function<juce::Rectangle<int> (size_t)> plateFor;
    int shown = -1, holdTicks = 0;
    bool hovering = false;
    juce::String shownText;
    std::unique_ptr<juce::TextEditor> entry, closedEntry;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KnobReadout)
};

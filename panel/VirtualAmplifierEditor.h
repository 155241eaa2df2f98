#pragma once

#include "ImpulseResponseRow.h"
#include "InputMeter.h"
#include "KnobReadout.h"
#include "MetalButtonLookAndFeel.h"
#include "MetalKnobLookAndFeel.h"
#include "MetalToggleLookAndFeel.h"
#include "MidiLearnMenu.h"
#include "OversamplingMenu.h"
#include "PresetStrip.h"
#include "TunerDisplay.h"
#include "VUMeterComponent.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>
#include <vector>

class VirtualAmplifierProcessor;

/** The amplifier's panel, shown as the main window's content: the picture of the amplifier
    head with its knobs, switches, pilot lamp, output meter, the LOAD IR button with the
    cabinet's row above it, and the preset strip. A knob under the mouse or being turned shows
    its value over its label. An audio file dropped on it becomes the cabinet. While it has the
    keyboard focus, the arrow keys and Page Up and Page Down step through the presets, Ctrl+S
    saves one, Ctrl+Z undoes, Ctrl+Shift+Z redoes and Escape ends tuning.
*/
class VirtualAmplifierEditor : public juce::AudioProcessorEditor,
                               public juce::FileDragAndDropTarget,
                               private juce::Timer
{
public:
    explicit VirtualAmplifierEditor (VirtualAmplifierProcessor& processorToEdit);
    ~VirtualAmplifierEditor() override;

    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;
    void mouseEnter (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseMove (const juce::MouseEvent& event) override;
    void mouseDoubleClick (const juce::MouseEvent& event) override;
    bool keyPressed (const juce::KeyPress& key) override;
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

private:
    struct PanelKnob
    {
        const char* parameterId;
        const char* label;
        float centreX; // as a fraction of the panel width
    };

    // The panel's knobs from left to right: everything about a knob is here.
    static constexpr std::array<PanelKnob, 7> panelKnobs { {
        { "bass", "BASS", 0.3699074f },
        { "mid", "MID", 0.4300926f },
        { "treble", "TREBLE", 0.4902778f },
        { "drive", "OVERDRIVE", 0.5504630f },
        { "presence", "PRESENCE", 0.6106482f },
        { "master", "MASTER", 0.6708333f },
        { "gate", "GATE", 0.7310185f },
    } };

    void timerCallback() override;

    void setupKnob (juce::Slider& knob, const char* parameterId);
    // How the panel's painted labels scale: 1 at the default size.
    float getLabelScale() const noexcept;
    // Where a painted label sits: a box of the given size at 1:1, centred on the point.
    juce::Rectangle<int> getLabelBox (float centreX, float centreY, float boxWidth) const noexcept;
    juce::Rectangle<int> getInputLabelBox() const noexcept;
    void drawPowerLamp (juce::Graphics& g, float xFraction, float yFraction, bool isOn);
    // The figures of a meter's decibel scale, above it.
    static void drawMeterScale (juce::Graphics& g, int meterX, int meterTop, const std::function<float (float)>& xOfDb);
    void chooseImpulseResponse();
    // Shows TUNE and the tuner's display as the tuner is, however it was switched.
    void showTuner();
    void setTunerOn (bool on);
    void loadChosenFile (const juce::File& file);
    // Shows, or hides, which control a MIDI learn waits for.
    void showLearning();

    VirtualAmplifierProcessor& audioProcessor;

    juce::Image backgroundImage;

    MetalKnobLookAndFeel knobLookAndFeel;
    MetalToggleLookAndFeel toggleLookAndFeel;
    MetalButtonLookAndFeel buttonLookAndFeel;

    std::array<juce::Slider, panelKnobs.size()> knobs;
    juce::ToggleButton powerSwitch, cleanSwitch;
    juce::TextButton loadIrButton { "LOAD IR" };

    std::unique_ptr<juce::FileChooser> fileChooser;

    VUMeterComponent vuMeter;
    OversamplingMenu oversamplingMenu { audioProcessor };
    PresetStrip presetStrip;

    // Left of the preset strip while the band has room for both: a small knob for the "input"
    // parameter, the input's meter and TUNE; the tuner's display covers the grille while it is on.
    juce::Slider inputKnob;
    InputMeter inputMeter;
    juce::TextButton tuneButton { "TUNE" };
    TunerDisplay tunerDisplay;

    ImpulseResponseRow impulseResponseRow;
    std::unique_ptr<KnobReadout> readout;

    // Shown across the top while a MIDI learn waits for a controller.
    juce::Label learnHint;

    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>> sliderAttachments;
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment>> buttonAttachments;
    std::vector<std::unique_ptr<MidiLearnMenu>> midiLearnMenus;

    // Lets the tests drive the meter timer and the chooser's callback without a window or dialog.
    friend class VirtualAmplifierEditorProbe;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VirtualAmplifierEditor)
};

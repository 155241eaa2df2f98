/*
 * Builds and runs the amplifier's panel over the processor. The constructor creates every control,
 * binds each knob and switch to its parameter through attachments, gives each a MIDI learn menu
 * and starts a 30 Hz timer. resized places the knobs and switches as fractions of the panel and
 * the bottom band at fixed pixel sizes from the bottom-right corner, hiding what does not fit;
 * paint draws the picture, the lamp and scaled labels. The timer polls the processor for meter
 * levels, tuner state and MIDI learn, while knob mouse events go to the readout, which paints over
 * the children.
 */
#include "VirtualAmplifierEditor.h"

#include "plugin/EditorFactory.h"
#include "plugin/VirtualAmplifierProcessor.h"

#include <BinaryData.h>

namespace
{
    // Switch centres as fractions of the width, and their shared centre and label offset as
    // fractions of the height; paint and resized both read these, so the labels stay on the
    // switches.
    constexpr float powerSwitchX = 0.2766798f;
    constexpr float cleanSwitchX = 0.3083004f;
    constexpr float switchCentreY = 0.7f;
    constexpr float switchLabelOffsetY = 0.08f;
    const juce::Colour labelColour { 0xFFF8F8F8 };
}

VirtualAmplifierEditor::VirtualAmplifierEditor (VirtualAmplifierProcessor& processorToEdit)
    : AudioProcessorEditor (processorToEdit),
      audioProcessor (processorToEdit),
      presetStrip (processorToEdit, processorToEdit.getPresetPrograms(), processorToEdit.getSettingsHistory(), processorToEdit.getSettingsSlots(), processorToEdit.getImpulseResponseChoice(), buttonLookAndFeel),
      inputMeter (processorToEdit.inputLevel),
      tunerDisplay (processorToEdit.tuner),
      impulseResponseRow (
          processorToEdit.getImpulseResponseChoice(),
          [&processorToEdit] (const juce::File& file) { processorToEdit.chooseImpulseResponse (file); },
          buttonLookAndFeel)
{
    // If the image cannot be decoded it stays invalid, and paint leaves only the dark fill.
    backgroundImage = juce::ImageCache::getFromMemory (BinaryData::amp_background_png,
                                                       BinaryData::amp_background_pngSize);

    // knobs[i] is bound to panelKnobs[i]; resized, paint and the readout rely on that shared
    // index.
    for (size_t i = 0; i < knobs.size(); ++i)
        setupKnob (knobs[i], panelKnobs[i].parameterId);

    // Each switch toggles on click, is bound to its parameter, and gets a MIDI learn menu indexed
    // by the parameter's row.
    for (auto [toggle, parameterId] : { std::pair { &powerSwitch, "power" }, std::pair { &cleanSwitch, "clean" } })
    {
        toggle->setLookAndFeel (&toggleLookAndFeel);
        toggle->setClickingTogglesState (true);
        addAndMakeVisible (*toggle);
        buttonAttachments.push_back (std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
            audioProcessor.parameters, parameterId, *toggle));
        midiLearnMenus.push_back (std::make_unique<MidiLearnMenu> (audioProcessor.midiControl, *toggle, ParameterTable::indexOf (parameterId)));
    }

    // The pilot lamp is painted by the panel itself, so it follows the power switch on repaint.
    powerSwitch.onClick = [this] { repaint(); };
    cleanSwitch.onClick = [this] { repaint(); };

    loadIrButton.setLookAndFeel (&buttonLookAndFeel);
    loadIrButton.onClick = [this] { chooseImpulseResponse(); };
    addAndMakeVisible (loadIrButton);
    addAndMakeVisible (vuMeter);
    // The oversampling menu hears mouse events on the panel's own background only, not those on
    // its children.
    addMouseListener (&oversamplingMenu, false);
    addAndMakeVisible (presetStrip);

    // A footswitch can step through the presets and switch between A and B.
    for (auto [button, action] : { std::pair { &presetStrip.getPreviousButton(), MidiControl::Action::previousPreset },
                                   std::pair { &presetStrip.getNextButton(), MidiControl::Action::nextPreset },
                                   std::pair { &presetStrip.getSlotButton(), MidiControl::Action::abSwitch } })
        midiLearnMenus.push_back (std::make_unique<MidiLearnMenu> (audioProcessor.midiControl, *button, MidiControl::target (action)));

    setupKnob (inputKnob, "input");
    addAndMakeVisible (inputMeter);
    tuneButton.setLookAndFeel (&buttonLookAndFeel);
    tuneButton.setClickingTogglesState (true);
    // TUNE, the display's dismiss and Escape all go through setTunerOn, so the button and the
    // display stay in step.
    tuneButton.onClick = [this] { setTunerOn (tuneButton.getToggleState()); };
    tunerDisplay.onDismiss = [this] { setTunerOn (false); };
    addAndMakeVisible (tuneButton);
    addChildComponent (tunerDisplay);
    midiLearnMenus.push_back (std::make_unique<MidiLearnMenu> (audioProcessor.midiControl, tuneButton, MidiControl::target (MidiControl::Action::tuner)));
    // The tuner may already be on when the panel opens, so TUNE and the display start from its
    // state.
    showTuner();
    addAndMakeVisible (impulseResponseRow);

    std::vector<KnobReadout::Knob> readoutKnobs;
    // One pass more than there are panel knobs: the last index, 7, stands for the input knob,
    // matching the readout's label lambda below.
    for (size_t i = 0; i <= knobs.size(); ++i)
    {
        auto& knob = i < knobs.size() ? knobs[i] : inputKnob;
        knob.addMouseListener (this, false);
        readoutKnobs.push_back ({ &knob, audioProcessor.parameters.getParameter (i < knobs.size() ? panelKnobs[i].parameterId : "input") });
    }

    readout = std::make_unique<KnobReadout> (*this, std::move (readoutKnobs), [this] (size_t knob) {
        // Over the knob's label, a little inside its box.
        const auto scale = getLabelScale();
        // At scale 1 the 80 by 20 label box shrinks to 64 by 16, so the value sits inside the
        // painted label.
        return knob < knobs.size() ? getLabelBox ((float) getWidth() * panelKnobs[knob].centreX, (float) getHeight() * 0.625f, 80.0f).reduced (juce::roundToInt (8.0f * scale), juce::roundToInt (2.0f * scale))
                                   : getInputLabelBox();
    });

    learnHint.setJustificationType (juce::Justification::centred);
    learnHint.setFont (juce::Font ("Arial", 14.0f, juce::Font::bold));
    learnHint.setColour (juce::Label::textColourId, juce::Colours::black);
    learnHint.setColour (juce::Label::backgroundColourId, juce::Colour (0xFFFFC640));
    // Lets clicks through to the controls beneath the hint.
    learnHint.setInterceptsMouseClicks (false, false);
    addChildComponent (learnHint);

    // keyPressed only receives keys while the panel has the focus.
    setWantsKeyboardFocus (true);

    // setSize lays the children out through resized; the limits bound the label scale between 0.32
    // (at 155 high) and about 2.34 (at 3000 wide).
    setSize (1280, 480);
    setResizable (true, true);
    setResizeLimits (640, 155, 3000, 1500);

    // At 30 ticks a second, the clip hold of 30 ticks lasts about a second, and the meter's decay
    // is applied per tick.
    startTimerHz (30);
}

VirtualAmplifierEditor::~VirtualAmplifierEditor()
{
    // Stopped first so no tick reaches the readout or the meters while the panel is being torn
    // down.
    stopTimer();
    removeMouseListener (&oversamplingMenu);
    // The readout was given pointers to the knobs and to this panel, so it is destroyed first,
    // while they still exist.
    readout = nullptr;

    for (auto& knob : knobs)
        knob.removeMouseListener (this);

    inputKnob.removeMouseListener (this);

    // The controls outlive nothing they draw with: detach them before the looks are destroyed.
    powerSwitch.setLookAndFeel (nullptr);
    cleanSwitch.setLookAndFeel (nullptr);
    loadIrButton.setLookAndFeel (nullptr);
    tuneButton.setLookAndFeel (nullptr);

    for (auto& knob : knobs)
        knob.setLookAndFeel (nullptr);

    inputKnob.setLookAndFeel (nullptr);
}

void VirtualAmplifierEditor::setupKnob (juce::Slider& knob, const char* parameterId)
{
    // Serves the seven panel knobs and the input knob; each call appends one attachment and one
    // MIDI learn menu, so it is called once per knob.
    knob.setLookAndFeel (&knobLookAndFeel);
    knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    addAndMakeVisible (knob);
    sliderAttachments.push_back (std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
        audioProcessor.parameters, parameterId, knob));
    midiLearnMenus.push_back (std::make_unique<MidiLearnMenu> (audioProcessor.midiControl, knob, ParameterTable::indexOf (parameterId)));
}

void VirtualAmplifierEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xFF111111));

    if (backgroundImage.isValid())
        g.drawImage (backgroundImage, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit, false);

    // Drawn over the picture from the power switch's current state, which is why the switch's
    // click only needs a repaint.
    drawPowerLamp (g, 0.23667985f, switchCentreY, powerSwitch.getToggleState());

    const auto width = (float) getWidth();
    const auto height = (float) getHeight();

    // The labels and their boxes scale with the panel, by the tighter of its two directions, so
    // that neighbours never meet; at the default size they are as drawn at 1:1.
    const auto scale = getLabelScale();

    // Near-white, for a contrast of 4.5:1 and more on the brushed metal.
    g.setColour (labelColour);
    // At 640 by 480 the scale is 0.5, so knob labels are 5.5 point and switch labels 5 point.
    g.setFont (juce::Font ("Arial", 11.0f * scale, juce::Font::bold));
    for (const auto& knob : panelKnobs)
        g.drawText (knob.label, getLabelBox (width * knob.centreX, height * 0.625f, 80.0f), juce::Justification::centred, false);

    // At a height of 480 the switch centre is at 336, so the labels centre 38.4 pixels above and
    // below it, at 297.6 and 374.4.
    const auto aboveSwitchY = height * switchCentreY - height * switchLabelOffsetY;
    const auto belowSwitchY = height * switchCentreY + height * switchLabelOffsetY;

    g.setColour (labelColour);
    g.setFont (juce::Font ("Arial", 10.0f * scale, juce::Font::bold));
    // The clean switch reads CLEAN above and CRUNCH below; POWER has a label above only.
    g.drawText ("CLEAN", getLabelBox (width * cleanSwitchX, aboveSwitchY, 60.0f), juce::Justification::centred, true);
    g.drawText ("CRUNCH", getLabelBox (width * cleanSwitchX, belowSwitchY, 60.0f), juce::Justification::centred, true);
    g.drawText ("POWER", getLabelBox (width * powerSwitchX, aboveSwitchY, 60.0f), juce::Justification::centred, true);

    // The INPUT label and the input meter's figures keep pixel sizes, like their group, and vanish
    // with it.
    if (inputKnob.isVisible())
    {
        g.setColour (juce::Colours::white.withAlpha (0.45f));
        g.setFont (juce::Font ("Arial", 10.0f, juce::Font::bold));
        g.drawText ("INPUT", getInputLabelBox(), juce::Justification::centredRight, false);
        drawMeterScale (g, inputMeter.getX(), inputMeter.getY(), [this] (float dB) { return inputMeter.getDbX (dB); });
    }

    // The output meter's scale needs the band above it clear of the knobs, as the cabinet's row does.
    if (impulseResponseRow.isVisible())
        drawMeterScale (g, vuMeter.getX(), vuMeter.getY(), [this] (float dB) { return vuMeter.getDbX (dB); });
}

// xOfDb measures from the meter's left edge, so the meter's x is added; each figure sits in a 16
// by 7 box centred on its mark, just above the meter's top.
void VirtualAmplifierEditor::drawMeterScale (juce::Graphics& g, int meterX, int meterTop, const std::function<float (float)>& xOfDb)
{
    g.setColour (juce::Colours::white.withAlpha (0.5f));
    g.setFont (juce::Font ("Arial", 7.0f, juce::Font::plain));

    for (const auto dB : { 0, -6, -12, -24, -48 })
    {
        const auto x = (float) meterX + xOfDb ((float) dB);
        g.drawText (juce::String (dB), juce::Rectangle<float> (x - 8.0f, (float) meterTop - 7.0f, 16.0f, 7.0f), juce::Justification::centred, false);
    }
}

void VirtualAmplifierEditor::paintOverChildren (juce::Graphics& g)
{
    // After the children, so a knob's value is drawn over the knob and its label.
    readout->paint (g);
}

juce::Rectangle<int> VirtualAmplifierEditor::getLabelBox (float centreX, float centreY, float boxWidth) const noexcept
{
    const auto scale = getLabelScale();
    // At scale 1, centred on (100, 300), an 80-wide box is at 60, 290, 80 by 20; the position
    // truncates and the size rounds.
    return { (int) (centreX - boxWidth * 0.5f * scale), (int) (centreY - 10.0f * scale), juce::roundToInt (boxWidth * scale), juce::roundToInt (20.0f * scale) };
}

// Ends 4 pixels left of the input knob, 4 pixels below its top.
juce::Rectangle<int> VirtualAmplifierEditor::getInputLabelBox() const noexcept
{
    // Left of the input knob, on the vinyl, at the pixel size of the band's buttons.
    return { inputKnob.getX() - 46, inputKnob.getY() + 4, 42, 16 };
}

float VirtualAmplifierEditor::getLabelScale() const noexcept
{
    // At 1280 by 480 it is 1; at 2560 by 480 the height limits it to 1.
    return juce::jmin ((float) getWidth() / 1280.0f, (float) getHeight() / 480.0f);
}

void VirtualAmplifierEditor::drawPowerLamp (juce::Graphics& g, float xFraction, float yFraction, bool isOn)
{
    using juce::Colour;
    using juce::ColourGradient;

    const auto cx = (float) getWidth() * xFraction;
    const auto cy = (float) getHeight() * yFraction;

    // The radius follows the width only, so the lamp stays round when the panel is squashed.
    const auto r = (float) getWidth() * 0.008f;
    const Colour litColour (0xFFFF1515);
    const Colour darkColour (0xFF330000);

    // Layers from outside in: a 1.6r bezel, a dark 1.15r ring, a 4.5r glow only when lit, the r
    // lens, then two highlights; at a width of 1280, r is about 10.24 pixels.
    g.setGradientFill (ColourGradient (Colour (0xFFE0E0E0), cx - 1.6f * r, cy - 1.6f * r, Colour (0xFF444444), cx + 1.6f * r, cy + 1.6f * r, false));
    g.fillEllipse (cx - 1.6f * r, cy - 1.6f * r, 3.2f * r, 3.2f * r);
    g.setColour (Colour (0xFF151515));
    g.drawEllipse (cx - 1.15f * r, cy - 1.15f * r, 2.3f * r, 2.3f * r, 1.5f);

    if (isOn)
    {
        g.setGradientFill (ColourGradient (litColour.withAlpha (0.6f), cx, cy, juce::Colours::transparentBlack, cx + 4.5f * r, cy, true));
        g.fillEllipse (cx - 4.5f * r, cy - 4.5f * r, 9.0f * r, 9.0f * r);
    }

    const auto base = isOn ? litColour : darkColour;
    g.setGradientFill (ColourGradient (base.brighter (0.5f), cx - 0.4f * r, cy - 0.4f * r, base.darker (0.8f), cx + 0.5f * r, cy + 0.5f * r, true));
    g.fillEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r);

    g.setColour (juce::Colours::white.withAlpha (isOn ? 0.9f : 0.25f));
    g.fillEllipse (cx - 0.45f * r, cy - 0.75f * r, 0.9f * r, 0.5f * r);
    g.setColour (juce::Colours::white.withAlpha (isOn ? 0.35f : 0.05f));
    g.fillEllipse (cx - 0.3f * r, cy + 0.3f * r, 0.6f * r, 0.4f * r);
}

void VirtualAmplifierEditor::resized()
{
    const auto width = (float) getWidth();
    const auto height = (float) getHeight();

    // Knob sizes follow each direction separately; at 1280 by 480 each is about 61 by 91 pixels,
    // centred at 72.5% of the height, from y 302.4 to 393.6.
    const auto knobWidth = width * 0.048f;
    const auto knobHeight = height * 0.19f;
    const auto knobTop = height * 0.725f - knobHeight * 0.5f;
    for (size_t i = 0; i < knobs.size(); ++i)
        knobs[i].setBounds (juce::roundToInt (width * panelKnobs[i].centreX - knobWidth * 0.5f),
                            juce::roundToInt (knobTop),
                            juce::roundToInt (knobWidth),
                            juce::roundToInt (knobHeight));

    const auto switchWidth = width * 0.02f;
    const auto switchHeight = height * 0.13f;
    const auto switchTop = height * switchCentreY - switchHeight * 0.5f;

    for (auto [toggle, centreX] : { std::pair { &powerSwitch, powerSwitchX }, std::pair { &cleanSwitch, cleanSwitchX } })
        toggle->setBounds (juce::roundToInt (width * centreX - switchWidth * 0.5f),
                           juce::roundToInt (switchTop),
                           juce::roundToInt (switchWidth),
                           juce::roundToInt (switchHeight));

    // The button and the meter keep their pixel size, anchored to the bottom-right corner.
    loadIrButton.setBounds (getWidth() - 105, getHeight() - 26, 96, 22);
    vuMeter.setBounds (getWidth() - 271, getHeight() - 23, 160, 16);

    // The cabinet's row above the meter and LOAD IR, where the knobs leave room for it.
    impulseResponseRow.setBounds (vuMeter.getX(), loadIrButton.getY() - 26, loadIrButton.getRight() - vuMeter.getX(), 22);
    // The row shows only where no knob overlaps it; at 1280 by 480 it spans y 428 to 450, below
    // the knobs' bottom at about 394.
    impulseResponseRow.setVisible (std::none_of (knobs.begin(), knobs.end(), [this] (const juce::Slider& knob) { return knob.getBounds().intersects (impulseResponseRow.getBounds()); }));

    // The preset strip fills the empty band left of the meter, clear of the corner bracket.
    const auto stripRight = vuMeter.getX() - 10;
    // At most 480 wide, and it keeps 60 pixels from the left edge: at a width of 1280 its right
    // edge is 999 and it is 480 wide; at 640 it is 299 wide.
    const auto stripWidth = juce::jlimit (0, 480, stripRight - 60);
    presetStrip.setBounds (stripRight - stripWidth, getHeight() - 26, stripWidth, 22);

    // TUNE, the input meter and the input knob chain leftward from the strip, with 10-pixel gaps
    // and 6 before the meter.
    tuneButton.setBounds (presetStrip.getX() - 66, getHeight() - 26, 56, 22);
    inputMeter.setBounds (tuneButton.getX() - 110, getHeight() - 23, 100, 16);
    inputKnob.setBounds (inputMeter.getX() - 30, getHeight() - 27, 24, 24);
    // With the strip capped at 480, the knob's x is the width minus 967, so the group shows from a
    // width of 1027; below 821 the strip is not capped and starts at 60, pushing the knob off the
    // panel.
    const auto groupFits = inputKnob.getX() >= 60;
    for (auto* control : { (juce::Component*) &inputKnob, (juce::Component*) &inputMeter, (juce::Component*) &tuneButton })
        control->setVisible (groupFits);

    // The tuner may mute the output: with TUNE hidden it must not stay on out of reach.
    if (! groupFits && audioProcessor.tuner.isOn())
        setTunerOn (false);

    // Over the grille, tall enough to hide the whole logo behind it.
    tunerDisplay.setBounds (juce::Rectangle<int> (juce::roundToInt (width * 0.34f), juce::roundToInt (height * 0.37f))
                                .withCentre ({ juce::roundToInt (width * 0.5f), juce::roundToInt (height * 0.325f) }));
    // At most 460 wide, centred across the panel, 8 pixels from the top.
    learnHint.setBounds (juce::Rectangle<int> (juce::jmin (460, getWidth() - 20), 24).withCentre ({ getWidth() / 2, 20 }));
}

void VirtualAmplifierEditor::showLearning()
{
    const auto waiting = audioProcessor.midiControl.learning();
    const auto* names = MidiControl::actionLabels.data();
    // Indices below numRows name parameter rows; those from numRows on name actions, counted from
    // numRows.
    const auto name = waiting == MidiControl::nobody ? juce::String()
                                                     : (waiting < MidiControl::numRows ? juce::String (ParameterTable::rows[(size_t) waiting].name)
                                                                                       : juce::String (names[waiting - MidiControl::numRows]));
    const auto text = "MIDI learn: move a controller for " + name;

    // Compared first, so the 30 Hz ticks leave an unchanged hint alone.
    if (learnHint.getText() != text)
        learnHint.setText (text, juce::dontSendNotification);

    learnHint.setVisible (waiting != MidiControl::nobody);
}

void VirtualAmplifierEditor::showTuner()
{
    const auto on = audioProcessor.tuner.isOn();
    // Without notification, so updating TUNE does not fire its onClick and call back into
    // setTunerOn.
    tuneButton.setToggleState (on, juce::dontSendNotification);
    tunerDisplay.setVisible (on);
}

void VirtualAmplifierEditor::setTunerOn (bool on)
{
    audioProcessor.tuner.setOn (on);
    showTuner();
}

bool VirtualAmplifierEditor::keyPressed (const juce::KeyPress& key)
{
    const auto code = key.getKeyCode();

    // Escape is consumed only while tuning; otherwise it reaches return false and passes on.
    // commandModifier is Cmd on macOS and Ctrl elsewhere, and KeyPress equality compares modifiers
    // exactly, so Ctrl+Z and Ctrl+Shift+Z stay distinct.
    if (code == juce::KeyPress::escapeKey && audioProcessor.tuner.isOn())
        setTunerOn (false);
    else if (code == juce::KeyPress::leftKey || code == juce::KeyPress::upKey || code == juce::KeyPress::pageUpKey)
        presetStrip.step (-1);
    else if (code == juce::KeyPress::rightKey || code == juce::KeyPress::downKey || code == juce::KeyPress::pageDownKey)
        presetStrip.step (1);
    else if (key == juce::KeyPress ('s', juce::ModifierKeys::commandModifier, 0))
        presetStrip.askToSave();
    else if (key == juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 0))
        presetStrip.undo();
    else if (key == juce::KeyPress ('z', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier, 0))
        presetStrip.redo();
    else
        return false;

    // Every handled key reports true so that it goes no further.
    return true;
}

// The panel listens to every knob, so their mouse events arrive here and go straight to the
// readout.
void VirtualAmplifierEditor::mouseEnter (const juce::MouseEvent& event) { readout->mouseEnter (event); }
void VirtualAmplifierEditor::mouseExit (const juce::MouseEvent& event) { readout->mouseExit (event); }
void VirtualAmplifierEditor::mouseDrag (const juce::MouseEvent& event) { readout->mouseDrag (event); }
void VirtualAmplifierEditor::mouseMove (const juce::MouseEvent& event) { readout->mouseMove (event); }
void VirtualAmplifierEditor::mouseDoubleClick (const juce::MouseEvent& event) { readout->mouseDoubleClick (event); }

void VirtualAmplifierEditor::timerCallback()
{
    readout->tick();

    // A footswitch may have turned the tuner on or off.
    if (tuneButton.getToggleState() != audioProcessor.tuner.isOn())
        showTuner();

    showLearning();

    const auto peakLeft = audioProcessor.outputLevelLeft.load();
    const auto peakRight = audioProcessor.outputLevelRight.load();

    // Jumps to any higher peak, otherwise falls by 12% a tick: from full scale in silence it is
    // about 0.28, near -11 dB, after ten ticks.
    vuMeter.displayLevelLeft = juce::jmax (vuMeter.displayLevelLeft * 0.88f, peakLeft);
    vuMeter.displayLevelRight = juce::jmax (vuMeter.displayLevelRight * 0.88f, peakRight);

    // Any peak at or above full scale relights the lamp for 30 ticks; the hold then counts down by
    // one each tick.
    if (peakLeft >= 1.0f || peakRight >= 1.0f)
        vuMeter.clipHoldTicks = 30;
    else if (vuMeter.clipHoldTicks > 0)
        --vuMeter.clipHoldTicks;

    // The meter has no timer of its own, so it is repainted here after its fields change.
    vuMeter.repaint();
    presetStrip.refresh();
    impulseResponseRow.refresh();
}

void VirtualAmplifierEditor::chooseImpulseResponse()
{
    const auto& folder = audioProcessor.getImpulseResponseChoice().getChooserFolder();

    // Replacing the previous chooser closes its dialog if it is still open.
    fileChooser = std::make_unique<juce::FileChooser> ("Selecionar Impulse Response (.wav)...",
                                                       folder.isDirectory() ? folder : juce::File::getSpecialLocation (juce::File::userHomeDirectory),
                                                       "*.wav",
                                                       true,
                                                       false,
                                                       nullptr);

    // The chooser is kept as a member because the asynchronous dialog needs it alive until the
    // callback; it opens in the remembered folder, or in the home folder if that is not a
    // directory.
    fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                              [this] (const juce::FileChooser& chooser) { loadChosenFile (chooser.getResult()); });
}

void VirtualAmplifierEditor::loadChosenFile (const juce::File& file)
{
    // A cancelled dialog gives the empty file; only an existing file reaches the engine.
    if (! file.existsAsFile())
        return;

    // Only files from the chooser move its folder; dropped files leave it as it was.
    audioProcessor.getImpulseResponseChoice().setChooserFolder (file.getParentDirectory());
    audioProcessor.chooseImpulseResponse (file);
    impulseResponseRow.refresh();
}

bool VirtualAmplifierEditor::isInterestedInFileDrag (const juce::StringArray& files)
{
    // A drag is accepted if at least one path has an audio suffix; whether the file exists is
    // checked only on drop.
    return std::any_of (files.begin(), files.end(), [] (const juce::String& path) { return ImpulseResponseChoice::hasAudioSuffix (juce::File (path)); });
}

void VirtualAmplifierEditor::filesDropped (const juce::StringArray& files, int, int)
{
    // The first audio file of those dropped becomes the cabinet.
    for (const auto& path : files)
    {
        // Skips paths with another suffix or no file behind them; files after the first match are
        // ignored.
        if (const juce::File file (path); ImpulseResponseChoice::hasAudioSuffix (file) && file.existsAsFile())
        {
            audioProcessor.chooseImpulseResponse (file);
            impulseResponseRow.refresh();
            return;
        }
    }
}

// The factory function: returns a new panel for the processor as a raw pointer.
juce::AudioProcessorEditor* createEditorFor (VirtualAmplifierProcessor& processor) { return new VirtualAmplifierEditor (processor); }

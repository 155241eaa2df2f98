#include "VirtualAmplifierEditorProbe.h"
#include "plugin/VirtualAmplifierProcessor.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

namespace
{
    // Children in front-to-back order: seven knobs (bass to gate), power, clean, LOAD IR, meter,
    // and the preset strip in the empty band left of the meter.
    constexpr int numControls = 12;

    struct LayoutCase
    {
        int width, height;
        juce::Rectangle<int> bounds[numControls];
    };

    const LayoutCase layoutCases[] = {
        { 1280, 480, { { 443, 302, 61, 91 }, { 520, 302, 61, 91 }, { 597, 302, 61, 91 }, { 674, 302, 61, 91 }, { 751, 302, 61, 91 }, { 828, 302, 61, 91 }, { 905, 302, 61, 91 }, { 341, 305, 26, 62 }, { 382, 305, 26, 62 }, { 1175, 454, 96, 22 }, { 1009, 457, 160, 16 }, { 519, 454, 480, 22 } } },
        { 640, 155, { { 221, 98, 31, 29 }, { 260, 98, 31, 29 }, { 298, 98, 31, 29 }, { 337, 98, 31, 29 }, { 375, 98, 31, 29 }, { 414, 98, 31, 29 }, { 452, 98, 31, 29 }, { 171, 98, 13, 20 }, { 191, 98, 13, 20 }, { 535, 129, 96, 22 }, { 369, 132, 160, 16 }, { 60, 129, 299, 22 } } },
    };

    struct PanelFixture : public ::testing::Test
    {
        VirtualAmplifierProcessor processor;
        std::unique_ptr<juce::AudioProcessorEditor> editor { processor.createEditor() };
    };
}

TEST_F (PanelFixture, ControlsLieWhereTheLayoutPutsThemAtTheDefaultAndSmallestSizes)
{
    // The input knob, its meter, TUNE, the tuner's display, the cabinet's row and the MIDI learn
    // hint follow; the resize corner comes last.
    ASSERT_EQ (editor->getNumChildComponents(), numControls + 7);
    EXPECT_EQ (dynamic_cast<juce::TextButton*> (editor->getChildComponent (9))->getButtonText(), "LOAD IR");
    EXPECT_NE (dynamic_cast<VUMeterComponent*> (editor->getChildComponent (10)), nullptr);
    EXPECT_NE (dynamic_cast<PresetStrip*> (editor->getChildComponent (11)), nullptr);

    for (const auto& layout : layoutCases)
    {
        editor->setSize (layout.width, layout.height);

        for (int i = 0; i < numControls; ++i)
            EXPECT_EQ (editor->getChildComponent (i)->getBounds(), layout.bounds[i])
                << "child " << i << " at " << layout.width << " x " << layout.height;

        // The strip covers no control and stays inside the panel.
        const auto strip = editor->getChildComponent (numControls - 1)->getBounds();
        EXPECT_TRUE (editor->getLocalBounds().contains (strip));
        for (int i = 0; i < numControls - 1; ++i)
            EXPECT_FALSE (strip.intersects (editor->getChildComponent (i)->getBounds())) << "child " << i;
    }
}

TEST_F (PanelFixture, OpensAtTheDefaultSizeAndKeepsToItsResizeLimits)
{
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 1280, 480));

    editor->setBoundsConstrained ({ 0, 0, 100, 100 });
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 640, 155));
    editor->setBoundsConstrained ({ 0, 0, 5000, 5000 });
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 3000, 1500));
}

TEST_F (PanelFixture, EveryControlDrivesItsOwnParameter)
{
    const struct
    {
        const char* id;
        double value;
    } knobs[] = { { "bass", 1.5 }, { "mid", 2.5 }, { "treble", 3.5 }, { "drive", 4.5 }, { "presence", 5.5 }, { "master", -20.0 }, { "gate", -70.0 } };

    for (int i = 0; i < 7; ++i)
    {
        dynamic_cast<juce::Slider*> (editor->getChildComponent (i))->setValue (knobs[i].value, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue (knobs[i].id)->load(), (float) knobs[i].value) << knobs[i].id;
    }

    const struct
    {
        const char* id;
        int child;
    } switches[] = { { "power", 7 }, { "clean", 8 } };

    for (const auto& toggle : switches)
    {
        auto* button = dynamic_cast<juce::Button*> (editor->getChildComponent (toggle.child));
        const auto wasOn = processor.parameters.getRawParameterValue (toggle.id)->load() > 0.5f;
        button->setToggleState (! wasOn, juce::sendNotificationSync);
        EXPECT_EQ (processor.parameters.getRawParameterValue (toggle.id)->load() > 0.5f, ! wasOn) << toggle.id;
    }
}

TEST (PanelBackground, IsAnRgbPictureWithTheControlStripWhereTheControlsSit)
{
    const auto* png = reinterpret_cast<const juce::uint8*> (BinaryData::amp_background_png);
    ASSERT_GT (BinaryData::amp_background_pngSize, 26);
    EXPECT_EQ (png[24], 8) << "bit depth";
    EXPECT_EQ (png[25], 2) << "colour type: RGB without alpha";

    const auto picture = juce::ImageFileFormat::loadFrom (BinaryData::amp_background_png,
                                                          (size_t) BinaryData::amp_background_pngSize);
    ASSERT_EQ (picture.getWidth(), 2140);
    ASSERT_EQ (picture.getHeight(), 735);

    const auto brightnessAt = [&] (float xFraction, float yFraction) {
        return picture.getPixelAt ((int) (xFraction * 2140.0f), (int) (yFraction * 735.0f)).getPerceivedBrightness();
    };

    // Plain metal under every control and label: mid-grey, and no painted feature standing out.
    for (auto y : { 0.625f, 0.7f, 0.725f, 0.76f })
        for (auto x = 0.225f; x < 0.775f; x += 0.005f)
            EXPECT_NEAR (brightnessAt (x, y), 0.36f, 0.2f) << x << ", " << y;

    // Dark vinyl left and right of the strip and below it.
    for (auto [x, y] : { std::pair { 0.1f, 0.7f }, std::pair { 0.9f, 0.7f }, std::pair { 0.5f, 0.88f } })
        EXPECT_LT (brightnessAt (x, y), 0.14f) << x << ", " << y;
}

// Left of the preset strip: the input knob, the input's meter and TUNE, in the band's free part
// at the default size and hidden where the band has no room; the tuner's display over the grille.
TEST_F (PanelFixture, TheTunerAndInputControlsSitLeftOfThePresetStripAndTheDisplayShowsWhileTuning)
{
    auto* inputKnob = dynamic_cast<juce::Slider*> (editor->getChildComponent (numControls));
    auto* inputMeter = dynamic_cast<InputMeter*> (editor->getChildComponent (numControls + 1));
    auto* tune = dynamic_cast<juce::TextButton*> (editor->getChildComponent (numControls + 2));
    auto* display = dynamic_cast<TunerDisplay*> (editor->getChildComponent (numControls + 3));
    ASSERT_TRUE (inputKnob != nullptr && inputMeter != nullptr && tune != nullptr && display != nullptr);
    EXPECT_EQ (tune->getButtonText(), "TUNE");

    editor->setSize (1280, 480);
    EXPECT_EQ (inputKnob->getBounds(), juce::Rectangle<int> (313, 453, 24, 24));
    EXPECT_EQ (inputMeter->getBounds(), juce::Rectangle<int> (343, 457, 100, 16));
    EXPECT_EQ (tune->getBounds(), juce::Rectangle<int> (453, 454, 56, 22));
    EXPECT_EQ (display->getBounds(), juce::Rectangle<int> (423, 67, 435, 178));
    for (auto* control : { (juce::Component*) inputKnob, (juce::Component*) inputMeter, (juce::Component*) tune })
    {
        EXPECT_TRUE (control->isVisible());
        for (int i = 0; i < numControls; ++i)
            EXPECT_FALSE (control->getBounds().intersects (editor->getChildComponent (i)->getBounds())) << "child " << i;
    }

    // The knob turns the "input" parameter.
    inputKnob->setValue (-12.0, juce::sendNotificationSync);
    EXPECT_NEAR (processor.parameters.getRawParameterValue ("input")->load(), -12.0f, 1.0e-4f);

    // TUNE switches the tuner and shows its display; a footswitch's switch shows on the next tick.
    EXPECT_FALSE (display->isVisible());
    tune->setToggleState (true, juce::dontSendNotification); // as a click, which toggles first
    tune->onClick();
    EXPECT_TRUE (processor.tuner.isOn());
    EXPECT_TRUE (display->isVisible());
    processor.tuner.setOn (false);
    VirtualAmplifierEditorProbe (dynamic_cast<VirtualAmplifierEditor&> (*editor)).tick();
    EXPECT_FALSE (tune->getToggleState());
    EXPECT_FALSE (display->isVisible());

    editor->setSize (640, 155);
    for (auto* control : { (juce::Component*) inputKnob, (juce::Component*) inputMeter, (juce::Component*) tune })
        EXPECT_FALSE (control->isVisible());
}

// The cabinet's row sits above the meter and LOAD IR, from the meter's left edge to LOAD IR's
// right one, and hides where the knobs take its place.
TEST_F (PanelFixture, TheCabinetRowSitsAboveTheMeterAndLoadIrWhereTheKnobsLeaveRoom)
{
    auto* row = dynamic_cast<ImpulseResponseRow*> (editor->getChildComponent (numControls + 4));
    ASSERT_NE (row, nullptr);

    const struct
    {
        int width, height;
        juce::Rectangle<int> bounds;
        bool visible;
    } cases[] = {
        { 1280, 480, { 1009, 428, 262, 22 }, true },
        { 1920, 720, { 1649, 668, 262, 22 }, true },
        { 640, 155, { 369, 103, 262, 22 }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.width << " x " << c.height);
        editor->setSize (c.width, c.height);
        EXPECT_EQ (row->getBounds(), c.bounds);
        EXPECT_EQ (row->isVisible(), c.visible);

        if (! row->isVisible())
            continue;

        EXPECT_TRUE (editor->getLocalBounds().contains (row->getBounds()));
        for (int i = 0; i < editor->getNumChildComponents(); ++i)
        {
            if (auto* other = editor->getChildComponent (i); other != row && other->isVisible() && dynamic_cast<TunerDisplay*> (other) == nullptr)
            {
                EXPECT_FALSE (row->getBounds().intersects (other->getBounds())) << "child " << i;
            }
        }
    }
}

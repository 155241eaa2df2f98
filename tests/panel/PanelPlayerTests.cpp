// The panel as a player meets it: a tuner that can always be left, undoable resets, name
// dialogs that take typing, and names that keep their modified mark.
#include "PaintedText.h"
#include "VirtualAmplifierEditorProbe.h"
#include "plugin/VirtualAmplifierProcessor.h"
#include "session/ParameterSnapshot.h"
#include "session/presets/FactoryPresets.h"

#include <gtest/gtest.h>

namespace
{
    struct PlayerFixture : public ::testing::Test
    {
        template <typename Child>
        Child* find (const std::function<bool (Child&)>& matches = [] (Child&) { return true; })
        {
            for (auto* child : editor->getChildren())
                if (auto* typed = dynamic_cast<Child*> (child); typed != nullptr && matches (*typed))
                    return typed;
            return nullptr;
        }

        juce::TextButton& tuneButton()
        {
            auto* button = find<juce::TextButton> ([] (juce::TextButton& b) { return b.getButtonText() == "TUNE"; });
            EXPECT_NE (button, nullptr);
            return *button;
        }

        TunerDisplay& tunerDisplay()
        {
            auto* display = find<TunerDisplay>();
            EXPECT_NE (display, nullptr);
            return *display;
        }

        // A click of the left button at a point of the component, as the mouse would send it.
        static void click (juce::Component& component, juce::Point<float> at)
        {
            const auto now = juce::Time::getCurrentTime();
            const juce::MouseEvent event (juce::Desktop::getInstance().getMainMouseSource(), at, juce::ModifierKeys::leftButtonModifier, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component, now, at, now, 1, false);
            component.mouseDown (event);
            component.mouseUp (event.withNewPosition (at));
        }

        // Pixels of the amber a lit switch shows.
        static int amberPixels (const juce::Image& image)
        {
            int count = 0;
            for (int y = 0; y < image.getHeight(); ++y)
                for (int x = 0; x < image.getWidth(); ++x)
                    if (const auto c = image.getPixelAt (x, y); c.getRed() > 180 && c.getGreen() > 100 && c.getBlue() < 90 && c.getRed() > c.getBlue() + 110)
                        ++count;
            return count;
        }

        VirtualAmplifierProcessor processor;
        std::unique_ptr<juce::AudioProcessorEditor> editor { processor.createEditor() };
        VirtualAmplifierEditorProbe probe { dynamic_cast<VirtualAmplifierEditor&> (*editor) };
    };
}

TEST_F (PlayerFixture, TuneLightsWhileTheTunerIsOn)
{
    auto& tune = tuneButton();
    const auto paintedTune = [&] { return editor->createComponentSnapshot (tune.getBounds()); };

    EXPECT_EQ (amberPixels (paintedTune()), 0);
    processor.tuner.setOn (true);
    probe.tick();
    EXPECT_GT (amberPixels (paintedTune()), tune.getWidth() * 2) << "TUNE looks the same on and off";
}

// Every way out of the tuner ends it and hides its display: a click on the display, Escape, and
// a panel made so small that TUNE hides.
TEST_F (PlayerFixture, TheTunerCanAlwaysBeLeft)
{
    const struct
    {
        const char* way;
        std::function<void (PlayerFixture&)> leave;
    } cases[] = {
        { "click on the display", [] (PlayerFixture& f) { click (f.tunerDisplay(), f.tunerDisplay().getLocalBounds().getCentre().toFloat()); } },
        { "Escape", [] (PlayerFixture& f) { EXPECT_TRUE (f.editor->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey))); } },
        { "panel at 1000 px", [] (PlayerFixture& f) { f.editor->setSize (1000, 375); } },
        { "panel at its smallest", [] (PlayerFixture& f) { f.editor->setSize (640, 155); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.way);
        editor->setSize (1280, 480);
        tuneButton().setToggleState (true, juce::dontSendNotification); // as a click, which toggles first
        tuneButton().onClick();
        ASSERT_TRUE (processor.tuner.isOn());
        ASSERT_TRUE (tunerDisplay().isVisible());

        c.leave (*this);
        EXPECT_FALSE (processor.tuner.isOn());
        EXPECT_FALSE (tunerDisplay().isVisible());
        EXPECT_FALSE (tuneButton().getToggleState());
    }

    // Escape with the tuner off is left to others.
    EXPECT_FALSE (editor->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
}

// A name too long for its box is shortened in the middle: its start and its end stay, with the
// modified mark " *" of the preset and the note after a cabinet's file name, and it keeps clear
// of the button's edges.
TEST_F (PlayerFixture, LongNamesAreShortenedInTheMiddleAndKeepTheirMark)
{
    const juce::String longName ("Big Muff into a Marshall stack for the last song of the night");
    processor.getPresetPrograms().saved ({ PresetLibrary::userBank, longName, {}, juce::File ("/nowhere/long.kestrunpreset") });
    processor.parameters.getParameter ("drive")->setValueNotifyingHost (0.9f);

    const juce::TemporaryFile folder;
    ASSERT_TRUE (folder.getFile().createDirectory());
    const auto cabinetFile = folder.getFile().getChildFile ("Celestion Vintage 30 4x12 closed back SM57 cap edge 1 inch.wav");
    processor.setImpulseResponse (cabinetFile); // missing: the row says so

    auto* strip = find<PresetStrip>();
    auto* row = find<ImpulseResponseRow>();
    ASSERT_TRUE (strip != nullptr && row != nullptr);

    const struct
    {
        juce::Component* box;
        juce::String start, end;
        int width, height;
    } cases[] = {
        { strip, "Big", "night *", 1280, 480 },
        { strip, "Big", "night *", 640, 155 },
        { row, "Celestion", "inch.wav (missing)", 1280, 480 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.end + " at " + juce::String (c.width));
        editor->setSize (c.width, c.height);
        probe.tick();
        ASSERT_TRUE (c.box->isVisible());

        // The name is the widest text in its box, between the arrows.
        const auto box = c.box->getBoundsInParent().toFloat();
        const auto painted = KestrunTest::TextPainting (*editor).runs;
        const KestrunTest::PaintedText* name = nullptr;
        for (const auto& run : painted)
            if (box.contains (run.bounds.getCentre()) && (name == nullptr || run.bounds.getWidth() > name->bounds.getWidth()))
                name = &run;

        ASSERT_NE (name, nullptr);
        EXPECT_TRUE (name->text.startsWith (c.start)) << name->text;
        EXPECT_TRUE (name->text.endsWith (c.end)) << name->text;
        EXPECT_TRUE (name->text.containsChar (0x2026)) << name->text;

        // Inside its button, a margin from either edge, and drawn at full width.
        const auto* button = c.box->getComponentAt (c.box->getLocalPoint (editor.get(), name->bounds.getCentre().toInt()));
        ASSERT_NE (button, nullptr);
        const auto buttonBox = editor->getLocalArea (button, button->getLocalBounds()).toFloat();
        EXPECT_GE (name->bounds.getX(), buttonBox.getX() + 1.5f);
        EXPECT_LE (name->bounds.getRight(), buttonBox.getRight() - 1.5f);
        EXPECT_NEAR (name->bounds.getWidth(), name->font.withHorizontalScale (1.0f).getStringWidthFloat (name->text), 1.0f) << "squeezed";
    }
}

// At sizes from the smallest the panel allows to the largest, squashed and stretched, every label
// shows whole inside the area it is painted into, and no two painted texts overlap.
TEST_F (PlayerFixture, LabelsShowWholeAndNeverOverlapAtEverySize)
{
    const juce::Point<int> sizes[] = { { 640, 155 }, { 800, 300 }, { 1000, 375 }, { 1100, 412 }, { 1280, 480 }, { 1280, 155 }, { 640, 480 }, { 1920, 720 }, { 2560, 960 }, { 3000, 1500 } };
    const juce::StringArray labels { "BASS", "MID", "TREBLE", "OVERDRIVE", "PRESENCE", "MASTER", "GATE", "CLEAN", "CRUNCH", "POWER" };

    for (const auto size : sizes)
    {
        SCOPED_TRACE (juce::String (size.x) + " x " + juce::String (size.y));
        editor->setSize (size.x, size.y);
        const auto runs = KestrunTest::TextPainting (*editor).runs;

        for (const auto& label : labels)
        {
            const auto count = std::count_if (runs.begin(), runs.end(), [&label] (const KestrunTest::PaintedText& run) { return run.text == label; });
            EXPECT_EQ (count, 1) << label << " is not painted whole";
        }

        for (size_t a = 0; a < runs.size(); ++a)
        {
            EXPECT_TRUE (runs[a].clip.expanded (0.5f).contains (runs[a].bounds)) << runs[a].text << " is cut at the edge of its area";

            for (size_t b = a + 1; b < runs.size(); ++b)
                EXPECT_FALSE (runs[a].bounds.reduced (0.25f).intersects (runs[b].bounds.reduced (0.25f))) << runs[a].text << " and " << runs[b].text;
        }
    }
}

// A knob under the mouse shows its value over its label in its own unit, follows a drag, and
// stays a moment after the mouse has left; a double-click on the value opens a field whose
// number, with Return, becomes the knob's value as one step to undo.
TEST_F (PlayerFixture, AKnobShowsItsValueWhileHoveredAndTakesATypedOne)
{
    const struct
    {
        const char* id;
        const char* shown;
        const char* typed;
        float expected;
    } cases[] = {
        { "bass", "5.0", "2.5", 2.5f },
        { "drive", "10.0", "3.3", 3.3f },
        { "master", "-4.8 dB", "-12", -12.0f },
        { "gate", "-50.0 dB", "-200", -100.0f }, // held to the knob's range
        { "input", "0.0 dB", "6", 6.0f },
    };

    const auto sliderOf = [this] (const char* id) {
        // The knobs lie left to right in the order of the panel's labels; the input knob is the small one.
        const juce::StringArray order { "bass", "mid", "treble", "drive", "presence", "master", "gate" };
        int seen = 0;
        for (auto* child : editor->getChildren())
            if (auto* slider = dynamic_cast<juce::Slider*> (child))
                if ((order.indexOf (id) < 0 && slider->getWidth() < 30) || seen++ == order.indexOf (id))
                    return slider;
        return (juce::Slider*) nullptr;
    };
    const auto event = [] (juce::Component& on, juce::Point<float> at, int clicks) {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &on, &on, now, at, now, clicks, false);
    };
    const auto textAbove = [this] (const juce::Slider& slider) {
        juce::StringArray texts;
        for (const auto& run : KestrunTest::TextPainting (*editor).runs)
            if (std::abs (run.bounds.getCentreX() - (float) slider.getBounds().getCentreX()) < 60.0f && run.bounds.getBottom() <= (float) slider.getBottom() + 1.0f)
                texts.add (run.text);
        return texts;
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        auto* slider = sliderOf (c.id);
        ASSERT_NE (slider, nullptr);
        auto* parameter = processor.parameters.getParameter (c.id);

        editor->mouseEnter (event (*slider, { 5.0f, 5.0f }, 0));
        EXPECT_TRUE (textAbove (*slider).contains (c.shown)) << textAbove (*slider).joinIntoString ("|");

        // The value shown follows the knob.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (c.expected));
        editor->mouseDrag (event (*slider, { 5.0f, 2.0f }, 0));
        EXPECT_TRUE (textAbove (*slider).contains (KnobReadout::format (*parameter, c.expected))) << textAbove (*slider).joinIntoString ("|");
        parameter->setValueNotifyingHost (parameter->getDefaultValue());

        // Left alone, the value goes after a second and a half.
        editor->mouseExit (event (*slider, { -5.0f, 5.0f }, 0));
        for (int tick = 0; tick < 40; ++tick)
            probe.tick();
        EXPECT_TRUE (textAbove (*slider).contains (c.shown));
        for (int tick = 0; tick < 10; ++tick)
            probe.tick();
        EXPECT_FALSE (textAbove (*slider).contains (c.shown));

        // Shown again, the value takes a double-click and a typed number.
        editor->mouseEnter (event (*slider, { 5.0f, 5.0f }, 0));
        juce::Point<float> onValue;
        for (const auto& run : KestrunTest::TextPainting (*editor).runs)
            if (run.text == c.shown)
                onValue = run.bounds.getCentre();
        editor->mouseExit (event (*slider, { -5.0f, 5.0f }, 0));
        editor->mouseDoubleClick (event (*editor, onValue, 2));

        auto* field = find<juce::TextEditor>();
        ASSERT_NE (field, nullptr) << "no field to type into";
        EXPECT_TRUE (field->getBounds().contains (onValue.toInt()));
        field->setText ("-", false);
        field->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        EXPECT_TRUE (field->isVisible()) << "no number, so the field stays";
        field->setText (c.typed, false);
        field->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        EXPECT_NEAR (processor.parameters.getRawParameterValue (c.id)->load(), c.expected, 1.0e-4f);
        EXPECT_FALSE (field->isVisible());

        processor.getSettingsHistory().undo();
        EXPECT_NEAR (parameter->getValue(), parameter->getDefaultValue(), 1.0e-6f) << "the typed value is one step to undo";
        for (int tick = 0; tick < 50; ++tick)
            probe.tick();
    }
}

// The input knob is labelled, and both meters have a decibel scale above them whose figures
// stand where those levels fill the bars to: the output's bars span its 160 pixels less 11 at
// the left and 8 at the right from -48 to 0 dB, the input's its 100 pixels less 2 and 9 from -60.
TEST_F (PlayerFixture, TheInputKnobIsLabelledAndTheMetersHaveADecibelScale)
{
    editor->setSize (1280, 480);
    const auto runs = KestrunTest::TextPainting (*editor).runs;
    const auto at = [&runs] (const juce::String& text, juce::Rectangle<float> area) {
        std::vector<juce::Point<float>> found;
        for (const auto& run : runs)
            if (run.text == text && area.contains (run.bounds.getCentre()))
                found.push_back (run.bounds.getCentre());
        return found;
    };

    auto* input = find<juce::Slider> ([] (juce::Slider& s) { return s.getWidth() < 30; });
    ASSERT_NE (input, nullptr);
    EXPECT_EQ (at ("INPUT", input->getBounds().toFloat().withX (input->getX() - 60.0f).withWidth (60.0f)).size(), 1u) << "the input knob has no label at its left";

    const struct
    {
        juce::Rectangle<float> meter;
        float left, right, lowestDb;
    } meters[] = { { { 1009, 457, 160, 16 }, 11.0f, 8.0f, -48.0f }, { { 343, 457, 100, 16 }, 2.0f, 9.0f, -60.0f } };

    for (const auto& m : meters)
        for (const auto dB : { 0, -6, -12, -24, -48 })
        {
            const auto x = m.meter.getX() + m.left + (m.meter.getWidth() - m.left - m.right) * ((float) dB - m.lowestDb) / -m.lowestDb;
            const auto found = at (juce::String (dB), m.meter.withY (m.meter.getY() - 9.0f).withHeight (9.0f).expanded (12.0f, 0.0f));
            ASSERT_EQ (found.size(), 1u) << dB << " dB above the meter at " << m.meter.getX();
            EXPECT_NEAR (found[0].x, x, 1.0f) << dB;
        }
}

// A preset loaded over unsaved changes says after its name, for a while, that they are kept in
// undo; undo brings them back. One loaded over none says nothing.
TEST_F (PlayerFixture, APresetLoadedOverUnsavedChangesSaysTheyAreKeptInUndo)
{
    auto* strip = find<PresetStrip>();
    ASSERT_NE (strip, nullptr);
    const auto& factory = FactoryPresets::presets;

    strip->step (1);
    strip->step (1);
    EXPECT_EQ (strip->getShownName(), factory[1].name);

    auto* drive = processor.parameters.getParameter ("drive");
    drive->setValueNotifyingHost (drive->convertTo0to1 (2.0f));
    strip->refresh();
    EXPECT_EQ (strip->getShownName(), juce::String (factory[1].name) + " *");

    strip->step (1);
    EXPECT_EQ (strip->getShownName(), juce::String (factory[2].name) + " (changes kept in undo)");

    strip->undo();
    EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue ("drive")->load(), 2.0f);
}

// "A>B" says that it copied, after the name, until a control moves.
TEST_F (PlayerFixture, CopyingAToBSaysSo)
{
    auto* strip = find<PresetStrip>();
    ASSERT_NE (strip, nullptr);
    strip->step (1);
    strip->copyAToB();
    EXPECT_EQ (strip->getShownName(), juce::String (FactoryPresets::presets[0].name) + " (A copied to B)");

    processor.parameters.getParameter ("bass")->setValueNotifyingHost (0.1f);
    strip->refresh();
    EXPECT_EQ (strip->getShownName(), juce::String (FactoryPresets::presets[0].name) + " *");
}

// A preset remembered from the last run is shown as loaded, marked while the settings differ
// from its own values; values of another length are no preset's.
TEST_F (PlayerFixture, ARememberedPresetIsShownWithItsMark)
{
    auto* strip = find<PresetStrip>();
    ASSERT_NE (strip, nullptr);
    auto& programs = processor.getPresetPrograms();
    const auto crunch = PresetLibrary::getFactoryPresets()[3];
    const auto own = ParameterSnapshot::take (processor);

    programs.remember (crunch, own);
    strip->refresh();
    EXPECT_EQ (strip->getShownName(), crunch.name);

    auto changed = own;
    changed[1] = 0.25f;
    programs.remember (crunch, changed);
    strip->refresh();
    EXPECT_EQ (strip->getShownName(), crunch.name + " *");

    programs.remember (crunch, { 0.5f });
    strip->refresh();
    EXPECT_EQ (strip->getShownName(), "Default settings");
}

// A new player's first sound is named: the strip says the settings are the defaults until a
// control moves, and again once every control is back.
TEST_F (PlayerFixture, TheFirstSoundIsNamedAsTheDefaults)
{
    auto* strip = find<PresetStrip>();
    ASSERT_NE (strip, nullptr);
    EXPECT_EQ (strip->getShownName(), "Default settings");

    auto* drive = processor.parameters.getParameter ("drive");
    drive->setValueNotifyingHost (0.5f);
    strip->refresh();
    EXPECT_EQ (strip->getShownName(), "No preset");

    drive->setValueNotifyingHost (drive->getDefaultValue());
    strip->refresh();
    EXPECT_EQ (strip->getShownName(), "Default settings");
}

// The knob and switch labels read against the brushed metal: their brightest pixels stand at
// least 4.5:1 (the usual contrast for text) against the metal just above them.
TEST_F (PlayerFixture, LabelsStandOutFromTheMetal)
{
    editor->setSize (1280, 480);
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds());
    const auto luminance = [] (juce::Colour c) {
        const auto linear = [] (juce::uint8 v) { const auto x = v / 255.0; return x <= 0.04045 ? x / 12.92 : std::pow ((x + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear (c.getRed()) + 0.7152 * linear (c.getGreen()) + 0.0722 * linear (c.getBlue());
    };

    for (const auto& run : KestrunTest::TextPainting (*editor).runs)
    {
        if (! juce::StringArray { "BASS", "MID", "TREBLE", "OVERDRIVE", "PRESENCE", "MASTER", "GATE", "POWER", "CLEAN", "CRUNCH" }.contains (run.text))
            continue;

        const auto box = run.bounds.toNearestInt();
        double text = 0.0, metal = 0.0;
        for (int y = box.getY(); y < box.getBottom(); ++y)
            for (int x = box.getX(); x < box.getRight(); ++x)
                text = juce::jmax (text, luminance (image.getPixelAt (x, y)));
        for (int x = box.getX(); x < box.getRight(); ++x)
            metal += luminance (image.getPixelAt (x, box.getY() - 2)) / box.getWidth();

        EXPECT_GE ((text + 0.05) / (metal + 0.05), 4.5) << run.text;
    }
}

// The tuner's display hides the logo whole: every row of the panel, painted with the tuner off,
// where the logo's bright chrome shows across the display's columns lies within the display.
TEST_F (PlayerFixture, TheTunerHidesTheWholeLogo)
{
    editor->setSize (1280, 480);
    processor.tuner.setOn (true);
    probe.tick();
    const auto box = tunerDisplay().getBounds();
    processor.tuner.setOn (false);
    probe.tick();
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds());

    int logoRows = 0;
    for (int y = 0; y < editor->getHeight() / 2; ++y)
    {
        int bright = 0;
        for (int x = box.getX(); x < box.getRight(); ++x)
            bright += image.getPixelAt (x, y).getBrightness() > 0.66f ? 1 : 0;

        // The grille's speckles light a few pixels of a row and its frame the whole row; the
        // logo's letters light dozens.
        if (bright < 10 || bright > box.getWidth() * 3 / 4)
            continue;
        ++logoRows;
        EXPECT_TRUE (y >= box.getY() && y < box.getBottom()) << "the logo shows at row " << y << " outside the display " << box.toString();
    }
    EXPECT_GT (logoRows, 10) << "no logo found";
}

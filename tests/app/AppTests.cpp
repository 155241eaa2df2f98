// Starts the built application as a user would, on a virtual X display of its own with an
// empty home folder, and looks at its window and at the settings file it leaves behind.

#include "engine/ParameterTable.h"
#include "plugin/VirtualAmplifierProcessor.h"
#include "session/presets/FactoryPresets.h"
#include "session/presets/PresetLibrary.h"
#include "tests/TestFixtures.h"
#include "tests/VirtualAmplifierEditorProbe.h"
#include "tests/VirtualDisplay.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
    constexpr int screenWidth = 1920, screenHeight = 1080;

    using KestrunTest::run;
    using KestrunTest::VirtualDisplay;
    using KestrunTest::waitFor;

    struct WindowGeometry
    {
        int x = 0, y = 0, width = 0, height = 0;
    };

    /** One run of the application, from start to the click on its close button. */
    class RunningApp
    {
    public:
        RunningApp (const VirtualDisplay& displayToUse, const juce::File& home)
            : display (displayToUse)
        {
            app.start (juce::StringArray { "env", "HOME=" + home.getFullPathName(), "DISPLAY=" + display.name, KESTRUN_APP_PATH }, 0);
            // Waits for exactly one match: while the window is being mapped, a search can
            // briefly list more than one.
            waitFor ([&] {
                window = display.xdotool ({ "search", "--onlyvisible", "--name", "^Kestrun$" });
                return hasWindow();
            });
        }

        ~RunningApp() { app.kill(); }

        bool hasWindow() const { return window.isNotEmpty() && ! window.containsChar ('\n'); }

        WindowGeometry geometry() const
        {
            juce::StringPairArray values;
            for (const auto& line : juce::StringArray::fromLines (display.xdotool ({ "getwindowgeometry", "--shell", window })))
                values.set (line.upToFirstOccurrenceOf ("=", false, false), line.fromFirstOccurrenceOf ("=", false, false));

            return { values["X"].getIntValue(), values["Y"].getIntValue(), values["WIDTH"].getIntValue(), values["HEIGHT"].getIntValue() };
        }

        juce::Image screenshot() const
        {
            const auto output = juce::File::createTempFile (".png");
            run ({ "env", "DISPLAY=" + display.name, "import", "-window", "root", output.getFullPathName() });
            auto image = juce::ImageFileFormat::loadFrom (output);
            output.deleteFile();
            return image;
        }

        // Pixels of the window in the light goldenrod of the input-mute notification bar, once
        // the window has painted itself (an unpainted window is black).
        int notificationBarPixels() const
        {
            const auto g = geometry();
            const auto countInWindow = [&g] (const juce::Image& shot, const std::function<bool (juce::Colour)>& matches) {
                int count = 0;
                for (int y = juce::jmax (0, g.y); y < juce::jmin (shot.getHeight(), g.y + g.height); ++y)
                    for (int x = juce::jmax (0, g.x); x < juce::jmin (shot.getWidth(), g.x + g.width); ++x)
                        count += matches (shot.getPixelAt (x, y)) ? 1 : 0;
                return count;
            };

            juce::Image shot;
            waitFor ([&] {
                shot = screenshot();
                return countInWindow (shot, [] (juce::Colour c) { return c.getARGB() != 0xff000000; }) > g.width * g.height * 9 / 10;
            });

            return countInWindow (shot, [] (juce::Colour c) { return c.getARGB() == 0xfffafad2; });
        }

        // The close button sits at the right end of the title bar that the window draws itself.
        // A click that lands while the window is still settling is lost, so it is repeated.
        bool closeThroughTheCloseButton()
        {
            const auto g = geometry();

            for (int attempt = 0; attempt < 4; ++attempt)
            {
                display.xdotool ({ "mousemove", juce::String (g.x + g.width - 21), juce::String (g.y + 16), "click", "1" });
                if (app.waitForProcessToFinish (5000))
                    return true;
            }

            return false;
        }

        // Opens the title bar's "Options" menu and clicks "Reset to default state", the last of
        // its four items; the menu opens at the mouse, its items 22 pixels apart and two
        // separators between them.
        void resetToDefaultState()
        {
            const auto g = geometry();
            const auto x = g.x + 38, y = g.y + 12;
            display.xdotool ({ "mousemove", juce::String (x), juce::String (y), "click", "1" });
            juce::Thread::sleep (500);
            display.xdotool ({ "mousemove", juce::String (x + 60), juce::String (y + 97), "click", "1" });
        }

    private:
        const VirtualDisplay& display;
        juce::ChildProcess app;
        juce::String window;
    };

    struct EmptyHome
    {
        EmptyHome() { folder.createDirectory(); }
        ~EmptyHome() { folder.deleteRecursively(); }

        juce::File settingsFile() const { return folder.getChildFile (".config/Kestrun.settings"); }

        std::unique_ptr<juce::PropertiesFile> settings() const
        {
            juce::PropertiesFile::Options options;
            options.storageFormat = juce::PropertiesFile::storeAsXML;
            return std::make_unique<juce::PropertiesFile> (settingsFile(), options);
        }

        juce::File folder = juce::File::createTempFile ("kestrun-home");
    };

    juce::MemoryBlock decodedState (const juce::PropertiesFile& settings)
    {
        juce::MemoryBlock block;
        block.fromBase64Encoding (settings.getValue ("filterState"));
        return block;
    }

    juce::MemoryBlock stateBlock (std::initializer_list<std::pair<const char*, float>> changes)
    {
        VirtualAmplifierProcessor processor;
        for (const auto& [id, value] : changes)
        {
            auto* parameter = processor.parameters.getParameter (id);
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        }

        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    }

    // A short decaying response written to the file, and settings that remember it as the
    // cabinet beside an overdrive of 3.3.
    bool rememberCabinetAndDrive (const EmptyHome& home, const juce::File& cabinet)
    {
        juce::AudioBuffer<float> response (1, 480);
        for (int i = 0; i < response.getNumSamples(); ++i)
            response.setSample (0, i, std::exp (-0.02f * (float) i));
        AmpTest::writeWav (cabinet, response, 48000.0);

        auto settings = home.settings();
        settings->setValue ("lastImpulseResponse", cabinet.getFullPathName());
        settings->setValue ("filterState", stateBlock ({ { "drive", 3.3f } }).toBase64Encoding());
        return settings->save();
    }

    // The cabinet's row as a panel at the default size paints it with the given cabinet chosen,
    // and where it lies in the panel.
    std::pair<juce::Image, juce::Point<int>> paintedCabinetRow (const juce::File& cabinet)
    {
        VirtualAmplifierProcessor processor;
        processor.setImpulseResponse (cabinet);
        waitFor ([&] { return processor.getImpulseResponseChoice().getStatus() != ImpulseResponseChoice::Status::reading; });

        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        VirtualAmplifierEditorProbe probe (dynamic_cast<VirtualAmplifierEditor&> (*editor));
        probe.tick();
        const auto area = probe.impulseResponseRow().getBounds();
        return { editor->createComponentSnapshot (area), area.getPosition() };
    }

    // The app and a panel painted here may round a few edges of text one level apart.
    bool differ (juce::Colour a, juce::Colour b)
    {
        const auto apart = [] (juce::uint8 u, juce::uint8 v) { return std::abs ((int) u - (int) v) > 8; };
        return apart (a.getRed(), b.getRed()) || apart (a.getGreen(), b.getGreen()) || apart (a.getBlue(), b.getBlue());
    }

    // Where the window shows the row as painted, on the screen: the panel lies at the window's
    // bottom, below the title bar, and may sit a few pixels in from the window's left edge.
    std::optional<juce::Point<int>> findCabinetRow (const juce::Image& shot, const WindowGeometry& g, const std::pair<juce::Image, juce::Point<int>>& row)
    {
        const auto& [image, position] = row;

        for (int dy = 0; dy <= g.height - 480; ++dy)
            for (int dx = 0; dx <= g.width - 1280; ++dx)
            {
                const auto x0 = g.x + dx + position.x, y0 = g.y + dy + position.y;
                int mismatches = 0;

                for (int y = 0; y < image.getHeight() && mismatches <= 4; ++y)
                    for (int x = 0; x < image.getWidth() && mismatches <= 4; ++x)
                        mismatches += differ (shot.getPixelAt (x0 + x, y0 + y), image.getPixelAt (x, y)) ? 1 : 0;

                if (mismatches <= 4)
                    return juce::Point<int> { x0, y0 };
            }

        return std::nullopt;
    }

    bool showsCabinetRow (const juce::Image& shot, const WindowGeometry& g, const std::pair<juce::Image, juce::Point<int>>& row)
    {
        return findCabinetRow (shot, g, row).has_value();
    }
}

TEST (Application, FirstRunOpensUnmutedAndClosingWritesTheSettings)
{
    VirtualDisplay display (screenWidth, screenHeight);
    ASSERT_TRUE (display.started);
    EmptyHome home;

    RunningApp app (display, home.folder);
    ASSERT_TRUE (app.hasWindow()) << "no visible window titled Kestrun";

    // Without the mute notification the content is exactly the panel's 1280 x 480.
    const auto g = app.geometry();
    EXPECT_GE (g.width, 1280);
    EXPECT_LT (g.height - 480, 30 + 8) << "the window has grown by the notification bar";

    EXPECT_EQ (app.notificationBarPixels(), 0) << "the mute notification bar shows";

    ASSERT_TRUE (app.closeThroughTheCloseButton());

    ASSERT_TRUE (home.settingsFile().existsAsFile());
    const auto settings = home.settings();
    for (const auto* key : { "filterState", "windowX", "windowY", "audioSetup", "shouldMuteInput" })
        EXPECT_TRUE (settings->containsKey (key)) << key;

    EXPECT_EQ (decodedState (*settings), stateBlock ({}));
    EXPECT_FALSE (settings->getBoolValue ("shouldMuteInput", true));
    EXPECT_EQ (settings->getIntValue ("windowX"), g.x);
    EXPECT_EQ (settings->getIntValue ("windowY"), g.y);
}

TEST (Application, RestoresTheGivenStateAndPullsAnOffScreenWindowBack)
{
    VirtualDisplay display (screenWidth, screenHeight);
    ASSERT_TRUE (display.started);
    EmptyHome home;

    const auto crafted = stateBlock ({ { "drive", 3.3f }, { "gate", -20.0f }, { "clean", 1.0f }, { "master", -12.5f } });
    {
        auto settings = home.settings();
        settings->setValue ("filterState", crafted.toBase64Encoding());
        settings->setValue ("windowX", 5000);
        settings->setValue ("windowY", -3000);
        ASSERT_TRUE (settings->save());
    }

    RunningApp app (display, home.folder);
    ASSERT_TRUE (app.hasWindow());

    const auto g = app.geometry();
    EXPECT_GE (g.x, 0);
    EXPECT_GE (g.y, 0);
    EXPECT_LE (g.x + g.width, screenWidth);
    EXPECT_LE (g.y + g.height, screenHeight);

    ASSERT_TRUE (app.closeThroughTheCloseButton());
    EXPECT_EQ (decodedState (*home.settings()), crafted);
}

TEST (Application, AMuteTheUserChoseIsShownAndKept)
{
    VirtualDisplay display (screenWidth, screenHeight);
    ASSERT_TRUE (display.started);
    EmptyHome home;
    {
        auto settings = home.settings();
        settings->setValue ("shouldMuteInput", true);
        ASSERT_TRUE (settings->save());
    }

    RunningApp app (display, home.folder);
    ASSERT_TRUE (app.hasWindow());
    EXPECT_GE (app.geometry().height, 480 + 30);
    EXPECT_GT (app.notificationBarPixels(), 1000) << "no mute notification bar";

    ASSERT_TRUE (app.closeThroughTheCloseButton());
    EXPECT_TRUE (home.settings()->getBoolValue ("shouldMuteInput", false));
}

TEST (Application, StartsOnEveryKindOfBrokenSettingsFileAndLeavesAUsableOne)
{
    VirtualDisplay display;
    ASSERT_TRUE (display.started);

    const auto deep = [] (int depth) {
        return juce::String::repeatedString ("<a>", depth) + juce::String::repeatedString ("</a>", depth);
    };
    const auto framed = [] (const juce::String& xmlText) {
        juce::MemoryOutputStream block;
        block.writeInt (0x21324356);
        block.writeInt ((int) xmlText.getNumBytesAsUTF8() + 1);
        block << xmlText;
        block.writeByte (0);
        return block.getMemoryBlock().toBase64Encoding();
    };
    const auto settingsWith = [] (const juce::String& values) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>" + values + "</PROPERTIES>\n";
    };
    const auto filterState = [&settingsWith] (const juce::String& text) {
        return settingsWith ("<VALUE name=\"filterState\" val=\"" + text + "\"/>");
    };

    struct Case
    {
        const char* what;
        juce::String content;
    };

    const Case cases[] = {
        { "a negative size before the saved state", filterState ("-5.ABCDEFGH") },
        { "a 20-digit size before the saved state", filterState ("12345678901234567890.ABCDEFGH") },
        { "a saved state nested 30,000 deep", filterState (framed ("<Parameters>" + deep (30000) + "</Parameters>")) },
        { "NaN values in the saved state",
          filterState (framed ("<Parameters><PARAM id=\"drive\" value=\"nan\"/><PARAM id=\"master\" value=\"nan\"/><PARAM id=\"power\" value=\"nan\"/></Parameters>")) },
        { "a settings file nested 100,000 deep", settingsWith ("<VALUE name=\"audioSetup\">" + deep (100000) + "</VALUE>") },
        { "text beside elements in the device set-up", settingsWith ("<VALUE name=\"audioSetup\"><a><b>text<c><d/></c></b></a></VALUE>") },
        { "the framework's element names in another case",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPeRTIES><VaLUE name=\"audioSetup\"><DeviceSetup/></VaLUE></PROPeRTIES>\n" },
    };

    for (const auto& each : cases)
    {
        SCOPED_TRACE (each.what);
        EmptyHome home;
        ASSERT_TRUE (home.settingsFile().getParentDirectory().createDirectory());
        ASSERT_TRUE (home.settingsFile().replaceWithText (each.content));

        RunningApp app (display, home.folder);
        ASSERT_TRUE (app.hasWindow()) << "no visible window titled Kestrun";
        ASSERT_TRUE (app.closeThroughTheCloseButton());

        // The file the app leaves holds a saved state with every parameter at its default.
        const auto block = decodedState (*home.settings());
        const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
        ASSERT_NE (xml, nullptr);
        ASSERT_EQ (xml->getNumChildElements(), (int) ParameterTable::rows.size());

        VirtualAmplifierProcessor defaults;
        for (const auto* param : xml->getChildIterator())
        {
            const auto id = param->getStringAttribute ("id");
            EXPECT_EQ ((float) param->getDoubleAttribute ("value", -1000.0), defaults.parameters.getRawParameterValue (id)->load()) << id;
        }
    }
}

// The loaded response's path is kept under lastImpulseResponse: at start the response is read
// again and named on the panel; a file that has gone is named as missing and the built-in
// cabinet plays; no key or an empty one means the built-in cabinet. Closing keeps the choice.
TEST (Application, TheImpulseResponseIsLoadedAgainAtStartAndAMissingOneLeavesTheBuiltInCabinet)
{
    const auto builtInRow = paintedCabinetRow ({});
    VirtualDisplay display (screenWidth, screenHeight);
    ASSERT_TRUE (display.started);

    const juce::TemporaryFile folder;
    ASSERT_TRUE (folder.getFile().createDirectory());
    juce::AudioBuffer<float> response (1, 480);
    for (int i = 0; i < response.getNumSamples(); ++i)
        response.setSample (0, i, std::exp (-0.02f * (float) i) * (i % 2 == 0 ? 1.0f : -0.5f));
    const auto cabinet = AmpTest::writeWav (folder.getFile().getChildFile ("Greenback 4x12.wav"), response, 48000.0);
    const auto gone = folder.getFile().getChildFile ("Gone 1x12.wav");

    struct Case
    {
        const char* what;
        std::optional<juce::String> value; // of lastImpulseResponse before the start
        juce::File shown;
        juce::String keptValue;
    };

    const Case cases[] = {
        { "a response", cabinet.getFullPathName(), cabinet, cabinet.getFullPathName() },
        { "a file that is gone", gone.getFullPathName(), gone, gone.getFullPathName() },
        { "an empty value", juce::String(), {}, {} },
        { "no key", std::nullopt, {}, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EmptyHome home;

        {
            auto settings = home.settings();
            if (c.value.has_value())
                settings->setValue ("lastImpulseResponse", *c.value);
            settings->setValue ("lastImpulseResponseFolder", folder.getFile().getFullPathName());
            ASSERT_TRUE (settings->save());
        }

        const auto expectedRow = paintedCabinetRow (c.shown);
        if (c.shown != juce::File())
        {
            ASSERT_FALSE (showsCabinetRow (builtInRow.first, { -builtInRow.second.x, -builtInRow.second.y, 1280, 480 }, expectedRow)) << "the name cannot be told from the built-in cabinet's";
        }

        RunningApp app (display, home.folder);
        ASSERT_TRUE (app.hasWindow());
        const auto g = app.geometry();
        EXPECT_TRUE (waitFor ([&] { return showsCabinetRow (app.screenshot(), g, expectedRow); })) << "the panel does not name the cabinet";

        ASSERT_TRUE (app.closeThroughTheCloseButton());
        EXPECT_EQ (home.settings()->getValue ("lastImpulseResponse"), c.keptValue);
        EXPECT_EQ (home.settings()->getValue ("lastImpulseResponseFolder"), folder.getFile().getFullPathName());
    }
}

// "Reset to default state" plays the built-in cabinet and forgets the path at once, as it forgets
// the saved state.
TEST (Application, ResetToDefaultStateForgetsTheImpulseResponse)
{
    const auto builtInRow = paintedCabinetRow ({});
    VirtualDisplay display (screenWidth, screenHeight);
    ASSERT_TRUE (display.started);
    EmptyHome home;

    const juce::TemporaryFile cabinet (".wav");
    ASSERT_TRUE (rememberCabinetAndDrive (home, cabinet.getFile()));

    RunningApp app (display, home.folder);
    ASSERT_TRUE (app.hasWindow());
    const auto g = app.geometry();
    ASSERT_TRUE (waitFor ([&] { return showsCabinetRow (app.screenshot(), g, paintedCabinetRow (cabinet.getFile())); }));

    app.resetToDefaultState();
    EXPECT_TRUE (waitFor ([&] { return showsCabinetRow (app.screenshot(), g, builtInRow); })) << "the reset does not play the built-in cabinet";
    EXPECT_TRUE (waitFor ([&] { return ! home.settings()->containsKey ("lastImpulseResponse") && ! home.settings()->containsKey ("filterState"); }))
        << "the settings file still names the response";

    ASSERT_TRUE (app.closeThroughTheCloseButton());
    EXPECT_EQ (home.settings()->getValue ("lastImpulseResponse", "unset"), "");
}

// "Reset to default state" is one step to undo, like a preset load: UNDO on the strip brings back
// the settings and the cabinet the reset replaced.
TEST (Application, ResetToDefaultStateIsOneStepToUndo)
{
    const auto builtInRow = paintedCabinetRow ({});
    VirtualDisplay display (screenWidth, screenHeight);
    ASSERT_TRUE (display.started);
    EmptyHome home;

    const juce::TemporaryFile cabinet (".wav");
    ASSERT_TRUE (rememberCabinetAndDrive (home, cabinet.getFile()));

    RunningApp app (display, home.folder);
    ASSERT_TRUE (app.hasWindow());
    const auto g = app.geometry();
    const auto cabinetRow = paintedCabinetRow (cabinet.getFile());
    std::optional<juce::Point<int>> at;
    ASSERT_TRUE (waitFor ([&] { return (at = findCabinetRow (app.screenshot(), g, cabinetRow)).has_value(); }));
    const auto panel = *at - cabinetRow.second;

    app.resetToDefaultState();
    ASSERT_TRUE (waitFor ([&] { return showsCabinetRow (app.screenshot(), g, builtInRow); }));

    // UNDO sits in the strip at (839, 454, 44, 22) of the panel at its default size.
    display.xdotool ({ "mousemove", juce::String (panel.x + 861), juce::String (panel.y + 465), "click", "1", "mousemove", juce::String (g.x + 200), juce::String (g.y + 200) });
    EXPECT_TRUE (waitFor ([&] { return showsCabinetRow (app.screenshot(), g, cabinetRow); })) << "the cabinet did not come back";

    ASSERT_TRUE (app.closeThroughTheCloseButton());
    const auto settings = home.settings();
    EXPECT_EQ (settings->getValue ("lastImpulseResponse"), cabinet.getFile().getFullPathName());
    VirtualAmplifierProcessor restored;
    const auto state = decodedState (*settings);
    restored.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_NEAR (restored.parameters.getRawParameterValue ("drive")->load(), 3.3f, 1.0e-4f) << "the settings did not come back";
}

// A restart keeps what the player left: the panel's size and the loaded preset, shown with its
// mark while the settings differ from it. The arrow keys work at once, without a click first.
TEST (Application, ARestartKeepsThePanelSizeAndThePresetAndTheArrowsWorkAtOnce)
{
    VirtualDisplay display (screenWidth, screenHeight);
    ASSERT_TRUE (display.started);
    EmptyHome home;
    {
        auto settings = home.settings();
        settings->setValue ("panelWidth", 1600);
        settings->setValue ("panelHeight", 600);
        ASSERT_TRUE (settings->save());
    }

    const auto& last = FactoryPresets::presets.back();
    {
        RunningApp app (display, home.folder);
        ASSERT_TRUE (app.hasWindow());
        const auto g = app.geometry();
        EXPECT_GE (g.width, 1600);
        EXPECT_GE (g.height, 600);
        EXPECT_LT (g.height, 600 + 40);

        // Back from no preset is the last one; its values show in the saved state.
        juce::Thread::sleep (1000);
        display.xdotool ({ "mousemove", juce::String (g.x + 300), juce::String (g.y + 200), "key", "Left" });
        juce::Thread::sleep (500);
        ASSERT_TRUE (app.closeThroughTheCloseButton());
    }

    auto settings = home.settings();
    EXPECT_EQ (settings->getIntValue ("panelWidth"), 1600);
    EXPECT_EQ (settings->getIntValue ("panelHeight"), 600);
    EXPECT_EQ (settings->getValue ("lastFactoryPreset"), last.name) << "the arrow did not load the last preset";

    VirtualAmplifierProcessor restored;
    const auto state = decodedState (*settings);
    restored.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_NEAR (restored.parameters.getRawParameterValue ("drive")->load(), last.values[1], 1.0e-4f);
}

// SAVE opens the name dialog with the keyboard focus in its field: typing goes there at once,
// and no further than a name's 64 characters. When saving fails, the dialog comes back with the
// name as typed, and Return saves it once the cause is gone.
TEST (Application, TheNameDialogTakesTypingAtOnceAndKeepsTheNameOnAnError)
{
    const auto builtInRow = paintedCabinetRow ({});
    VirtualDisplay display (screenWidth, screenHeight);
    ASSERT_TRUE (display.started);
    EmptyHome home;

    // A file where the preset folder's parent should be: no preset can be written.
    const auto dataFolder = home.folder.getChildFile (".local/share/Kestrun");
    ASSERT_TRUE (dataFolder.getParentDirectory().createDirectory());
    ASSERT_TRUE (dataFolder.replaceWithText ("in the way"));

    RunningApp app (display, home.folder);
    ASSERT_TRUE (app.hasWindow());
    const auto g = app.geometry();
    std::optional<juce::Point<int>> at;
    ASSERT_TRUE (waitFor ([&] { return (at = findCabinetRow (app.screenshot(), g, builtInRow)).has_value(); }));
    const auto panel = *at - builtInRow.second;

    // SAVE sits in the strip at (787, 454, 48, 22) of the panel at its default size.
    display.xdotool ({ "mousemove", juce::String (panel.x + 811), juce::String (panel.y + 465), "click", "1" });
    juce::Thread::sleep (1000);
    display.xdotool ({ "type", juce::String::repeatedString ("k", 70) });

    // The dialog is dark as the panel is, its field boxed in the amber of a control that is on.
    const auto shot = app.screenshot();
    int amber = 0;
    for (int y = 0; y < shot.getHeight(); ++y)
        for (int x = 0; x < shot.getWidth(); ++x)
            if (const auto c = shot.getPixelAt (x, y); c.getRed() > 230 && c.getGreen() > 150 && c.getGreen() < 200 && c.getBlue() < 60)
                ++amber;
    EXPECT_GT (amber, 400) << "the name field is not boxed in the panel's amber";

    display.xdotool ({ "key", "Return" });
    juce::Thread::sleep (1000);

    ASSERT_TRUE (dataFolder.deleteFile());
    display.xdotool ({ "key", "Return" });

    const PresetLibrary library (dataFolder.getChildFile ("Presets"));
    const auto saved = [&library] {
        juce::StringArray names;
        for (const auto& preset : library.list())
            if (! preset.isFactory())
                names.add (preset.name);
        return names;
    };
    EXPECT_TRUE (waitFor ([&] { return saved().size() == 1; }, 5000)) << "nothing saved";
    EXPECT_EQ (saved().joinIntoString ("|"), juce::String::repeatedString ("k", PresetLibrary::longestName));

    ASSERT_TRUE (app.closeThroughTheCloseButton());
}

// The row's next arrow, clicked in the app, steps through the folder's audio files in name order:
// past a text file and a picture, onto a damaged file that shows as unreadable, on past it, and
// round to the first again.
TEST (Application, TheNextArrowStepsThroughTheFolderPastFilesThatAreNoCabinet)
{
    VirtualDisplay display (screenWidth, screenHeight);
    ASSERT_TRUE (display.started);
    EmptyHome home;

    const juce::TemporaryFile folder;
    ASSERT_TRUE (folder.getFile().createDirectory());
    juce::AudioBuffer<float> response (1, 480);
    for (int i = 0; i < response.getNumSamples(); ++i)
        response.setSample (0, i, std::exp (-0.02f * (float) i));
    const auto first = AmpTest::writeWav (folder.getFile().getChildFile ("A 1x12.wav"), response, 48000.0);
    const auto damaged = folder.getFile().getChildFile ("B broken.wav");
    ASSERT_TRUE (damaged.replaceWithText ("RIFF, but nothing after it"));
    ASSERT_TRUE (folder.getFile().getChildFile ("C notes.txt").replaceWithText ("not a cabinet"));
    ASSERT_TRUE (folder.getFile().getChildFile ("C photo.png").replaceWithText ("not a cabinet either"));
    const auto last = AmpTest::writeWav (folder.getFile().getChildFile ("D 4x12.wav"), response, 48000.0);
    {
        auto settings = home.settings();
        settings->setValue ("lastImpulseResponse", first.getFullPathName());
        ASSERT_TRUE (settings->save());
    }

    RunningApp app (display, home.folder);
    ASSERT_TRUE (app.hasWindow());
    const auto g = app.geometry();

    std::optional<juce::Point<int>> at;
    const auto firstRow = paintedCabinetRow (first);
    ASSERT_TRUE (waitFor ([&] { return (at = findCabinetRow (app.screenshot(), g, firstRow)).has_value(); }));
    const auto next = *at + juce::Point<int> (firstRow.first.getWidth() - 8, firstRow.first.getHeight() / 2);

    for (const auto& expected : { damaged, last, first })
    {
        SCOPED_TRACE (expected.getFileName());
        // The mouse then leaves, so that the arrow is not painted lit under it.
        display.xdotool ({ "mousemove", juce::String (next.x), juce::String (next.y), "click", "1", "mousemove", juce::String (g.x + 200), juce::String (g.y + 200) });
        const auto row = paintedCabinetRow (expected);
        EXPECT_TRUE (waitFor ([&] { return showsCabinetRow (app.screenshot(), g, row); })) << "the panel does not name " << expected.getFileName();
    }

    ASSERT_TRUE (app.closeThroughTheCloseButton());
    EXPECT_EQ (home.settings()->getValue ("lastImpulseResponse"), first.getFullPathName());
}

#include "AmpTestHelpers.h"
#include "ProcessorStageProbe.h"

#include <gtest/gtest.h>

#include <thread>

#include <sys/stat.h>

namespace
{
    using Status = ImpulseResponseChoice::Status;

    struct Folder
    {
        Folder() { root.createDirectory(); }
        ~Folder() { root.deleteRecursively(); }

        juce::File cabinet (const juce::String& path, juce::int64 seed = 3) const
        {
            const auto file = root.getChildFile (path);
            file.getParentDirectory().createDirectory();
            return AmpTest::writeWav (file, AmpTest::decayingNoise (2400, 400.0f, seed), 48000.0);
        }

        juce::File damaged (const juce::String& path) const
        {
            const auto file = root.getChildFile (path);
            file.getParentDirectory().createDirectory();
            file.replaceWithText ("RIFF, but nothing a reader can use");
            return file;
        }

        juce::File root = juce::File::createTempFile ("kestrun-cabinet");
    };

    bool waitUntil (const std::function<bool()>& condition)
    {
        for (int i = 0; i < 1000 && ! condition(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        return condition();
    }

    bool finishedReading (VirtualAmplifierProcessor& processor)
    {
        return waitUntil ([&] { return processor.getImpulseResponseChoice().getStatus() != Status::reading; });
    }

    void moveKnob (VirtualAmplifierProcessor& processor, const char* id, float value)
    {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        parameter->endChangeGesture();
    }

    float valueOf (VirtualAmplifierProcessor& processor, const char* id)
    {
        return processor.parameters.getRawParameterValue (id)->load();
    }
}

// Every choice after a loaded response: what the status says and which cabinet plays.
TEST (ImpulseResponseChoice, TheStatusSaysWhatBecameOfTheChosenFile)
{
    Folder folder;
    const auto good = folder.cabinet ("good.wav");

    const auto locked = folder.cabinet ("locked.wav", 5);
    ASSERT_EQ (chmod (locked.getFullPathName().toRawUTF8(), 0), 0);

    struct Case
    {
        const char* what;
        juce::File file;
        Status status;
        bool convolutionPlays;
    };

    // A file not open to us for a moment counts as missing: the built-in cabinet plays.
    const Case cases[] = {
        { "another response", folder.cabinet ("other.wav", 4), Status::loaded, true },
        { "a damaged file", folder.damaged ("damaged.wav"), Status::unreadable, true },
        { "a file that is gone", folder.root.getChildFile ("gone.wav"), Status::missing, false },
        { "a file not open to us", locked, Status::missing, false },
        { "the built-in cabinet", {}, Status::builtIn, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        AmpTest::PreparedAmp amp;
        const ProcessorStageProbe probe (amp.processor);
        auto& choice = amp.processor.getImpulseResponseChoice();

        amp.processor.chooseImpulseResponse (good);
        ASSERT_TRUE (finishedReading (amp.processor));
        ASSERT_EQ (choice.getStatus(), Status::loaded);

        {
            const AmpTest::FilesOpenedAsNobody asNobody;
            amp.processor.chooseImpulseResponse (c.file);
        }

        ASSERT_TRUE (finishedReading (amp.processor));
        EXPECT_EQ (choice.getStatus(), c.status);
        EXPECT_EQ (choice.getFile(), c.file);
        EXPECT_EQ (probe.irLoaded(), c.convolutionPlays);
    }
}

// After a response, the built-in cabinet sounds as in an amp that never had one, and the way
// there is a fade: no step larger than the steady sound's own.
TEST (ImpulseResponseChoice, TheBuiltInCabinetComesBackWithoutAClick)
{
    Folder folder;
    AmpTest::PreparedAmp withResponse, without;
    constexpr int blocksPerSecond = 48000 / 512;

    // Clean and quiet, so that the steady sound is a smooth sine and a jump would stand out.
    for (auto* amp : { &withResponse, &without })
        for (const auto& [id, value] : { std::pair { "clean", 1.0f }, { "drive", 0.0f }, { "gate", -100.0f } })
            AmpTest::setParameter (amp->processor, id, value);

    juce::AudioBuffer<float> a (2, 512), b (2, 512);
    int position = 0;
    std::vector<float> played, reference;

    const auto play = [&] (int numBlocks) {
        for (int i = 0; i < numBlocks; ++i, position += 512)
        {
            for (int n = 0; n < 512; ++n)
                for (int c = 0; c < 2; ++c)
                    a.setSample (c, n, AmpTest::sine (220.0, 48000.0, position + n, 0.1f));
            b.makeCopyOf (a);
            withResponse.process (a);
            without.process (b);
            played.insert (played.end(), a.getReadPointer (0), a.getReadPointer (0) + 512);
            reference.insert (reference.end(), b.getReadPointer (0), b.getReadPointer (0) + 512);
        }
    };

    withResponse.processor.chooseImpulseResponse (folder.cabinet ("cab.wav"));
    ASSERT_TRUE (finishedReading (withResponse.processor));
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    play (blocksPerSecond / 2);

    const auto switchAt = played.size();
    withResponse.processor.chooseImpulseResponse ({});
    play (blocksPerSecond);

    const auto largestStep = [&played] (size_t from, size_t to) {
        float largest = 0.0f;
        for (auto i = from + 1; i < to; ++i)
            largest = juce::jmax (largest, std::abs (played[i] - played[i - 1]));
        return largest;
    };

    const auto steady = juce::jmax (largestStep (switchAt - 4800, switchAt), largestStep (played.size() - 4800, played.size()));
    EXPECT_LE (largestStep (switchAt - 1, switchAt + 4800), steady * 1.05f) << "steady: " << steady;

    // The response's sound differed, and the voicing's is back once its filters have settled.
    float differenceBefore = 0.0f, differenceAfter = 0.0f, peak = 0.0f;
    for (auto i = switchAt - 4800; i < switchAt; ++i)
        differenceBefore = juce::jmax (differenceBefore, std::abs (played[i] - reference[i]));
    for (auto i = played.size() - 4800; i < played.size(); ++i)
    {
        differenceAfter = juce::jmax (differenceAfter, std::abs (played[i] - reference[i]));
        peak = juce::jmax (peak, std::abs (reference[i]));
    }

    EXPECT_GT (differenceBefore, 0.1f * peak);
    EXPECT_LT (differenceAfter, 1.0e-4f * peak);
}

// Choosing a cabinet is a step of its own among knob moves: undo brings back the cabinet chosen
// before, down to the built-in one, and redo goes forward again.
TEST (ImpulseResponseChoice, UndoAndRedoBringBackTheCabinetsChosenBefore)
{
    Folder folder;
    const auto first = folder.cabinet ("first.wav", 3), second = folder.cabinet ("second.wav", 4);
    AmpTest::PreparedAmp amp;
    const ProcessorStageProbe probe (amp.processor);
    auto& history = amp.processor.getSettingsHistory();
    const auto& choice = amp.processor.getImpulseResponseChoice();
    const auto startDrive = valueOf (amp.processor, "drive");

    amp.processor.chooseImpulseResponse (first);
    moveKnob (amp.processor, "drive", 7.5f);
    amp.processor.chooseImpulseResponse (second);
    amp.processor.chooseImpulseResponse ({});

    struct Expected
    {
        juce::File cabinet;
        float drive;
    };

    const Expected backwards[] = { { second, 7.5f }, { first, 7.5f }, { first, startDrive }, { {}, startDrive } };

    for (const auto& step : backwards)
    {
        ASSERT_TRUE (history.canUndo());
        history.undo();
        EXPECT_EQ (choice.getFile(), step.cabinet);
        EXPECT_EQ (probe.irLoaded(), step.cabinet != juce::File());
        EXPECT_EQ (valueOf (amp.processor, "drive"), step.drive);
    }

    EXPECT_FALSE (history.canUndo());

    for (int i = 0; i < 3; ++i)
        history.redo();

    EXPECT_EQ (choice.getFile(), second);
    history.redo();
    EXPECT_EQ (choice.getFile(), juce::File());
    EXPECT_FALSE (probe.irLoaded());
    EXPECT_FALSE (history.canRedo());
}

// A preset names the cabinet it was saved with, relative to itself under the Kestrun data
// folder and absolute elsewhere; the built-in cabinet is named as none, a file without the
// attribute leaves the cabinet as it is, and a missing response still lets the settings in.
TEST (ImpulseResponseChoice, PresetsNameTheCabinetTheyWereSavedWith)
{
    Folder folder, elsewhere;
    const auto dataFolder = folder.root.getChildFile ("Kestrun");
    const PresetLibrary library (dataFolder.getChildFile ("Presets"));
    const auto inside = folder.cabinet ("Kestrun/IRs/cab.wav", 3);
    const auto outside = elsewhere.cabinet ("cab.wav", 4);

    struct Case
    {
        const char* what;
        juce::File cabinet;
        const char* bank;
        juce::String attribute; // as the file on disk holds it
    };

    const Case cases[] = {
        { "a response under the data folder", inside, "", "../IRs/cab.wav" },
        { "the same from a bank", inside, "Live", "../../IRs/cab.wav" },
        { "a response elsewhere", outside, "", outside.getFullPathName() },
        { "the built-in cabinet", {}, "", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        VirtualAmplifierProcessor saving;
        saving.setImpulseResponse (c.cabinet);
        AmpTest::setParameter (saving, "drive", 6.5f);
        juce::MemoryBlock state;
        saving.getStateInformation (state);

        PresetLibrary::Preset saved;
        ASSERT_TRUE (library.save (c.what, c.bank, state, true, saved, saving.getImpulseResponseChoice().getFile()).wasOk());
        const auto xml = juce::parseXML (AmpTest::stateText (saved.file));
        ASSERT_NE (xml, nullptr);
        ASSERT_TRUE (xml->hasAttribute ("impulseResponse"));
        EXPECT_EQ (xml->getStringAttribute ("impulseResponse"), c.attribute);

        // Loaded into an amp playing another response.
        VirtualAmplifierProcessor loading;
        loading.setImpulseResponse (elsewhere.cabinet ("playing.wav", 5));
        ASSERT_TRUE (loading.getPresetPrograms().load (saved).wasOk());
        EXPECT_EQ (loading.getImpulseResponseChoice().getFile(), c.cabinet);
        EXPECT_EQ (valueOf (loading, "drive"), 6.5f);
    }

    // The response has gone since: the settings still load, the cabinet shows as missing.
    VirtualAmplifierProcessor saving;
    saving.setImpulseResponse (inside);
    AmpTest::setParameter (saving, "drive", 2.5f);
    juce::MemoryBlock state;
    saving.getStateInformation (state);
    PresetLibrary::Preset saved;
    ASSERT_TRUE (library.save ("gone", "", state, true, saved, inside).wasOk());
    ASSERT_TRUE (inside.deleteFile());

    AmpTest::PreparedAmp amp;
    const ProcessorStageProbe probe (amp.processor);
    amp.processor.chooseImpulseResponse (outside);
    ASSERT_TRUE (amp.processor.getPresetPrograms().load (saved).wasOk());
    EXPECT_EQ (valueOf (amp.processor, "drive"), 2.5f);
    EXPECT_EQ (amp.processor.getImpulseResponseChoice().getFile(), inside);
    EXPECT_EQ (amp.processor.getImpulseResponseChoice().getStatus(), Status::missing);
    EXPECT_FALSE (probe.irLoaded());

    // Factory presets, like saved states, name no cabinet: the one playing stays.
    amp.processor.chooseImpulseResponse (outside);
    ASSERT_TRUE (amp.processor.getPresetPrograms().load (PresetLibrary::getFactoryPresets().front()).wasOk());
    EXPECT_EQ (amp.processor.getImpulseResponseChoice().getFile(), outside);
    EXPECT_TRUE (probe.irLoaded());
}

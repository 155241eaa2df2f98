// What the engine answers depends on who runs it: the standalone application and the tools keep
// the answers of the amplifier as designed, the VST3 and LV2 plug-ins give a DAW what it needs.

#include "AmpTestHelpers.h"
#include "ProcessorStageProbe.h"
#include "TransferMeasurement.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace
{
    // isPlugin marks the wrappers expected to report latency, tail and response file, and to copy
    // a mono input to both outputs.
    struct WrapperCase
    {
        juce::AudioProcessor::WrapperType wrapper;
        const char* name;
        bool isPlugin;
    };

    const WrapperCase wrapperCases[] = {
        { juce::AudioProcessor::wrapperType_Standalone, "standalone", false },
        { juce::AudioProcessor::wrapperType_Undefined, "tools and tests", false },
        { juce::AudioProcessor::wrapperType_VST3, "VST3", true },
        { juce::AudioProcessor::wrapperType_LV2, "LV2", true },
    };

    // A processor takes its wrapper type from setTypeOfNextNewPlugin when it is constructed. The
    // type is therefore set just around construction and put back to undefined, which leaves
    // processors built later in the test unmarked.
    std::unique_ptr<VirtualAmplifierProcessor> makeFor (juce::AudioProcessor::WrapperType wrapper)
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin (wrapper);
        auto processor = std::make_unique<VirtualAmplifierProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        return processor;
    }

    // createTempFile only picks an unused name in the temporary folder. The constructor makes it a
    // directory, and the destructor removes it with its contents, even when an assertion leaves
    // the test early.
    struct Folder
    {
        Folder() { folder.createDirectory(); }
        ~Folder() { folder.deleteRecursively(); }

        juce::File folder = juce::File::createTempFile ("kestrun-host-formats");
    };

    // Builds the binary form of a saved session by hand: a Parameters element naming the response
    // file, and a PARAM child giving drive in the units the tests read back with
    // getRawParameterValue.
    juce::MemoryBlock stateNaming (const juce::File& impulseResponse, float drive)
    {
        juce::XmlElement root ("Parameters");
        root.setAttribute ("impulseResponse", impulseResponse.getFullPathName());
        auto* child = root.createNewChildElement ("PARAM");
        child->setAttribute ("id", "drive");
        child->setAttribute ("value", drive);
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (root, block);
        return block;
    }

    /** Calls processBlock in a loop under the processor's callback lock, as the framework's
        plug-in wrappers do, and counts the blocks that had to wait for that lock.
    */
    class LockingAudioThread
    {
    public:
        // The thread starts in the initializer list; it is declared after every member run reads,
        // so those are constructed before it runs.
        explicit LockingAudioThread (juce::AudioProcessor& processorToRun)
            : processor (processorToRun), thread ([this] { run(); }) {}

        // Stops the loop and waits for it, so the processor must outlive this object.
        ~LockingAudioThread()
        {
            running = false;
            thread.join();
        }

        // Written on the audio thread and read by the test while it runs, hence atomic.
        std::atomic<int> blocks { 0 }, waited { 0 }, nonFinite { 0 };

    private:
        void run()
        {
            juce::AudioBuffer<float> buffer (2, 256);
            juce::MidiBuffer midi;

            for (int start = 0; running; start += buffer.getNumSamples())
            {
                // The note's position wraps every 48000 samples, one second at the rate the thread
                // assumes.
                AmpTest::fillWithNote (buffer, 48000.0, start % 48000);
                auto& lock = processor.getCallbackLock();

                // tryEnter comes first, so a block counts as waiting only when the lock was
                // actually held elsewhere; it then blocks on enter.
                if (! lock.tryEnter())
                {
                    ++waited;
                    lock.enter();
                }

                processor.processBlock (buffer, midi);
                lock.exit();

                for (int c = 0; c < buffer.getNumChannels(); ++c)
                    for (int i = 0; i < buffer.getNumSamples(); ++i)
                        nonFinite += std::isfinite (buffer.getSample (c, i)) ? 0 : 1;

                ++blocks;
                // Leaves the second core to the loader, as a device's pace would.
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            }
        }

        juce::AudioProcessor& processor;
        std::atomic<bool> running { true };
        std::thread thread;
    };
}

TEST (HostFormats, OnlyThePlugInsReportLatencyTailAndTheResponseFile)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;
    Folder folder;
    // A 2400-sample response at 48 kHz, so a plug-in's tail is 2400 / 48000 = 0.05 s.
    const auto ir = AmpTest::writeWav (folder.folder.getChildFile ("cab.wav"), AmpTest::decayingNoise (2400, 300.0f, 5), rate, 32);

    for (const auto& c : wrapperCases)
    {
        SCOPED_TRACE (c.name);
        auto processor = makeFor (c.wrapper);

        // A guitar on a mono track of a stereo bus.
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::mono());
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
        ASSERT_TRUE (processor->setBusesLayout (layout));

        processor->loadImpulseResponse (ir);
        processor->setRateAndBufferSizeDetails (rate, blockSize);
        processor->prepareToPlay (rate, blockSize);

        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        float left = 0.0f, right = 0.0f;
        // Half a second: blocks start at 0, 256, … up to 23808, 94 blocks in all.
        for (int start = 0; start < (int) rate / 2; start += blockSize)
        {
            buffer.clear();
            // A one-channel view on the first channel, so only the left holds the note and the
            // right stays cleared, as from a mono track.
            juce::AudioBuffer<float> input (buffer.getArrayOfWritePointers(), 1, blockSize);
            AmpTest::fillWithNote (input, rate, start);
            processor->processBlock (buffer, midi);
            left = juce::jmax (left, buffer.getMagnitude (0, 0, blockSize));
            right = juce::jmax (right, buffer.getMagnitude (1, 0, blockSize));
            if (c.isPlugin)
            {
                // The plug-ins must give both outputs the same bits in every block.
                ASSERT_EQ (std::memcmp (buffer.getReadPointer (0), buffer.getReadPointer (1), sizeof (float) * blockSize), 0);
            }
        }

        EXPECT_GT (left, 0.001f);
        EXPECT_EQ (right > 0.0f, c.isPlugin) << "the right output of a mono track";

        // The cabinet is read on the loader's thread and installed by a later block: on a busy
        // machine that can take longer than the half second above took to process.
        for (const auto deadline = juce::Time::getMillisecondCounter() + 10000;
             c.isPlugin && processor->getTailLengthSeconds() == 0.0 && juce::Time::getMillisecondCounter() < deadline;)
        {
            juce::Thread::sleep (5);
            buffer.clear();
            processor->processBlock (buffer, midi);
        }

        EXPECT_EQ (processor->getLatencySamples() > 0, c.isPlugin);
        // Compared exactly with 2400 / rate = 0.05 s, the response's length in seconds; the other
        // wrappers report no tail at all.
        EXPECT_EQ (processor->getTailLengthSeconds(), c.isPlugin ? 2400.0 / rate : 0.0);

        juce::MemoryBlock state;
        processor->getStateInformation (state);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
        ASSERT_NE (xml, nullptr);
        // getStringAttribute gives an empty string when the attribute is absent, which is what the
        // other wrappers must give.
        EXPECT_EQ (xml->getStringAttribute ("impulseResponse"), c.isPlugin ? ir.getFullPathName() : juce::String());
    }
}

TEST (HostFormats, AStateNamingAResponseLoadsItInThePlugInsOnly)
{
    Folder folder;
    // 4800 samples at 48 kHz, so a plug-in that loads it reports a 0.1 s tail.
    const auto ir = AmpTest::writeWav (folder.folder.getChildFile ("cab.wav"), AmpTest::decayingNoise (4800, 600.0f, 6), 48000.0, 32);

    juce::XmlElement root ("Parameters");
    root.setAttribute ("impulseResponse", ir.getFullPathName());
    auto* drive = root.createNewChildElement ("PARAM");
    drive->setAttribute ("id", "drive");
    drive->setAttribute ("value", 3.0);
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (root, block);

    for (const auto& c : wrapperCases)
    {
        SCOPED_TRACE (c.name);
        auto processor = makeFor (c.wrapper);
        // Restored on an unprepared processor with no block processed; the plug-ins already report
        // the response's tail.
        processor->setStateInformation (block.getData(), (int) block.getSize());

        // Drive is restored by every wrapper; only the response depends on the wrapper.
        EXPECT_EQ (processor->parameters.getRawParameterValue ("drive")->load(), 3.0f);
        EXPECT_EQ (processor->getTailLengthSeconds(), c.isPlugin ? 0.1 : 0.0);

        // The path is not kept by those that do not load it, so the standalone never saves one.
        juce::MemoryBlock saved;
        processor->getStateInformation (saved);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->hasAttribute ("impulseResponse"), c.isPlugin);
    }

    // A file that has gone leaves the built-in cabinet, without a word.
    ir.deleteFile();
    // Restores the same state, which still names the deleted file.
    auto plugin = makeFor (juce::AudioProcessor::wrapperType_VST3);
    plugin->setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (plugin->getTailLengthSeconds(), 0.0);
}

// A session reopened while its response cannot be read (on a drive not mounted, or not open to
// us for a moment) plays the built-in cabinet, and the session saved then still names the file;
// once the file can be read, that saved session opens with it.
TEST (HostFormats, AResponseThatCannotBeReadStaysNamedInTheSessionUntilItIsBack)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;
    Folder folder;
    const auto response = AmpTest::decayingNoise (2400, 300.0f, 9);
    // The file sits in its own subfolder, whose removal and re-creation play the part of
    // unmounting and mounting the drive.
    const auto onDrive = folder.folder.getChildFile ("drive/cab.wav");
    const auto locked = AmpTest::writeWav (folder.folder.getChildFile ("locked.wav"), response, rate, 32);

    struct Case
    {
        const char* what;
        juce::File file;
        std::function<void()> makeUnreadable, makeReadable;
    };

    const auto mount = [&] {
        onDrive.getParentDirectory().createDirectory();
        AmpTest::writeWav (onDrive, response, rate, 32);
    };
    const auto unmount = [&] { onDrive.getParentDirectory().deleteRecursively(); };
    // Mode 0 clears every permission bit; 0644 gives the owner read and write and everyone else
    // read.
    const auto lock = [&] { chmod (locked.getFullPathName().toRawUTF8(), 0); };
    const auto unlock = [&] { chmod (locked.getFullPathName().toRawUTF8(), 0644); };

    const Case cases[] = {
        { "a drive not mounted", onDrive, unmount, mount },
        { "a file not open to us", locked, lock, unlock },
    };

    // Prepares the processor and renders 40 blocks of the same note, 10240 samples per channel, so
    // two processors can be compared sample for sample.
    const auto played = [&] (VirtualAmplifierProcessor& processor) {
        processor.setRateAndBufferSizeDetails (rate, blockSize);
        processor.prepareToPlay (rate, blockSize);
        juce::AudioBuffer<float> buffer (2, blockSize), all (2, 40 * blockSize);
        juce::MidiBuffer midi;
        for (int start = 0; start < all.getNumSamples(); start += blockSize)
        {
            AmpTest::fillWithNote (buffer, rate, start);
            processor.processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
                all.copyFrom (c, start, buffer, c, 0, blockSize);
        }
        return all;
    };

    // Byte comparison of both channels over a's length.
    const auto sameBits = [] (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b) {
        for (int c = 0; c < 2; ++c)
            if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
                return false;
        return true;
    };

    // Only the plug-ins take part, since the other wrappers do not keep the path at all.
    for (const auto wrapper : { juce::AudioProcessor::wrapperType_VST3, juce::AudioProcessor::wrapperType_LV2 })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.what) + (wrapper == juce::AudioProcessor::wrapperType_VST3 ? ", VST3" : ", LV2"));
            c.makeUnreadable();

            juce::MemoryBlock saved;
            {
                auto opened = makeFor (wrapper);
                {
                    const AmpTest::FilesOpenedAsNobody asNobody;
                    // The case rests on the file failing to open here, so the whole test stops if
                    // it can be read.
                    ASSERT_FALSE (juce::FileInputStream (c.file).openedOk()) << "the file can be read";
                    const auto session = stateNaming (c.file, 3.0f);
                    opened->setStateInformation (session.getData(), (int) session.getSize());
                }

                // The choice keeps the file it was given, marked missing, while no response is
                // loaded and the tail is zero.
                const auto& choice = opened->getImpulseResponseChoice();
                EXPECT_EQ (choice.getFile(), c.file);
                EXPECT_EQ (choice.getStatus(), ImpulseResponseChoice::Status::missing);
                EXPECT_FALSE (ProcessorStageProbe (*opened).irLoaded()) << "the built-in cabinet does not play";
                EXPECT_EQ (opened->getTailLengthSeconds(), 0.0);
                // Saved while the file is still unreadable, so the saved session must still name
                // it.
                opened->getStateInformation (saved);
            }

            const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
            ASSERT_NE (xml, nullptr);
            EXPECT_EQ (xml->getStringAttribute ("impulseResponse"), c.file.getFullPathName());

            c.makeReadable();
            auto reopened = makeFor (wrapper);
            // Restored without preparing; the choice is already loaded when the call returns.
            reopened->setStateInformation (saved.getData(), (int) saved.getSize());
            EXPECT_EQ (reopened->getImpulseResponseChoice().getStatus(), ImpulseResponseChoice::Status::loaded);
            EXPECT_EQ (reopened->parameters.getRawParameterValue ("drive")->load(), 3.0f);

            // Offline, the file is read before the call returns, as the restore before audio does.
            auto loadedByHand = makeFor (wrapper);
            // Same drive as the session, so the cabinet is the only thing that could make the two
            // renders differ.
            AmpTest::setParameter (*loadedByHand, "drive", 3.0f);
            loadedByHand->setNonRealtime (true);
            loadedByHand->loadImpulseResponse (c.file);
            loadedByHand->setNonRealtime (false);
            // Both processors get the same preparation and the same note from played.
            EXPECT_TRUE (sameBits (played (*reopened), played (*loadedByHand))) << "the cabinet is not the file's";
        }
}

// In a plug-in, a preset or an undo step that brings back a response that has gone keeps it
// named in the session, as the panel names it.
TEST (HostFormats, APresetOrAnUndoStepNamingAResponseThatHasGoneKeepsItInTheSession)
{
    Folder folder;
    // Never written, so the preset names a file that does not exist.
    const auto gone = folder.folder.getChildFile ("gone.wav");
    const auto other = AmpTest::writeWav (folder.folder.getChildFile ("other.wav"), AmpTest::decayingNoise (2400, 300.0f, 10), 48000.0, 32);
    const PresetLibrary library (folder.folder.getChildFile ("Presets"));
    VirtualAmplifierProcessor saving;
    juce::MemoryBlock state;
    saving.getStateInformation (state);
    PresetLibrary::Preset preset;
    // The preset stores the default state with gone as its response.
    ASSERT_TRUE (library.save ("On the drive", "", state, true, preset, gone).wasOk());

    // Reads the response path from a fresh save; an unparsable state yields "no state", which can
    // never match a path.
    const auto named = [] (VirtualAmplifierProcessor& processor) {
        juce::MemoryBlock session;
        processor.getStateInformation (session);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (session.getData(), (int) session.getSize());
        return xml != nullptr ? xml->getStringAttribute ("impulseResponse") : juce::String ("no state");
    };

    for (const auto wrapper : { juce::AudioProcessor::wrapperType_VST3, juce::AudioProcessor::wrapperType_LV2 })
    {
        SCOPED_TRACE (wrapper == juce::AudioProcessor::wrapperType_VST3 ? "VST3" : "LV2");
        auto plugin = makeFor (wrapper);
        // Another response is chosen first, so loading the preset must replace it with the missing
        // one.
        plugin->chooseImpulseResponse (other);
        ASSERT_TRUE (plugin->getHostPresetView().load (preset).wasOk());
        EXPECT_EQ (plugin->getImpulseResponseChoice().getStatus(), ImpulseResponseChoice::Status::missing);
        EXPECT_EQ (named (*plugin), gone.getFullPathName());

        plugin->chooseImpulseResponse (other);
        EXPECT_EQ (named (*plugin), other.getFullPathName());
        // Undo returns to the preset's missing response, which must come back named in the session
        // as well as in the choice.
        plugin->getSettingsHistory().undo();
        EXPECT_EQ (plugin->getImpulseResponseChoice().getFile(), gone);
        EXPECT_EQ (named (*plugin), gone.getFullPathName());

        // Only the player's choice of the built-in cabinet drops the name.
        plugin->chooseImpulseResponse ({});
        EXPECT_EQ (named (*plugin), juce::String());
    }
}

TEST (HostFormats, StatesLoadedWhileAudioRunsReadTheirResponsesInTheBackgroundAndTheLastOneWins)
{
    constexpr double rate = 48000.0;
    Folder folder;
    // Ten seconds at 96 kHz in stereo: reading and building it takes well over 100 ms here.
    const auto large = AmpTest::writeWav (folder.folder.getChildFile ("hall.wav"), AmpTest::decayingNoise (960000, 400000.0f, 7), 96000.0, 24);
    // A short response for the overtaking cases: 4800 samples at 48 kHz.
    const auto small = AmpTest::writeWav (folder.folder.getChildFile ("cab.wav"), AmpTest::decayingNoise (4800, 2400.0f, 8), rate, 24);
    const auto missing = folder.folder.getChildFile ("gone.wav");
    const auto damaged = folder.folder.getChildFile ("damaged.wav");
    damaged.replaceWithText ("RIFF, but nothing a reader can use");

    struct Case
    {
        const char* name;
        std::vector<juce::File> loads;
        int expectedLength; // of the response in use at the end, at 48 kHz
    };

    // The large response is 960000 samples at 96 kHz, so 480000 at 48 kHz; a damaged file read
    // last leaves a one-sample response.
    const Case cases[] = {
        { "a large response", { large }, 480000 },
        { "a newer small one overtakes a large one being read", { large, small }, 4800 },
        { "a large one after a small one", { small, large }, 480000 },
        { "missing and damaged files on the way", { large, missing, damaged, missing, small }, 4800 },
        { "a damaged file last gives the unit response", { small, damaged }, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Built directly as a VST3 plug-in, since only plug-ins load the response named in a
        // state.
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
        VirtualAmplifierProcessor processor;
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        processor.setRateAndBufferSizeDetails (rate, 256);
        processor.prepareToPlay (rate, 256);
        const ProcessorStageProbe probe (processor);

        // Audio runs under the callback lock from here on; the test waits for four blocks, so
        // every load arrives while audio is running.
        LockingAudioThread audio (processor);
        while (audio.blocks < 4)
            std::this_thread::yield();

        for (size_t i = 0; i < c.loads.size(); ++i)
        {
            // Each load sets drive to its own value (1, 2, 3 and so on), so the check below shows
            // that this state's settings, not an earlier one's, are in force.
            const auto state = stateNaming (c.loads[i], (float) i + 1.0f);
            processor.setStateInformation (state.getData(), (int) state.getSize());

            // The settings take effect at once; only the cabinet waits for its file.
            EXPECT_EQ (processor.parameters.getRawParameterValue ("drive")->load(), (float) i + 1.0f);
        }

        // Counted when the last load returns, to measure how many blocks ran until the response
        // was installed.
        const int blocksAtReturn = audio.blocks;
        // Within 1% of the expected length: 480000 allows 4800 either way, while for the unit
        // response 1 / 100 = 0, so the length must be exactly 1.
        const auto inUse = [&] { return std::abs (probe.impulseResponseLength() - c.expectedLength) <= c.expectedLength / 100; };
        // Waits up to 3000 × 10 ms = 30 s for the expected response.
        for (int wait = 0; wait < 3000 && ! inUse(); ++wait)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        const int blocksAtInstall = audio.blocks;

        // An older read that finishes late must not take over: the response stays.
        const auto settled = audio.blocks + 200;
        while (audio.blocks < settled)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));

        EXPECT_TRUE (inUse()) << "length " << probe.impulseResponseLength() << ", expected about " << c.expectedLength;
        // Any wait means a load held the callback lock while audio needed it.
        EXPECT_EQ (audio.waited, 0) << "the audio thread waited for the callback lock";
        EXPECT_EQ (audio.nonFinite, 0);

        // Only cases that end on the large response, which is longer than one second at 48 kHz.
        if (c.expectedLength > rate)
        {
            // More than 20 blocks between the return and the install show that the read ran
            // alongside audio rather than inside setStateInformation.
            EXPECT_GT (blocksAtInstall - blocksAtReturn, 20) << "the large response was not read while audio ran";
        }
    }
}

TEST (HostFormats, ThePlugInsReportTheLatencyMeasuredForEachOversamplingChoiceAtOnce)
{
    // Switched while prepared, as from the panel's menu: the host hears of it without a new
    // prepare. Reported and measured (white noise by cross-spectrum, 1 kHz) agree within the
    // rounding to whole samples, and the low-latency choice keeps the whole amplifier within
    // 14 samples at 48 kHz, its oversampler within 4.5 samples (9 at 96 kHz).
    struct Case
    {
        double rate;
        OversamplingChoice::Mode mode;
        // Upper bound, in samples at the case's rate, for the oversampler's measured delay.
        double longestOversamplerDelay;
    };

    const Case cases[] = {
        { 48000.0, OversamplingChoice::Mode::lowLatency, 4.5 },
        { 48000.0, OversamplingChoice::Mode::linearPhase, 60.0 },
        { 96000.0, OversamplingChoice::Mode::lowLatency, 9.0 },
        { 96000.0, OversamplingChoice::Mode::linearPhase, 60.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << OversamplingChoice::rowOf (c.mode).name << " at " << c.rate << " Hz");
        auto plugin = makeFor (juce::AudioProcessor::wrapperType_VST3);
        plugin->setRateAndBufferSizeDetails (c.rate, 256);
        plugin->prepareToPlay (c.rate, 256);
        // Switched after prepareToPlay, with no prepare following it.
        plugin->setOversamplingMode (c.mode);

        ProcessorStageProbe probe (*plugin);
        // Measures the group delay of the chosen oversampler alone, through the probe, at the
        // case's rate with two channels and 256-sample blocks.
        const auto oversamplerDelay = AmpTest::groupDelaySamples ([&] (auto& b) { juce::dsp::AudioBlock<float> block (b); probe.throughChosenOversampler (block); }, c.rate, 2, 256, 1000.0);
        EXPECT_NEAR (plugin->getLatencySamples(), oversamplerDelay, 0.51); // half a sample of rounding
        EXPECT_LE (oversamplerDelay, c.longestOversamplerDelay);

        // The whole-amplifier bound is checked only for the low-latency choice at 48 kHz.
        if (c.rate == 48000.0 && c.mode == OversamplingChoice::Mode::lowLatency)
        {
            // Drive at 0 and clean at 1 before measuring the whole amplifier.
            AmpTest::setParameter (*plugin, "drive", 0.0f);
            AmpTest::setParameter (*plugin, "clean", 1.0f);
            juce::MidiBuffer midi;
            EXPECT_LE (AmpTest::groupDelaySamples ([&] (auto& b) { plugin->processBlock (b, midi); }, c.rate, 2, 256, 1000.0, 0.01f), 14.0);
        }
    }
}

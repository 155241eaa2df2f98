/*
 * Tests the user preset library, the atomic file writer, the factory presets and the panel's
 * preset strip against a home and data folder of the test's own. The PresetFolders fixture points
 * HOME and XDG_DATA_HOME into a fresh temporary folder before each test, so every PresetLibrary
 * built inside a test resolves its folder and its trash there. Helpers turn a processor's state
 * into bytes, list user presets as bank/name text, snapshot whole folders byte for byte and frame
 * raw XML as a saved state. Writes gathers every way the app writes a file, so that injected
 * failures, a full tmpfs and plain success can each run over the same list. The last tests render
 * audio and pixels to check that factory presets differ audibly and that the strip paints only its
 * own band.
 */
#include "AmpTestHelpers.h"
#include "TestFixtures.h"
#include "app/SettingsFileWriter.h"
#include "panel/VirtualAmplifierEditor.h"
#include "plugin/VirtualAmplifierProcessor.h"
#include "session/AtomicFileWriter.h"
#include "session/SavedState.h"
#include "session/SavedStateReader.h"
#include "session/StateFile.h"
#include "session/XmlPreScan.h"
#include "session/presets/FactoryPresets.h"
#include "session/presets/PresetLibrary.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace
{
    // A home and a data folder of the test's own, so that nothing of the user's is read or
    // trashed; the environment is put back afterwards.
    class PresetFolders : public ::testing::Test
    {
    protected:
        // createTempFile only names a unique path that does not exist yet; creating it as a
        // directory here makes it the root that TearDown removes along with everything below it.
        void SetUp() override
        {
            root = juce::File::createTempFile ("kestrun-presets");
            ASSERT_TRUE (root.createDirectory());
            // The assignment stores the member and hands the same file to remember, which keeps
            // the variable's old value before overriding it.
            remember ("HOME", home = root.getChildFile ("home"));
            remember ("XDG_DATA_HOME", dataHome = root.getChildFile ("data"));
            // The data folder is not created here; the first save in a test has to bring the
            // preset folder into being itself.
            home.createDirectory();
        }

        void TearDown() override
        {
            // Variables that had no value before the test are unset rather than set to an empty
            // string, so later tests and the runner see the environment they started with.
            for (const auto& [name, value] : savedEnvironment)
                if (value.has_value())
                    setenv (name.toRawUTF8(), value->toRawUTF8(), 1);
                else
                    unsetenv (name.toRawUTF8());

            // Removes the temporary root together with any presets, state files, settings and
            // trash written below it.
            root.deleteRecursively();
        }

        // Where user presets are expected to live once XDG_DATA_HOME points at dataHome; the first
        // test checks the library's getFolder against it.
        juce::File presetFolder() const { return dataHome.getChildFile ("Kestrun/Presets"); }

        juce::MemoryBlock stateOf (VirtualAmplifierProcessor& processor)
        {
            // The state in the same binary form a host stores and later hands back to
            // setStateInformation.
            juce::MemoryBlock block;
            processor.getStateInformation (block);
            return block;
        }

        // The user presets, each as bank/name, in list order.
        juce::String listed (const PresetLibrary& library)
        {
            juce::StringArray names;
            for (const auto& preset : library.findUserPresets())
                names.add (preset.bank + "/" + preset.name);
            // Joined with '|', so an empty library yields an empty string, and a name that holds
            // '/' still reads unambiguously because the bank comes first.
            return names.joinIntoString ("|");
        }

        juce::File root, home, dataHome;

    private:
        void remember (const juce::String& name, const juce::File& value)
        {
            // The old value is read before setenv replaces it; a variable that was unset is kept
            // as nullopt, so that TearDown unsets it again.
            const auto* old = std::getenv (name.toRawUTF8());
            savedEnvironment.push_back ({ name, old != nullptr ? std::optional<juce::String> (old) : std::nullopt });
            setenv (name.toRawUTF8(), value.getFullPathName().toRawUTF8(), 1);
        }

        // Pairs of variable name and value from before the test, in the order they were
        // overridden.
        std::vector<std::pair<juce::String, std::optional<juce::String>>> savedEnvironment;
    };

    float valueOf (VirtualAmplifierProcessor& processor, const char* id)
    {
        // The raw parameter value in the parameter's own range, which is why tests compare it with
        // figures such as 3.3 or 9.1 rather than 0 to 1.
        return processor.parameters.getRawParameterValue (id)->load();
    }

    juce::MemoryBlock framed (const juce::String& xmlText)
    {
        juce::MemoryOutputStream out;
        // Layout: a fixed four-byte marker, the text's UTF-8 byte count plus one for the
        // terminating zero, then the text and that zero byte. For "<a/>" the size field reads 5
        // and the block holds 13 bytes.
        out.writeInt (0x21324356);
        out.writeInt ((int) xmlText.getNumBytesAsUTF8() + 1);
        out << xmlText;
        out.writeByte (0);
        return out.getMemoryBlock();
    }

    void load (VirtualAmplifierProcessor& processor, const PresetLibrary::Preset& preset)
    {
        juce::MemoryBlock state;
        // A failed read ends only this helper, with a message naming the preset; the calling test
        // carries on.
        ASSERT_TRUE (PresetLibrary::readState (preset, state).wasOk()) << preset.name;
        processor.setStateInformation (state.getData(), (int) state.getSize());
    }

    // Every file below the folder, hidden ones too, with its bytes.
    std::map<juce::String, juce::String> filesBelow (const juce::File& folder)
    {
        std::map<juce::String, juce::String> files;

        // Recursive search for files only, so empty folders do not count; only relative paths and
        // contents are compared.
        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
        {
            juce::MemoryBlock bytes;
            entry.getFile().loadFileAsData (bytes);
            // Bytes are kept as base64 so the map compares them as strings, and any extra file
            // shows up as an extra key.
            files[entry.getFile().getRelativePathFrom (folder)] = bytes.toBase64Encoding();
        }

        return files;
    }

    // The player's ways of writing a file: save, save over, rename, "Save current state..." and
    // the app's settings.
    struct Writes
    {
        // The library every preset write goes through; it has to outlive both this object and the
        // lambdas returned by all().
        const PresetLibrary& library;
        // Filled by writeFirst with the preset the rename write moves; a failed rename leaves it
        // in place, so it can be renamed again on the next attempt.
        PresetLibrary::Preset moveMe;
        juce::File stateFile, settingsFile;
        // The state after drive is moved to 7.7. Every write under test stores it, so each write
        // that succeeds changes bytes.
        juce::MemoryBlock changedState;
        // Declared last with a default, so the tests' five-value brace initialisation leaves it
        // for writeFirst to fill.
        PresetLibrary::Preset keepMe {};

        juce::Result writeSettings (const juce::String& cabinet) const
        {
            // Only the last cabinet path is stored; the file goes through the app's own writer, so
            // it takes part in the same failure tests as presets.
            juce::PropertySet settings;
            settings.setValue ("lastImpulseResponse", cabinet);
            return SettingsFileWriter::write (settings, settingsFile);
        }

        // "Move Me", "Keep Me", the state file and the settings file as they are before the
        // writes under test; those writes then hold the amplifier's settings changed.
        bool writeFirst (VirtualAmplifierProcessor& amp)
        {
            juce::MemoryBlock first;
            amp.getStateInformation (first);
            // The && chain stops at the first failed write, but drive is still changed afterwards.
            const auto written = library.save ("Move Me", {}, first, false, moveMe).wasOk()
                                 && library.save ("Keep Me", {}, first, false, keepMe).wasOk()
                                 && StateFile::write (stateFile, first).wasOk()
                                 && writeSettings ("/first.wav").wasOk();
            // Drive changes only after all four files are written, so those files hold the old
            // state and any write under test would alter them.
            AmpTest::setParameter (amp, "drive", 7.7f);
            amp.getStateInformation (changedState);
            return written;
        }

        struct Write
        {
            const char* what;
            std::function<juce::Result()> run;
        };

        std::vector<Write> all()
        {
            // Built afresh on each call; the lambdas capture this. "Brand New" does not exist yet
            // and "Keep Me" is written with replace set, so after a pass in which every write
            // failed, a plain pass can still succeed.
            return {
                { "save", [this] { PresetLibrary::Preset saved; return library.save ("Brand New", {}, changedState, false, saved); } },
                { "save over, replace asked for", [this] { PresetLibrary::Preset saved; return library.save ("Keep Me", {}, changedState, true, saved); } },
                { "rename", [this] { PresetLibrary::Preset renamed; return library.rename (moveMe, "Moved", false, renamed); } },
                { "Save current state...", [this] { return StateFile::write (stateFile, changedState); } },
                { "the settings file", [this] { return writeSettings ("/changed.wav"); } },
            };
        }
    };
}

// Follows one preset from save through listing, loading, renaming and deletion to the trash, with
// names that need escaping.
TEST_F (PresetFolders, SaveListLoadRenameAndDeleteGoThroughTheDataFolder)
{
    const PresetLibrary library;
    EXPECT_EQ (library.getFolder(), presetFolder());
    EXPECT_EQ (listed (library), "");

    VirtualAmplifierProcessor amp;
    AmpTest::setParameter (amp, "drive", 3.3f);
    AmpTest::setParameter (amp, "clean", 1.0f);
    PresetLibrary::Preset crunch, lead;
    // An empty bank saves at the top of the preset folder, which lists as the User bank.
    ASSERT_TRUE (library.save ("My Crunch", {}, stateOf (amp), false, crunch).wasOk());
    AmpTest::setParameter (amp, "mid", 9.1f);
    // ':', '/' and '?' in a name become %3A, %2F and %3F in the file name, so '/' cannot make a
    // sub-folder; the bank "Live Set" becomes a real sub-folder.
    ASSERT_TRUE (library.save ("Lead: 1/2?", "Live Set", stateOf (amp), false, lead).wasOk());

    // One file per preset, under its escaped name; a sub-folder is a bank.
    EXPECT_TRUE (presetFolder().getChildFile ("My Crunch.kestrunpreset").existsAsFile());
    EXPECT_TRUE (presetFolder().getChildFile ("Live Set/Lead%3A 1%2F2%3F.kestrunpreset").existsAsFile());
    EXPECT_EQ (listed (library), "User/My Crunch|Live Set/Lead: 1/2?");
    // list() holds the factory presets and then the user ones, here two.
    EXPECT_EQ (library.list().size(), FactoryPresets::presets.size() + 2);

    // A preset file is a saved state: the engine takes it as it is.
    {
        VirtualAmplifierProcessor fresh;
        juce::MemoryBlock bytes;
        // The file is read raw, without the library, to show that its bytes alone are a state the
        // engine accepts.
        ASSERT_TRUE (lead.file.loadFileAsData (bytes));
        fresh.setStateInformation (bytes.getData(), (int) bytes.getSize());
        EXPECT_FLOAT_EQ (valueOf (fresh, "mid"), 9.1f);
    }

    // Saving over a name is refused unless asked for, and the file stays as it was.
    const auto before = AmpTest::stateText (crunch.file);
    PresetLibrary::Preset again;
    // The name exists and replace is false, so the save fails; comparing the file's text proves
    // nothing rewrote it.
    EXPECT_TRUE (library.save ("My Crunch", "User", stateOf (amp), false, again).failed());
    EXPECT_EQ (AmpTest::stateText (crunch.file), before);
    // Surrounding spaces are trimmed, so "  My Crunch " matches the existing preset and, with
    // replace set, overwrites the same file.
    ASSERT_TRUE (library.save ("  My Crunch ", "User", stateOf (amp), true, again).wasOk());
    EXPECT_EQ (again.file, crunch.file);
    EXPECT_NE (AmpTest::stateText (crunch.file), before);

    PresetLibrary::Preset renamed;
    // A name only has to be unique within its bank: "My Crunch" in User may take the name used in
    // Live Set, and its old file goes away.
    EXPECT_TRUE (library.rename (crunch, "Lead: 1/2?", false, renamed).wasOk()) << "another bank holds that name";
    EXPECT_FALSE (crunch.file.exists());
    EXPECT_EQ (listed (library), "User/Lead: 1/2?|Live Set/Lead: 1/2?");
    // Renaming a preset to its current name does not count as a clash with itself.
    EXPECT_TRUE (library.rename (lead, "Lead: 1/2?", false, renamed).wasOk()) << "its own name";

    {
        VirtualAmplifierProcessor fresh;
        // Lookup ignores case; with one name in two banks, the User one is returned, the first in
        // the listing.
        const auto found = library.find ("lead: 1/2?");
        ASSERT_TRUE (found.has_value());
        EXPECT_EQ (found->bank, "User");
        load (fresh, *found);
        EXPECT_FLOAT_EQ (valueOf (fresh, "drive"), 3.3f);
        EXPECT_FLOAT_EQ (valueOf (fresh, "mid"), 9.1f);
        // The clean switch is held as a float, so anything above 0.5 counts as on.
        EXPECT_GT (valueOf (fresh, "clean"), 0.5f);

        // The name stays with the file and is not carried into the engine's state.
        EXPECT_FALSE (AmpTest::stateText (stateOf (fresh)).contains ("Lead"));
    }

    // Deleting puts the file in the desktop's trash, beside a record of where it was.
    ASSERT_TRUE (PresetLibrary::remove (lead).wasOk());
    EXPECT_FALSE (lead.file.exists());
    EXPECT_EQ (listed (library), "User/Lead: 1/2?");
    // The trash follows the desktop layout under XDG_DATA_HOME: the file under files/, and beside
    // it, under info/, a record with the same name plus .trashinfo.
    const auto trashed = dataHome.getChildFile ("Trash/files/Lead%3A 1%2F2%3F.kestrunpreset");
    const auto info = dataHome.getChildFile ("Trash/info/Lead%3A 1%2F2%3F.kestrunpreset.trashinfo");
    EXPECT_TRUE (trashed.existsAsFile());
    const auto lines = juce::StringArray::fromLines (info.loadFileAsString());
    EXPECT_EQ (lines[0], "[Trash Info]");
    // The path is the original absolute one, percent-encoded: a space becomes %20 and each '%' of
    // the escaped file name becomes %25, so "%3A" reads "%253A".
    EXPECT_EQ (lines[1], "Path=" + presetFolder().getFullPathName() + "/Live%20Set/Lead%253A%201%252F2%253F.kestrunpreset");
    // Only the year is checked, so the test does not depend on the exact moment of deletion.
    EXPECT_TRUE (lines[2].startsWith ("DeletionDate=" + juce::Time::getCurrentTime().formatted ("%Y-")));

    // A second file of the same name gets a name of its own in the trash.
    PresetLibrary::Preset third;
    ASSERT_TRUE (library.save ("Lead: 1/2?", "Live Set", stateOf (amp), false, third).wasOk());
    ASSERT_TRUE (PresetLibrary::remove (third).wasOk());
    // A file of that name is already in the trash, so the second gets ".2" before the suffix
    // instead of overwriting it.
    EXPECT_TRUE (dataHome.getChildFile ("Trash/files/Lead%3A 1%2F2%3F.2.kestrunpreset").existsAsFile());

    // Factory presets stay as they are.
    const auto factory = PresetLibrary::getFactoryPresets().front();
    // Both removing and renaming a factory preset are refused.
    EXPECT_TRUE (PresetLibrary::remove (factory).failed());
    EXPECT_TRUE (library.rename (factory, "Mine", false, renamed).failed());
}

// Runs every write against every injected failure and checks each fails, names the system error
// and leaves every file's bytes as they were.
TEST_F (PresetFolders, AFailedWriteLeavesEveryFileAsItWasAndSaysWhy)
{
    const PresetLibrary library;
    VirtualAmplifierProcessor amp;
    AmpTest::setParameter (amp, "drive", 3.3f);
    // In order: the library, an empty moveMe, the state and settings files in root, and an empty
    // changedState; keepMe keeps its default.
    Writes writes { library, {}, root.getChildFile ("mine.state"), root.getChildFile ("Kestrun.settings"), {} };
    ASSERT_TRUE (writes.writeFirst (amp));

    struct Failure
    {
        AtomicFileWriter::Step step;
        int error;
    };

    // Where a full or failing disk makes a write fail: buffered bytes can fail as late as the
    // sync or the close.
    const Failure failures[] = {
        { AtomicFileWriter::Step::open, EACCES },
        { AtomicFileWriter::Step::write, ENOSPC },
        { AtomicFileWriter::Step::sync, ENOSPC },
        { AtomicFileWriter::Step::sync, EIO },
        { AtomicFileWriter::Step::close, EDQUOT },
        { AtomicFileWriter::Step::rename, EXDEV },
    };

    const auto before = filesBelow (root);
    // The four files are the two presets, the state file and the settings file; the empty home
    // folder does not count.
    ASSERT_EQ (before.size(), 4u);

    // Five writes times six failures makes 30 runs, each starting from the same files, since none
    // may change anything.
    for (const auto& write : writes.all())
    {
        for (const auto& failure : failures)
        {
            SCOPED_TRACE (juce::String (write.what) + ", failing at step " + juce::String ((int) failure.step) + " with " + juce::String (std::strerror (failure.error)));
            // For this iteration's scope only, AtomicFileWriter is made to fail at the given step
            // with the given errno; leaving the scope ends that before the next run.
            const AtomicFileWriter::ScopedFailure failing (failure.step, failure.error);
            const auto result = write.run();

            EXPECT_TRUE (result.failed());
            // The message has to carry the system's text for that errno, as std::strerror gives
            // it, so the player learns why the write failed.
            EXPECT_TRUE (result.getErrorMessage().contains (std::strerror (failure.error))) << result.getErrorMessage();
            // Comparing paths as well as bytes also catches any file left behind, such as a
            // temporary one from a failed sync or rename.
            EXPECT_EQ (filesBelow (root), before);
        }
    }

    EXPECT_EQ (listed (library), "User/Keep Me|User/Move Me");

    // Without a failure, every write goes through.
    for (const auto& write : writes.all())
        EXPECT_TRUE (write.run().wasOk()) << write.what;

    // Brand New is added, Keep Me replaced in place and Move Me renamed to Moved; the User names
    // come out in alphabetical order here.
    EXPECT_EQ (listed (library), "User/Brand New|User/Keep Me|User/Moved");
    // A preset file is the changed state with the preset's name added to the Parameters element;
    // the plain state file on the next line carries no name.
    EXPECT_EQ (AmpTest::stateText (writes.keepMe.file), AmpTest::stateText (writes.changedState).replace ("<Parameters version=\"2\">", "<Parameters version=\"2\" name=\"Keep Me\">"));
    EXPECT_EQ (AmpTest::stateText (writes.stateFile), AmpTest::stateText (writes.changedState));

    // The settings file reads back as the framework's own.
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    // Reading the file back with JUCE's PropertiesFile in XML form shows the app's writer produces
    // a file the framework accepts.
    EXPECT_EQ (juce::PropertiesFile (writes.settingsFile, options).getValue ("lastImpulseResponse"), "/changed.wav");
}

TEST_F (PresetFolders, OnAFullFileSystemEveryWriteFailsAndNothingIsLost)
{
    // A file system of 64 KiB of its own, filled up; only where the test may mount one.
    const auto mountPoint = presetFolder();
    ASSERT_TRUE (mountPoint.createDirectory());

    // Mounting needs privileges the test may not have (on Linux, root or CAP_SYS_ADMIN); without
    // them the test is skipped instead of failed.
    if (::mount ("tmpfs", mountPoint.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror (errno);

    struct Unmount
    {
        // MNT_DETACH detaches the mount even if files are still open there; the destructor runs at
        // the end of the test body, before TearDown deletes the folder.
        ~Unmount() { ::umount2 (path.toRawUTF8(), MNT_DETACH); }
        juce::String path;
    } unmount { mountPoint.getFullPathName() };

    const PresetLibrary library;
    VirtualAmplifierProcessor amp;
    // The state and settings files also sit on the tmpfs, so all five writes meet the full disk.
    Writes writes { library, {}, mountPoint.getChildFile ("mine.state"), mountPoint.getChildFile ("Kestrun.settings"), {} };
    // The originals are written while space is still free, before the filler takes the rest.
    ASSERT_TRUE (writes.writeFirst (amp));

    {
        const auto filler = ::open (mountPoint.getChildFile ("filler").getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE (filler, 0);
        const std::vector<char> block (4096, 'x');
        // Writes 4096-byte blocks until write returns 0 or -1, which on a 64 KiB tmpfs comes from
        // ENOSPC.
        while (::write (filler, block.data(), block.size()) > 0)
        {
        }
        ::close (filler);
    }

    const auto before = filesBelow (mountPoint);

    for (const auto& write : writes.all())
    {
        SCOPED_TRACE (write.what);
        const auto result = write.run();
        EXPECT_TRUE (result.failed());
        // The C library's text for ENOSPC, the error every write has to report here.
        EXPECT_TRUE (result.getErrorMessage().contains ("No space left on device")) << result.getErrorMessage();
        EXPECT_EQ (filesBelow (mountPoint), before);
    }

    // No write left a preset behind or renamed one.
    EXPECT_EQ (listed (library), "User/Keep Me|User/Move Me");
}

// Puts a FIFO, a socket, a link to a device, a link loop and an unreadable copy beside real
// presets, and checks that listing skips them without blocking.
TEST_F (PresetFolders, OnlyRegularFilesAreReadAndNothingWaitsOnOne)
{
    VirtualAmplifierProcessor amp;
    PresetLibrary::Preset saved;
    ASSERT_TRUE (PresetLibrary().save ("Good", {}, stateOf (amp), false, saved).wasOk());
    ASSERT_TRUE (PresetLibrary().save ("Good Too", "Bank", stateOf (amp), false, saved).wasOk());

    std::vector<juce::File> pipes;
    // Root ignores file modes, so under root the mode-0 copy is readable and gets listed.
    const auto readableByUs = ::geteuid() == 0; // permissions do not stop root

    for (const auto& place : { presetFolder(), presetFolder().getChildFile ("Bank") })
    {
        const auto path = [&place] (const char* name) { return place.getChildFile (name).getFullPathName(); };

        pipes.push_back (place.getChildFile ("pipe.kestrunpreset"));
        // Opening a FIFO for reading blocks until a writer opens it, so code that opened this as a
        // preset would hang.
        ASSERT_EQ (::mkfifo (pipes.back().getFullPathName().toRawUTF8(), 0644), 0);

        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // The braces zero sun_path, and at most its size minus one bytes are copied, so the path
        // stays terminated.
        std::strncpy (address.sun_path, path ("socket.kestrunpreset").toRawUTF8(), sizeof (address.sun_path) - 1);
        const auto socket = ::socket (AF_UNIX, SOCK_STREAM, 0);
        // Binding creates the socket file in the folder, and closing the socket leaves that file
        // behind.
        ASSERT_EQ (::bind (socket, (const sockaddr*) &address, sizeof (address)), 0);
        ::close (socket);

        // A link to /dev/zero, a device that yields zero bytes without end if read.
        ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (place.getChildFile ("device.kestrunpreset"), true));
        // Two links pointing at each other; resolving either fails with too many levels of links.
        ASSERT_EQ (::symlink ("loop-b.kestrunpreset", path ("loop-a.kestrunpreset").toRawUTF8()), 0);
        ASSERT_EQ (::symlink ("loop-a.kestrunpreset", path ("loop-b.kestrunpreset").toRawUTF8()), 0);

        const auto locked = place.getChildFile ("locked.kestrunpreset");
        // saved holds "Good Too" from the Bank save, so each locked copy names itself "Good Too"
        // inside.
        ASSERT_TRUE (saved.file.copyFileTo (locked));
        ASSERT_EQ (::chmod (locked.getFullPathName().toRawUTF8(), 0), 0);
    }

    // A reader waiting on a pipe is let go after a while, so that a fault fails the test
    // instead of hanging it.
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::atomic<bool> waited { false };
    // Every five seconds while listing is not done, it opens each FIFO for writing without
    // blocking; that open succeeds only when a reader has the FIFO open, and closing it gives that
    // reader end of file, freeing it.
    std::thread watchdog ([&] {
        std::unique_lock lock (mutex);

        // The predicate covers spurious wake-ups and a done set before the wait began; wait_for
        // returns false only on a timeout with done still false.
        while (! finished.wait_for (lock, std::chrono::seconds (5), [&] { return done; }))
        {
            waited = true;

            for (const auto& pipe : pipes)
                if (const auto writer = ::open (pipe.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK); writer >= 0)
                    ::close (writer);
        }
    });

    // Both a new library's listing and a new processor's program count read the folder while the
    // watchdog is armed.
    const auto names = listed (PresetLibrary());
    VirtualAmplifierProcessor another;
    const auto programs = another.getNumPrograms();

    {
        // done is set under the mutex so the watchdog cannot test it and then sleep past the
        // notification.
        const std::lock_guard lock (mutex);
        done = true;
    }

    finished.notify_all();
    watchdog.join();

    EXPECT_FALSE (waited) << "listing the presets waited on a pipe";
    // Names come from inside the files: User holds "Good" and, under root, the locked copy "Good
    // Too"; Bank holds "Good Too" and, under root, its locked copy of the same name.
    EXPECT_EQ (names, readableByUs ? "User/Good|User/Good Too|Bank/Good Too|Bank/Good Too" : "User/Good|Bank/Good Too");
    // Programs are the factory presets plus one per listed user preset: four under root, otherwise
    // two.
    EXPECT_EQ (programs, (int) FactoryPresets::presets.size() + (readableByUs ? 4 : 2));
}

// Saves names that need escaping or shortening and checks the file name, its byte length and that
// the listing gives back the exact name.
TEST_F (PresetFolders, NamesUpToSixtyFourCharactersBecomeFileNames)
{
    const PresetLibrary library;
    VirtualAmplifierProcessor amp;
    juce::MemoryBlock state;
    amp.getStateInformation (state);

    struct Case
    {
        juce::String name, fileName; // empty fileName: the name is refused
    };

    // A character outside the Basic Multilingual Plane, four bytes in UTF-8.
    const auto emoji = juce::String::charToString (0x1F3B8);
    // Characters with meaning to file systems become %XX in upper-case hex, '%' itself becomes %25
    // and a leading '.' becomes %2E so the file is not hidden; other Unicode passes unchanged. For
    // the emoji, 64 × 4 = 256 bytes already exceed 255, while 47 × 4 + 1 for "~" = 189 leaves room
    // for the suffix. Names over 64 characters, and blank ones, are refused.
    const Case cases[] = {
        { "Crunch", "Crunch" },
        { "AC/DC", "AC%2FDC" },
        { ".hidden", "%2Ehidden" },
        { "100% wet", "100%25 wet" },
        { "a\\b:c*d?e\"f<g>h|i", "a%5Cb%3Ac%2Ad%3Fe%22f%3Cg%3Eh%7Ci" },
        { "tab\there", "tab%09here" },
        { juce::String::fromUTF8 ("Ünïcödé ok"), juce::String::fromUTF8 ("Ünïcödé ok") },
        { juce::String::repeatedString (juce::String::fromUTF8 ("é"), 64), juce::String::repeatedString (juce::String::fromUTF8 ("é"), 64) },
        // 64 characters of four bytes each would pass the file system's 255 bytes with the suffix.
        { juce::String::repeatedString (emoji, 64), juce::String::repeatedString (emoji, 47) + "~" },
        { juce::String::repeatedString ("x", 65), {} },
        { "", {} },
        { "   ", {} },
    };

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (testCase.name);
        PresetLibrary::Preset saved;
        const auto result = library.save (testCase.name, {}, state, false, saved);

        if (testCase.fileName.isEmpty())
        {
            EXPECT_TRUE (result.failed());
            continue;
        }

        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
        // startsWith, because the suffix follows; the preset's name stays whole even where the
        // file name is shortened.
        EXPECT_TRUE (saved.file.getFileName().startsWith (testCase.fileName));
        EXPECT_LE (saved.file.getFileName().getNumBytesAsUTF8(), 255u);
        EXPECT_EQ (saved.file.getParentDirectory(), presetFolder());
        EXPECT_TRUE (saved.file.existsAsFile());
        const auto presets = library.findUserPresets();
        // The listing has to give back the name as typed, not the escaped or shortened file name.
        EXPECT_TRUE (std::any_of (presets.begin(), presets.end(), [&] (const auto& p) { return p.name == testCase.name && p.file == saved.file; }));
    }
}

// Fills the folder with broken, foreign, oversized and misplaced files and checks that only two
// valid presets are listed and their values are held within range.
TEST_F (PresetFolders, DamagedAndForeignFilesAreLeftOutAndValuesSnapIntoRange)
{
    const auto folder = presetFolder();
    folder.getChildFile ("Bank").createDirectory();

    const auto write = [&] (const juce::String& name, const juce::MemoryBlock& bytes) {
        ASSERT_TRUE (folder.getChildFile (name).replaceWithData (bytes.getData(), bytes.getSize()));
    };
    // Raw UTF-8 bytes with no framing and no terminating zero.
    const auto text = [] (const juce::String& s) { return juce::MemoryBlock (s.toRawUTF8(), s.getNumBytesAsUTF8()); };
    const juce::String good = "<Parameters><PARAM id=\"drive\" value=\"2\"/></Parameters>";
    auto truncated = framed (good);
    // 20 bytes keep the 8-byte header and 12 bytes of text, while the size field still promises
    // the whole text plus its zero.
    truncated.setSize (20);

    write ("text.kestrunpreset", text ("not a state"));
    write ("truncated.kestrunpreset", truncated);
    write ("empty.kestrunpreset", {});
    // Framed correctly, but the root element is not Parameters.
    write ("foreign.kestrunpreset", framed ("<Settings><PARAM id=\"drive\" value=\"2\"/></Settings>"));
    // Well-formed but nested 5000 levels deep.
    write ("deep.kestrunpreset", framed ("<Parameters>" + juce::String::repeatedString ("<a>", 5000) + juce::String::repeatedString ("</a>", 5000) + "</Parameters>"));
    // 1 << 21 is 2,097,152 characters inside a single tag.
    write ("huge.kestrunpreset", framed ("<Parameters " + juce::String::repeatedString ("x", 1 << 21) + "/>"));
    write ("other suffix.state", framed (good));
    // A leading dot marks a hidden file, which listing leaves out even though its contents are
    // good.
    write (".hidden.kestrunpreset", framed (good));
    // No name attribute, so it lists under its file name without the suffix.
    write ("Bank/No Name Inside.kestrunpreset", framed (good));
    // A folder that carries the suffix is not a preset.
    folder.getChildFile ("folder.kestrunpreset").createDirectory();
    // Unknown attributes (colour, unit), values out of range or too precise, and no mid at all.
    write ("Odd.kestrunpreset",
           framed ("<Parameters name=\"Odd Values\" colour=\"red\"><PARAM id=\"drive\" value=\"12\" unit=\"dB\"/>"
                   "<PARAM id=\"gate\" value=\"-150\"/><PARAM id=\"bass\" value=\"3.14159\"/><PARAM id=\"volume\" value=\"3\"/></Parameters>"));

    const PresetLibrary library;
    // Only two survive: Odd under its name attribute, and the nameless one under its file name in
    // Bank.
    EXPECT_EQ (listed (library), "User/Odd Values|Bank/No Name Inside");

    VirtualAmplifierProcessor amp;
    load (amp, *library.find ("Odd Values"));
    // 12 is held at 10, -150 at -100, 3.14159 snaps to 3.14, and mid, absent from the file, reads
    // 7.5.
    EXPECT_FLOAT_EQ (valueOf (amp, "drive"), 10.0f);
    EXPECT_FLOAT_EQ (valueOf (amp, "gate"), -100.0f);
    EXPECT_FLOAT_EQ (valueOf (amp, "bass"), 3.14f);
    EXPECT_FLOAT_EQ (valueOf (amp, "mid"), 7.5f);

    juce::MemoryBlock state;
    PresetLibrary::Preset damaged;
    damaged.file = folder.getChildFile ("truncated.kestrunpreset");
    const auto result = PresetLibrary::readState (damaged, state);
    // The error message names the file's full path, so the player can find the damaged file.
    EXPECT_TRUE (result.getErrorMessage().contains (damaged.file.getFullPathName())) << result.getErrorMessage();
    EXPECT_TRUE (result.getErrorMessage().contains ("is not a saved Kestrun state")) << result.getErrorMessage();
}

// Checks that hosts see factory presets first and user presets after as programs, and what a
// program change reports.
TEST_F (PresetFolders, HostsGetTheFactoryThenTheUserPresetsAsPrograms)
{
    VirtualAmplifierProcessor source;
    AmpTest::setParameter (source, "treble", 1.23f);
    AmpTest::setParameter (source, "power", 0.0f);
    PresetLibrary::Preset saved;
    ASSERT_TRUE (PresetLibrary().save ("Late Night", "Home", stateOf (source), false, saved).wasOk());

    struct ChangeCounter : juce::AudioProcessorListener
    {
        // Records each parameter index reported as changed, and counts only change notices flagged
        // as a program change.
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { changed.insert (index); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override { programChanges += details.programChanged ? 1 : 0; }
        std::set<int> changed;
        int programChanges = 0;
    } host;

    VirtualAmplifierProcessor amp;
    amp.addListener (&host);
    const auto factoryCount = (int) FactoryPresets::presets.size();
    // Factory presets first, then the single user preset at index factoryCount.
    ASSERT_EQ (amp.getNumPrograms(), factoryCount + 1);
    EXPECT_EQ (amp.getProgramName (0), FactoryPresets::presets[0].name);
    EXPECT_EQ (amp.getProgramName (factoryCount), "Late Night");

    // Values that no one would take for defaults, and which parameters they touch, by index.
    const auto& scooped = FactoryPresets::presets[8];
    // Index 8 is pinned by name, so a reordering of the factory list fails here instead of
    // checking the wrong values.
    ASSERT_EQ (juce::String (scooped.name), "Scooped");
    amp.setCurrentProgram (8);
    EXPECT_EQ (amp.getCurrentProgram(), 8);
    EXPECT_FLOAT_EQ (valueOf (amp, "mid"), 1.5f);
    EXPECT_FLOAT_EQ (valueOf (amp, "bass"), 8.0f);
    // The host hears of drive, bass, mid, treble and gate; input, presence and the switches
    // stay. (Master at its default may be sent again: the framework snaps it anew.)
    const bool told[] = { false, true, true, true, true, false, host.changed.count (6) == 1, true, false, false };
    // Indexes 1 to 4 and 7 have to be reported and 0, 5, 8 and 9 not; index 6 is compared with
    // itself, so either outcome passes.
    for (int index = 0; index < 10; ++index)
        EXPECT_EQ (host.changed.count (index) == 1, told[index]) << "parameter " << index;
    // One setCurrentProgram call sends exactly one program-change notice.
    EXPECT_EQ (host.programChanges, 1);

    host.changed.clear();
    amp.setCurrentProgram (factoryCount);
    EXPECT_FLOAT_EQ (valueOf (amp, "treble"), 1.23f);
    EXPECT_LT (valueOf (amp, "power"), 0.5f);
    // Loading the user preset has to report at least indexes 4 and 8.
    EXPECT_TRUE (host.changed.count (4) == 1 && host.changed.count (8) == 1);

    // A program that is not there, or whose file has gone, changes nothing.
    ASSERT_TRUE (saved.file.deleteFile());
    host.changed.clear();
    // -1, factoryCount + 1 and 1000 are out of range; factoryCount is in range, but its file has
    // just been deleted. Each call leaves the current program at factoryCount.
    for (const auto index : { -1, factoryCount + 1, 1000, factoryCount })
    {
        amp.setCurrentProgram (index);
        EXPECT_EQ (amp.getCurrentProgram(), factoryCount);
    }
    EXPECT_TRUE (host.changed.empty());
    // Out-of-range indexes have empty program names.
    EXPECT_TRUE (amp.getProgramName (-1).isEmpty() && amp.getProgramName (factoryCount + 1).isEmpty());
    amp.removeListener (&host);
}

// Drives the preset strip through keys and direct calls: stepping, the changed mark, save, undo
// and redo, rename and delete.
TEST_F (PresetFolders, ThePanelStripStepsThroughPresetsMarksChangesAndSaves)
{
    VirtualAmplifierProcessor amp;
    const std::unique_ptr<juce::AudioProcessorEditor> editor (amp.createEditor());
    // The strip is child 11 of the editor; if the child order changes, the cast yields null and
    // the assertion stops the test.
    auto* strip = dynamic_cast<PresetStrip*> (editor->getChildComponent (11));
    ASSERT_NE (strip, nullptr);
    EXPECT_EQ (strip->getShownName(), "Default settings");

    // keyPressed has to report every navigation key as handled.
    const auto press = [&] (int keyCode) { EXPECT_TRUE (editor->keyPressed (juce::KeyPress (keyCode))); };
    const auto& factory = FactoryPresets::presets;

    // Forward from nothing starts at the first preset; back from the first wraps to the last.
    struct Step
    {
        int keyCode;
        juce::String shown;
    };

    // right, pageDown and down step forward; left, pageUp and up step back. With no user presets
    // yet, factory.back() is the last entry, so left from the first wraps there and right wraps
    // back to index 0.
    const Step steps[] = {
        { juce::KeyPress::rightKey, factory[0].name },
        { juce::KeyPress::pageDownKey, factory[1].name },
        { juce::KeyPress::downKey, factory[2].name },
        { juce::KeyPress::upKey, factory[1].name },
        { juce::KeyPress::pageUpKey, factory[0].name },
        { juce::KeyPress::leftKey, factory.back().name },
        { juce::KeyPress::rightKey, factory[0].name },
    };

    for (const auto& step : steps)
    {
        press (step.keyCode);
        EXPECT_EQ (strip->getShownName(), step.shown);
    }

    // A key the strip does not use stays unhandled.
    EXPECT_FALSE (editor->keyPressed (juce::KeyPress ('x')));

    // The second preset is the clean channel; a knob moved afterwards marks the name.
    press (juce::KeyPress::rightKey);
    EXPECT_GT (valueOf (amp, "clean"), 0.5f);
    // Child 3 is a slider; the 1.0 set here is the drive value read back after the saved preset is
    // loaded again below.
    dynamic_cast<juce::Slider*> (editor->getChildComponent (3))->setValue (1.0, juce::sendNotificationSync);
    // refresh makes the strip compare the settings with the loaded preset and append " *".
    strip->refresh();
    EXPECT_EQ (strip->getShownName(), juce::String (factory[1].name) + " *");

    // Saved, it is the user's own preset, last in the list, unmarked.
    ASSERT_TRUE (strip->save ("Quiet Clean", false).wasOk());
    EXPECT_EQ (strip->getShownName(), "Quiet Clean");
    EXPECT_TRUE (presetFolder().getChildFile ("Quiet Clean.kestrunpreset").existsAsFile());
    // The loaded preset's own name may be saved over without replace being set.
    EXPECT_TRUE (strip->save ("Quiet Clean", false).wasOk()) << "saving over the loaded preset needs no question";
    // Quiet Clean is the last entry, so right wraps to the first factory preset and left comes
    // back.
    press (juce::KeyPress::rightKey);
    EXPECT_EQ (strip->getShownName(), factory[0].name);
    press (juce::KeyPress::leftKey);
    EXPECT_EQ (strip->getShownName(), "Quiet Clean");
    EXPECT_FLOAT_EQ (valueOf (amp, "drive"), 1.0f);

    // Ctrl+Z takes the last preset back, Ctrl+Shift+Z loads it again.
    EXPECT_TRUE (editor->keyPressed (juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 0)));
    // Undo restores the settings from before the last preset load, those of the first factory
    // preset, where drive is 10; Ctrl+Shift+Z loads Quiet Clean again.
    EXPECT_FLOAT_EQ (valueOf (amp, "drive"), 10.0f);
    EXPECT_TRUE (editor->keyPressed (juce::KeyPress ('z', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_FLOAT_EQ (valueOf (amp, "drive"), 1.0f);
    // The loaded user preset renamed and deleted; a factory preset is neither.
    ASSERT_TRUE (strip->renameLoaded ("Soft Clean", false).wasOk());
    // Renaming moves the file, so the old name's file is gone.
    EXPECT_EQ (strip->getShownName(), "Soft Clean");
    EXPECT_FALSE (presetFolder().getChildFile ("Quiet Clean.kestrunpreset").exists());
    ASSERT_TRUE (strip->deleteLoaded().wasOk());
    // After deletion no preset is loaded, but the parameters are not reset.
    EXPECT_EQ (strip->getShownName(), "No preset");
    EXPECT_TRUE (dataHome.getChildFile ("Trash/files/Soft Clean.kestrunpreset").existsAsFile());
    EXPECT_FLOAT_EQ (valueOf (amp, "drive"), 1.0f) << "the settings stay";
    // Right from no preset loads the first factory preset, which can be neither renamed nor
    // deleted.
    press (juce::KeyPress::rightKey);
    EXPECT_TRUE (strip->renameLoaded ("Mine", false).failed());
    EXPECT_TRUE (strip->deleteLoaded().failed());
}

// Checks that saving under the loaded preset's name replaces it without asking, while saving under
// another preset's name is refused.
TEST_F (PresetFolders, SaveReplacesTheLoadedPresetAndAsksBeforeReplacingAnother)
{
    VirtualAmplifierProcessor amp;
    AmpTest::setParameter (amp, "drive", 2.0f);
    PresetLibrary::Preset mine, other;
    ASSERT_TRUE (PresetLibrary().save ("Mine", {}, stateOf (amp), false, mine).wasOk());
    ASSERT_TRUE (PresetLibrary().save ("Other", {}, stateOf (amp), false, other).wasOk());

    const std::unique_ptr<juce::AudioProcessorEditor> editor (amp.createEditor());
    auto* strip = dynamic_cast<PresetStrip*> (editor->getChildComponent (11));
    ASSERT_NE (strip, nullptr);

    // Back from nothing goes to the last preset, "Other", and once more to "Mine".
    strip->step (-1);
    // User presets follow the factory ones, "Mine" before "Other"; back from nothing lands on the
    // last, "Other", and a second step on "Mine".
    strip->step (-1);
    ASSERT_EQ (strip->getShownName(), "Mine");

    AmpTest::setParameter (amp, "drive", 6.0f);
    const auto otherBefore = AmpTest::stateText (other.file);
    // "Other" exists and is not the loaded preset, so without replace the save is refused and its
    // bytes stay untouched.
    EXPECT_TRUE (strip->save ("Other", false).failed()) << "replacing another preset must be asked for";
    EXPECT_EQ (AmpTest::stateText (other.file), otherBefore);

    // "Mine" is the loaded preset, so replacing it needs no question.
    const auto saved = strip->save ("Mine", false);
    ASSERT_TRUE (saved.wasOk()) << saved.getErrorMessage();
    EXPECT_EQ (strip->getShownName(), "Mine");

    VirtualAmplifierProcessor fresh;
    // A Preset built by hand, in the user bank and pointing at mine's file, is enough for the
    // library to read.
    load (fresh, { PresetLibrary::userBank, "Mine", {}, mine.file });
    EXPECT_FLOAT_EQ (valueOf (fresh, "drive"), 6.0f);
}

// Random names, cabinet paths and values, heavy in the characters XML gives meaning to, through
// every writer Kestrun has and back through its reader.
TEST_F (PresetFolders, WhatKestrunWritesItReadsBackWhateverTheNamesHold)
{
    // A fixed seed, so every run draws the same 150 cases.
    juce::Random random (26);
    // Characters with meaning in XML markup, entities and character references.
    const juce::String special = "='\"<>&;#x:-. ";
    const auto randomText = [&] (int maximumLength) {
        juce::String text;

        // Each text is 1 to maximumLength characters long.
        for (auto length = 1 + random.nextInt (maximumLength); --length >= 0;)
        {
            // Two picks in five come from special, and one in five each from printable ASCII (0x21
            // to 0x7e), from a range starting at 0xa1, and from one starting at 0x1f300, whose
            // characters take four bytes in UTF-8.
            const auto pick = random.nextInt (5);
            text += pick < 2    ? juce::String::charToString (special[random.nextInt (special.length())])
                    : pick == 2 ? juce::String::charToString ((juce::juce_wchar) (0x21 + random.nextInt (0x5e)))
                    : pick == 3 ? juce::String::charToString ((juce::juce_wchar) (0xa1 + random.nextInt (0x2f00)))
                                : juce::String::charToString ((juce::juce_wchar) (0x1f300 + random.nextInt (0x300)));
        }

        return text;
    };

    const PresetLibrary library;
    const auto settingsFile = root.getChildFile ("Kestrun.settings");

    for (int i = 0; i < 150; ++i)
    {
        // Trimmed because save trims names; a name of spaces only ends up empty and is skipped.
        const auto name = randomText (64).trim();
        // '/' is replaced so the random text stays a single folder name in the path.
        const auto cabinet = juce::File ("/opt/c" + randomText (30).replaceCharacter ('/', '_') + "/cab.wav");
        // Drive from 0.00 to 10.00 in steps of 0.01.
        const auto drive = (float) random.nextInt (1001) / 100.0f;
        SCOPED_TRACE (name + " | " + cabinet.getFullPathName());

        if (name.isEmpty())
            continue;

        // A preset: save, list, load.
        VirtualAmplifierProcessor amp;
        AmpTest::setParameter (amp, "drive", drive);
        PresetLibrary::Preset saved;
        ASSERT_TRUE (library.save (name, {}, stateOf (amp), false, saved, cabinet).wasOk());
        const auto presets = library.findUserPresets();
        // Each pass deletes its file at the end, so exactly one user preset exists here.
        ASSERT_EQ (presets.size(), 1u);
        EXPECT_EQ (presets[0].name, name);

        juce::MemoryBlock state;
        std::optional<juce::File> impulseResponse;
        ASSERT_TRUE (PresetLibrary::readState (presets[0], state, impulseResponse).wasOk());
        // A missing cabinet reads as an empty File and fails the comparison.
        EXPECT_EQ (impulseResponse.value_or (juce::File()), cabinet);
        VirtualAmplifierProcessor fresh;
        fresh.setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_FLOAT_EQ (valueOf (fresh, "drive"), drive);
        ASSERT_TRUE (saved.file.deleteFile());

        // A plug-in's state naming the cabinet, and a state with any text in an unknown attribute.
        auto xml = SavedStateReader::read (state.getData(), (int) state.getSize(), "Parameters");
        // The state is rebuilt with JUCE's own copyXmlToBinary, as a host might hand it back, with
        // the cabinet path and random text in attributes.
        ASSERT_NE (xml, nullptr);
        xml->setAttribute (SavedState::impulseResponseProperty, cabinet.getFullPathName());
        xml->setAttribute ("note", name);
        juce::MemoryBlock pluginState;
        juce::AudioProcessor::copyXmlToBinary (*xml, pluginState);
        const auto readBack = SavedStateReader::read (pluginState.getData(), (int) pluginState.getSize(), "Parameters");
        ASSERT_NE (readBack, nullptr);
        EXPECT_EQ (readBack->getStringAttribute ("note"), name);

        // The app's settings file with a cabinet path and any other text.
        {
            juce::PropertySet settings;
            settings.setValue ("lastImpulseResponse", cabinet.getFullPathName());
            // The folder key holds random text to test the escaping of any value in the settings
            // file.
            settings.setValue ("lastImpulseResponseFolder", name);
            ASSERT_TRUE (SettingsFileWriter::write (settings, settingsFile).wasOk());
        }

        juce::MemoryBlock settingsBytes;
        ASSERT_TRUE (settingsFile.loadFileAsData (settingsBytes));
        // The pre-scan has to accept anything the app's own writer produced.
        EXPECT_TRUE (XmlPreScan::isSafeToParse (static_cast<const char*> (settingsBytes.getData()), settingsBytes.getSize()));
        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        EXPECT_EQ (juce::PropertiesFile (settingsFile, options).getValue ("lastImpulseResponse"), cabinet.getFullPathName());
    }
}

// Draws the editor with and without the strip and compares every pixel.
TEST (PresetStripPicture, IsPaintedInTheEmptyBandAndLeavesEveryOtherPixelAsItWas)
{
    VirtualAmplifierProcessor amp;
    const std::unique_ptr<juce::AudioProcessorEditor> editor (amp.createEditor());
    // A direct child, so its bounds are in editor coordinates, the same as the snapshots.
    auto* strip = editor->getChildComponent (11);
    const auto withStrip = editor->createComponentSnapshot (editor->getLocalBounds());
    strip->setVisible (false);
    const auto without = editor->createComponentSnapshot (editor->getLocalBounds());

    int changedInside = 0, changedOutside = 0;
    // Each differing pixel is counted as inside or outside the strip's bounds.
    for (int y = 0; y < withStrip.getHeight(); ++y)
        for (int x = 0; x < withStrip.getWidth(); ++x)
            if (withStrip.getPixelAt (x, y) != without.getPixelAt (x, y))
                ++(strip->getBounds().contains (x, y) ? changedInside : changedOutside);

    EXPECT_EQ (changedOutside, 0);
    // More than half the strip's area has to differ, so its buttons are drawn rather than hidden
    // behind the background.
    EXPECT_GT (changedInside, strip->getWidth() * strip->getHeight() / 2) << "buttons drawn over the vinyl";
}

namespace
{
    /** How far apart two renders lie once their levels are matched: the energy left after taking
        the best-fitting multiple of the quieter one (least squares) from the louder one, in
        decibels of the louder one's energy. A level change alone leaves nothing.
    */
    double levelMatchedResidualDb (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        // Sums run over a's channels and samples, so b needs at least as many of each.
        double aa = 0.0, bb = 0.0, ab = 0.0;
        for (int c = 0; c < a.getNumChannels(); ++c)
            for (int i = 0; i < a.getNumSamples(); ++i)
            {
                const double x = a.getSample (c, i), y = b.getSample (c, i);
                aa += x * x;
                bb += y * y;
                ab += x * y;
            }

        const auto louder = juce::jmax (aa, bb), quieter = juce::jmin (aa, bb);
        // With b = 2a: aa = E, bb = 4E and ab = 2E, so the residual is 4E − 4E²/E = 0 and the
        // result is very negative; two unrelated signals of equal energy give ab ≈ 0 and about 0
        // dB.
        const auto residual = louder - ab * ab / quieter;
        // The floor of 1e-30 keeps log10 away from zero.
        return 10.0 * std::log10 (juce::jmax (residual, 1.0e-30) / louder);
    }
}

TEST (FactoryPresets, SpanTheAmplifierAndNoTwoSoundAlike)
{
    const auto& presets = FactoryPresets::presets;
    // The factory list holds between 12 and 16 presets.
    EXPECT_GE (presets.size(), 12u);
    EXPECT_LE (presets.size(), 16u);

    constexpr double rate = 48000.0;
    juce::Random random (15);
    // Three seconds of stereo at 48 kHz from a fixed seed; every preset processes its own copy of
    // the same take.
    const auto take = AmpTest::guitarTake (rate, (int) rate * 3, 2, random, 0.3f);

    std::set<juce::String> names;
    std::vector<juce::AudioBuffer<float>> outputs;

    for (const auto& preset : PresetLibrary::getFactoryPresets())
    {
        SCOPED_TRACE (preset.name);
        EXPECT_TRUE (names.insert (preset.name).second) << "names are unique";
        EXPECT_LE (preset.name.length(), PresetLibrary::longestName);
        EXPECT_TRUE (preset.description.isNotEmpty() && ! preset.description.containsAnyOf ("\r\n"));

        // A fresh prepared amplifier per preset, so no filter or envelope state carries over.
        AmpTest::PreparedAmp amp (rate, 512);
        load (amp.processor, preset);
        auto output = take;

        for (int start = 0; start < output.getNumSamples(); start += 512)
        {
            // The block refers to output's own channel data from start onwards, so processing
            // changes output in place; 144,000 samples give 281 full blocks and a last one of 128.
            juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, start, juce::jmin (512, output.getNumSamples() - start));
            amp.process (block);
        }

        for (int c = 0; c < 2; ++c)
            ASSERT_TRUE (std::all_of (output.getReadPointer (c), output.getReadPointer (c) + output.getNumSamples(), [] (float x) { return std::isfinite (x); }));

        // The peak across both channels has to lie between 0.001 and 4: neither silent nor wildly
        // loud.
        EXPECT_GT (output.getMagnitude (0, output.getNumSamples()), 0.001f);
        EXPECT_LT (output.getMagnitude (0, output.getNumSamples()), 4.0f);
        outputs.push_back (output);
    }

    // Two presets sound alike when one is nearly the other at another level: every pair must
    // differ by at least -20 dB of the louder once their levels are matched.
    const auto all = PresetLibrary::getFactoryPresets();
    // At -20 dB the residual is at least a hundredth of the louder render's energy; outputs and
    // all share the same order, so indexes give the right names.
    for (size_t a = 0; a < outputs.size(); ++a)
        for (size_t b = a + 1; b < outputs.size(); ++b)
            EXPECT_GE (levelMatchedResidualDb (outputs[a], outputs[b]), -20.0) << all[a].name << " and " << all[b].name;
}

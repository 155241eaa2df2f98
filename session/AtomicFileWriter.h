#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/** Writes a file the player owns so that it holds either its old bytes or all of the new ones:
    the bytes go to a hidden temporary file beside the target, which is written, synced to the
    disk and closed, each step checked, and only then renamed over the target. On any failure
    the temporary file is removed, the target stays as it was, and the message names the file
    and the system's reason ("No space left on device").

    Every program writing a preset, a state file, the settings file or a rendered file writes
    through this class.
*/
class AtomicFileWriter
{
public:
    /** Chooses the temporary file's name; nothing is created before open(). */
    explicit AtomicFileWriter (const juce::File& target);

    /** Removes the temporary file unless commit() has put it in place. */
    ~AtomicFileWriter();

    /** Creates the temporary file. */
    juce::Result open();

    /** A stream into the temporary file; it may outlive neither this writer nor commit(). Its
        writes fail after the first failure, which commit() reports.
    */
    std::unique_ptr<juce::OutputStream> createStream();

    /** Checks every write, syncs and closes the temporary file and renames it over the target. */
    juce::Result commit();

    const juce::File& getTemporaryFile() const noexcept { return temporary; }

    /** The whole file at once. */
    static juce::Result write (const juce::File& target, const void* data, size_t numBytes);

    /** The steps a write goes through. */
    enum class Step
    {
        open,
        write,
        sync,
        close,
        rename
    };

    /** While one lives, every writer in the process fails at that step with that system error
        (an errno value), as a full or broken disk would make it fail; for tests.
    */
    class ScopedFailure
    {
    public:
        ScopedFailure (Step step, int error) noexcept;
        ~ScopedFailure();

        JUCE_DECLARE_NON_COPYABLE (ScopedFailure)
    };

private:
    class Stream;

    bool writeBytes (const void* data, size_t numBytes);
    bool seek (juce::int64 position);
    void fail (const juce::String& what, int error);
    void discard() noexcept;

    const juce::File target, temporary;
    int descriptor = -1;
    juce::int64 position = 0;
    juce::Result status = juce::Result::ok();
    bool created = false, committed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AtomicFileWriter)
};

#include "AtomicFileWriter.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace
{
    constexpr int noStep = -1;
    std::atomic<int> failingStep { noStep }, failingError { 0 };

    // The error a test has asked this step to fail with, or 0.
    int injectedError (AtomicFileWriter::Step step) noexcept
    {
        return failingStep.load() == (int) step ? failingError.load() : 0;
    }

    juce::String quoted (const juce::File& file)
    {
        return "'" + file.getFullPathName() + "'";
    }

    juce::File temporaryFor (const juce::File& target)
    {
        // Hidden, so that folder listings (the presets) pass over it; beside the target, so that
        // the rename stays on one file system.
        return target.getSiblingFile ("." + target.getFileName() + "."
                                      + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()) + ".tmp");
    }
}

class AtomicFileWriter::Stream : public juce::OutputStream
{
public:
    explicit Stream (AtomicFileWriter& writerToUse) noexcept
        : writer (writerToUse)
    {
    }

    void flush() override {}
    bool setPosition (juce::int64 newPosition) override { return writer.seek (newPosition); }
    juce::int64 getPosition() override { return writer.position; }
    bool write (const void* data, size_t numBytes) override { return writer.writeBytes (data, numBytes); }

private:
    AtomicFileWriter& writer;
};

AtomicFileWriter::ScopedFailure::ScopedFailure (Step step, int error) noexcept
{
    failingError = error;
    failingStep = (int) step;
}

AtomicFileWriter::ScopedFailure::~ScopedFailure()
{
    failingStep = noStep;
}

AtomicFileWriter::AtomicFileWriter (const juce::File& targetToWrite)
    : target (targetToWrite), temporary (temporaryFor (targetToWrite))
{
}

AtomicFileWriter::~AtomicFileWriter()
{
    discard();
}

juce::Result AtomicFileWriter::open()
{
    if (descriptor >= 0 || committed)
        return juce::Result::fail ("cannot write " + quoted (target) + ": it is open already");

    const auto injected = injectedError (Step::open);
    descriptor = injected != 0 ? -1 : ::open (temporary.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);

    if (descriptor < 0)
        fail ("write", injected != 0 ? injected : errno);

    created = descriptor >= 0;
    return status;
}

std::unique_ptr<juce::OutputStream> AtomicFileWriter::createStream()
{
    return std::make_unique<Stream> (*this);
}

bool AtomicFileWriter::writeBytes (const void* data, size_t numBytes)
{
    if (descriptor < 0 || status.failed())
        return false;

    for (const auto* bytes = static_cast<const char*> (data); numBytes > 0;)
    {
        const auto injected = injectedError (Step::write);
        const auto written = injected != 0 ? -1 : ::write (descriptor, bytes, numBytes);

        if (written < 0 && injected == 0 && errno == EINTR)
            continue;

        if (written <= 0)
        {
            // A write that takes nothing and names no reason is a full disk in all but name.
            fail ("write", injected != 0 ? injected : written < 0 ? errno
                                                                  : ENOSPC);
            return false;
        }

        bytes += written;
        numBytes -= (size_t) written;
        position += written;
    }

    return true;
}

bool AtomicFileWriter::seek (juce::int64 newPosition)
{
    if (descriptor < 0)
        return false;

    // After a failure nothing more reaches the file, which commit() discards and reports; the
    // seek still answers, so that an audio writer going back to its header on the way out does
    // not take this for a stream that cannot seek.
    if (status.failed())
    {
        position = newPosition;
        return true;
    }

    if (::lseek (descriptor, (off_t) newPosition, SEEK_SET) < 0)
    {
        fail ("write", errno);
        return false;
    }

    position = newPosition;
    return true;
}

juce::Result AtomicFileWriter::commit()
{
    if (descriptor < 0 && status.wasOk())
        fail ("write", EBADF);

    if (status.failed())
    {
        discard();
        return status;
    }

    // Written data can still be lost when the disk fills or fails before it is stored: fsync
    // and close report that, and only a file they both accept replaces the target.
    if (const auto injected = injectedError (Step::sync); injected != 0 || ::fsync (descriptor) != 0)
        fail ("write", injected != 0 ? injected : errno);

    const auto closed = ::close (descriptor);
    const auto closeError = errno;
    descriptor = -1;

    if (const auto injected = injectedError (Step::close); status.wasOk() && (injected != 0 || closed != 0))
        fail ("write", injected != 0 ? injected : closeError);

    if (status.wasOk())
    {
        if (const auto injected = injectedError (Step::rename); injected != 0 || ::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
            fail ("replace", injected != 0 ? injected : errno);
        else
            committed = true;
    }

    if (! committed)
    {
        discard();
        return status;
    }

    // The new name itself reaches the disk with the folder; some file systems cannot sync a
    // folder, and the file is in place either way.
    if (const auto folder = ::open (target.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folder >= 0)
    {
        ::fsync (folder);
        ::close (folder);
    }

    return status;
}

juce::Result AtomicFileWriter::write (const juce::File& target, const void* data, size_t numBytes)
{
    AtomicFileWriter writer (target);

    if (const auto opened = writer.open(); opened.failed())
        return opened;

    writer.writeBytes (data, numBytes);
    return writer.commit();
}

void AtomicFileWriter::fail (const juce::String& what, int error)
{
    if (status.wasOk())
        status = juce::Result::fail ("cannot " + what + " " + quoted (target) + ": " + juce::String (std::strerror (error)));
}

void AtomicFileWriter::discard() noexcept
{
    if (descriptor >= 0)
    {
        ::close (descriptor);
        descriptor = -1;
    }

    if (created && ! committed)
        ::unlink (temporary.getFullPathName().toRawUTF8());

    created = false;
}

#include "StateFile.h"

#include "AtomicFileWriter.h"
#include "SavedState.h"
#include "SavedStateReader.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    juce::String quoted (const juce::File& file)
    {
        return "'" + file.getFullPathName() + "'";
    }

    constexpr int notRegular = -1;

    // Up to limit bytes of an open file into block: 0, notRegular, or the system's error.
    int readRegularFile (int descriptor, size_t limit, juce::MemoryBlock& block)
    {
        struct stat info;

        if (::fstat (descriptor, &info) != 0)
            return errno;

        if (! S_ISREG (info.st_mode))
            return notRegular;

        char buffer[8192];

        while (block.getSize() < limit)
        {
            const auto count = ::read (descriptor, buffer, std::min (sizeof (buffer), limit - block.getSize()));

            if (count < 0 && errno == EINTR)
                continue;

            if (count < 0)
                return errno;

            if (count == 0)
                break;

            block.append (buffer, (size_t) count);
        }

        return 0;
    }
}

juce::Result StateFile::read (const juce::File& file, const juce::String& what, Contents& contents)
{
    const auto named = what + " " + quoted (file);
    juce::MemoryBlock block;

    // Only a regular file is opened: opening or reading a pipe, socket or device can wait for
    // ever, and a processor lists the presets while it is being made. A file swapped for one
    // after the check still cannot make the open wait, and is then refused as well.
    struct stat info;

    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return juce::Result::fail (errno == ENOENT ? named + " does not exist" : "cannot read " + named + ": " + juce::String (std::strerror (errno)));

    if (S_ISDIR (info.st_mode))
        return juce::Result::fail (named + " is a folder");

    if (! S_ISREG (info.st_mode))
        return juce::Result::fail (named + " is not a regular file");

    const auto descriptor = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);

    if (descriptor < 0)
        return juce::Result::fail ("cannot read " + named + ": " + juce::String (std::strerror (errno)));

    const auto readError = readRegularFile (descriptor, SavedStateReader::largestStateSize + 1, block);
    ::close (descriptor);

    if (readError == notRegular)
        return juce::Result::fail (named + " is not a regular file");

    if (readError != 0)
        return juce::Result::fail ("cannot read " + named + ": " + juce::String (std::strerror (readError)));

    if (block.getSize() > SavedStateReader::largestStateSize)
        return juce::Result::fail (named + " holds more than " + juce::String (SavedStateReader::largestStateSize)
                                   + " bytes; a saved Kestrun state is far smaller");

    auto state = SavedState::fromBlock (block.getData(), (int) block.getSize());

    if (state == nullptr)
        return juce::Result::fail (named + " is not a saved Kestrun state");

    contents.block = std::move (block);
    contents.state = std::move (state);
    return juce::Result::ok();
}

juce::Result StateFile::write (const juce::File& file, const juce::XmlElement& state)
{
    return write (file, SavedState::toBlock (state));
}

juce::Result StateFile::write (const juce::File& file, const juce::MemoryBlock& block)
{
    return AtomicFileWriter::write (file, block.getData(), block.getSize());
}

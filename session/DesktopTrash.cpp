/*
 * Moves a file into the home trash in the freedesktop way. It finds the data folder, makes the
 * trash with its "files" and "info" folders, then looks for a free name by creating the info file
 * exclusively. It writes the escaped original path and the local deletion time into the info file,
 * and only then renames the file into "files". When the write or the rename fails, it deletes the
 * info file again, so the trash keeps no entry without a file. Each error message ends with the
 * system's own reason.
 */
#include "DesktopTrash.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    // Paths in an info file are URL-escaped; slashes and unreserved characters stay as they are.
    juce::String escapePath (const juce::String& path)
    {
        juce::String escaped;
        const auto utf8 = path.toStdString();

        // It works on UTF-8 bytes, so a non-ASCII character becomes one escape per byte: "é"
        // becomes %C3%A9, and a space becomes %20.
        for (const auto byte : utf8)
        {
            const auto c = (unsigned char) byte;

            // The c < 0x80 test keeps every byte of a multi-byte character escaped, whatever
            // isLetterOrDigit makes of it.
            if (juce::CharacterFunctions::isLetterOrDigit ((char) c) && c < 0x80)
                escaped << (char) c;
            else if (juce::String ("/-_.~").containsChar ((juce::juce_wchar) c))
                escaped << (char) c;
            else
                escaped << "%" << juce::String::toHexString ((int) c).paddedLeft ('0', 2).toUpperCase();
        }

        return escaped;
    }

    bool makePrivateFolder (const juce::File& folder)
    {
        // An existing folder is accepted as it stands. mkdir makes a single level readable only by
        // its owner, so the parent must already exist.
        return folder.isDirectory() || ::mkdir (folder.getFullPathName().toRawUTF8(), 0700) == 0;
    }

    juce::Result failure (const juce::String& what)
    {
        return juce::Result::fail (what + ": " + juce::String (std::strerror (errno)));
    }
}

juce::File DesktopTrash::getDataHome()
{
    // freedesktop.org's base directory standard ignores a relative value.
    const auto configured = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});

    if (juce::File::isAbsolutePath (configured))
        return juce::File (configured);

    return juce::File ("~/.local/share");
}

juce::File DesktopTrash::getHomeTrash()
{
    return getDataHome().getChildFile ("Trash");
}

juce::Result DesktopTrash::moveToTrash (const juce::File& file)
{
    if (! file.exists())
        return juce::Result::fail ("'" + file.getFullPathName() + "' does not exist");

    const auto trash = getHomeTrash();
    const auto files = trash.getChildFile ("files"), info = trash.getChildFile ("info");

    // createDirectory makes any missing parents of the data folder. The trash folders follow in
    // order because each mkdir needs its parent.
    if (! getDataHome().createDirectory() || ! makePrivateFolder (trash) || ! makePrivateFolder (files) || ! makePrivateFolder (info))
        return failure ("cannot make the trash folder '" + trash.getFullPathName() + "'");

    const auto stem = file.getFileNameWithoutExtension(), extension = file.getFileExtension();

    // The info file is made exclusively first: it reserves the name against another program
    // trashing a file of the same name at the same moment.
    for (int attempt = 1; attempt < 10000; ++attempt)
    {
        // "amp.wav" is tried as itself, then as "amp.2.wav", "amp.3.wav", and so on.
        const auto name = attempt == 1 ? file.getFileName() : stem + "." + juce::String (attempt) + extension;
        const auto infoFile = info.getChildFile (name + ".trashinfo");
        // O_EXCL makes open fail with EEXIST when the name is taken, and the loop then tries the
        // next number.
        const auto fd = ::open (infoFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL, 0600);

        if (fd < 0)
        {
            if (errno == EEXIST)
                continue;

            return failure ("cannot write in the trash '" + trash.getFullPathName() + "'");
        }

        const auto target = files.getChildFile (name);
        const auto text = ("[Trash Info]\nPath=" + escapePath (file.getFullPathName()) + "\nDeletionDate="
                           + juce::Time::getCurrentTime().formatted ("%Y-%m-%dT%H:%M:%S") + "\n")
                              .toStdString();
        const auto written = ::write (fd, text.data(), text.size()) == (ssize_t) text.size();
        ::close (fd);

        // A file of this name already in "files" without an info file still blocks the name, so
        // the reservation is given up and the next number is tried.
        if (written && target.exists())
        {
            infoFile.deleteFile();
            continue;
        }

        // rename cannot cross file systems, so a trash on another disk ends here with the file
        // left in place.
        if (! written || ::rename (file.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        {
            // Deleting the info file may change errno, so the rename's error is saved and put back
            // for the message.
            const auto error = errno;
            infoFile.deleteFile();
            errno = error;
            return failure ("cannot move '" + file.getFullPathName() + "' to the trash");
        }

        return juce::Result::ok();
    }

    return juce::Result::fail ("the trash '" + trash.getFullPathName() + "' holds too many files named '" + file.getFileName() + "'");
}

/*
 * Keeps the user's presets as state files under one folder, with each direct sub-folder a bank,
 * and lists them after the factory presets built from the FactoryPresets table. A name goes
 * through escapeName on its way to a file name, and a file or folder name comes back through
 * fileNameOf and unescapeName. Saving puts the name on the state's root and turns the cabinet into
 * the impulse-response attribute, relative to the bank folder when the response lies under the
 * data folder. Reading strips the name and the set-up again and gives the cabinet back apart,
 * resolved against the same bank folder. A step that goes wrong returns a failed juce::Result that
 * says what went wrong.
 */
#include "PresetLibrary.h"

#include "FactoryPresets.h"
#include "session/DesktopTrash.h"
#include "session/SavedState.h"
#include "session/StateFile.h"

#include <algorithm>

namespace
{
    constexpr const char* nameAttribute = "name";

    // File names hold 255 bytes; the suffix and the temporary name used while saving add to
    // the stem.
    constexpr int longestStemBytes = 200;

    juce::String quoted (const juce::String& text)
    {
        return "'" + text + "'";
    }

    // Length is counted in characters, not bytes, so a 64-character name of multi-byte characters
    // passes here and is only cut later, by escapeName's byte limit.
    juce::Result checkName (const juce::String& name)
    {
        if (name.isEmpty())
            return juce::Result::fail ("a preset needs a name");

        if (name.length() > PresetLibrary::longestName)
            return juce::Result::fail ("the name " + quoted (name) + " is longer than " + juce::String (PresetLibrary::longestName) + " characters");

        return juce::Result::ok();
    }

    bool needsEscape (juce::juce_wchar c, bool isFirst)
    {
        // Control characters, DEL, '%' itself (so that unescapeName can tell escapes from text)
        // and the characters some file systems refuse are escaped anywhere; a dot only as the
        // first character, because a leading dot makes the file hidden and the listing skips
        // hidden files.
        return c < 0x20 || c == 0x7f || juce::String ("%/\\:*?\"<>|").containsChar (c) || (isFirst && c == '.');
    }

    juce::String escapeCharacter (juce::juce_wchar c)
    {
        juce::String escaped;
        // Each UTF-8 byte of the character gets its own escape: ':' becomes %3A, and a two-byte
        // character becomes two escapes.
        const auto utf8 = juce::String::charToString (c).toStdString();

        for (const auto byte : utf8)
            escaped << "%" << juce::String::toHexString ((int) (unsigned char) byte).paddedLeft ('0', 2).toUpperCase();

        return escaped;
    }

    /** The file's name without the suffix. Another program may have named it with bytes that are
        no UTF-8, which the framework's strings keep but decode wrongly: those bytes become %XX
        escapes, so that the name is shown whole.
    */
    juce::String fileNameOf (const juce::File& file, const juce::String& suffix)
    {
        // The path is handled as raw bytes so that bytes which are not valid UTF-8 can be looked
        // at one by one; if the path holds no '/', rfind gives npos and npos + 1 wraps to 0,
        // taking the whole path.
        const std::string path = file.getFullPathName().toRawUTF8();
        auto name = path.substr (path.rfind ('/') + 1);
        const std::string suffixBytes = suffix.toRawUTF8();

        // The suffix is stripped only when something is left before it, so a file named just the
        // suffix keeps its name; with an empty suffix, as for bank folders, nothing is removed.
        if (name.size() > suffixBytes.size() && name.compare (name.size() - suffixBytes.size(), suffixBytes.size(), suffixBytes) == 0)
            name.resize (name.size() - suffixBytes.size());

        juce::MemoryOutputStream valid;

        for (size_t i = 0; i < name.size();)
        {
            const auto lead = (unsigned char) name[i];
            // The sequence length is guessed from the lead byte alone; isValidString then checks
            // the whole sequence, and a byte that starts no valid sequence, a stray continuation
            // byte among them, is escaped on its own and the scan moves on by one byte.
            const size_t length = lead < 0x80 ? 1 : lead >= 0xf0 ? 4
                                                : lead >= 0xe0   ? 3
                                                                 : 2;

            if (i + length <= name.size() && juce::CharPointer_UTF8::isValidString (name.data() + i, (int) length))
            {
                valid.write (name.data() + i, length);
                i += length;
            }
            else
            {
                valid << "%" << juce::String::toHexString ((int) lead).paddedLeft ('0', 2).toUpperCase();
                ++i;
            }
        }

        return valid.toUTF8();
    }

    // A file that names no preset on its root goes by its file name.
    juce::String nameOf (const juce::XmlElement& state, const juce::File& file)
    {
        // A name attribute that is empty after trimming, or longer than longestName, falls back to
        // the unescaped file stem.
        const auto name = state.getStringAttribute (nameAttribute).trim();
        return checkName (name).wasOk() ? name : PresetLibrary::unescapeName (fileNameOf (file, PresetLibrary::fileSuffix));
    }

    bool inListOrder (const PresetLibrary::Preset& a, const PresetLibrary::Preset& b)
    {
        // The user bank sorts before every other bank; other banks sort by natural comparison, so
        // "Bank 2" comes before "Bank 10", and presets within a bank sort by name the same way.
        const auto userBankFirst = [] (const juce::String& bank) { return bank == PresetLibrary::userBank ? 0 : 1; };

        if (a.bank != b.bank)
        {
            if (userBankFirst (a.bank) != userBankFirst (b.bank))
                return userBankFirst (a.bank) < userBankFirst (b.bank);

            return a.bank.compareNatural (b.bank) < 0;
        }

        return a.name.compareNatural (b.name) < 0;
    }
}

PresetLibrary::PresetLibrary (const juce::File& userFolder)
    : folder (userFolder)
{
}

juce::File PresetLibrary::getDefaultFolder()
{
    return DesktopTrash::getDataHome().getChildFile ("Kestrun").getChildFile ("Presets");
}

std::vector<PresetLibrary::Preset> PresetLibrary::getFactoryPresets()
{
    std::vector<Preset> presets;

    // factoryIndex is the position in FactoryPresets::presets, which readState uses to rebuild the
    // state, and being non-negative is what makes isFactory true.
    for (size_t i = 0; i < FactoryPresets::presets.size(); ++i)
        presets.push_back ({ factoryBank, FactoryPresets::presets[i].name, FactoryPresets::presets[i].description, {}, (int) i });

    return presets;
}

std::vector<PresetLibrary::Preset> PresetLibrary::findUserPresets() const
{
    std::vector<Preset> presets;

    // Hidden files are left out: a preset being saved is written under a hidden name first.
    const auto addFrom = [&presets] (const juce::File& bankFolder, const juce::String& bank) {
        for (const auto& entry : juce::RangedDirectoryIterator (bankFolder, false, juce::String ("*") + fileSuffix, juce::File::findFiles | juce::File::ignoreHiddenFiles))
        {
            StateFile::Contents contents;

            // A file that StateFile::read rejects is dropped, so a damaged preset is missing from
            // the list rather than making the listing fail.
            if (StateFile::read (entry.getFile(), "preset file", contents).wasOk())
                presets.push_back ({ bank, nameOf (*contents.state, entry.getFile()), {}, entry.getFile() });
        }
    };

    addFrom (folder, userBank);

    // Only one level is searched: each directory directly in the folder is a bank named by its
    // unescaped folder name, and folders inside a bank are not looked into.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findDirectories | juce::File::ignoreHiddenFiles))
        addFrom (entry.getFile(), unescapeName (fileNameOf (entry.getFile(), {})));

    std::sort (presets.begin(), presets.end(), inListOrder);
    return presets;
}

std::vector<PresetLibrary::Preset> PresetLibrary::list() const
{
    // The factory presets stay in table order ahead of every user preset, and the folder is
    // scanned again on each call.
    auto presets = getFactoryPresets();
    const auto user = findUserPresets();
    presets.insert (presets.end(), user.begin(), user.end());
    return presets;
}

std::optional<PresetLibrary::Preset> PresetLibrary::find (const juce::String& name) const
{
    const auto presets = list();

    // The first pass asks for an exact match and the second ignores case, so an exact match later
    // in the list wins over a case-insensitive one earlier; among equal matches the list's order
    // decides, factory presets first.
    for (const auto exactly : { true, false })
        for (const auto& preset : presets)
            if (exactly ? preset.name == name : preset.name.equalsIgnoreCase (name))
                return preset;

    return std::nullopt;
}

juce::Result PresetLibrary::readState (const Preset& preset, juce::MemoryBlock& state)
{
    std::optional<juce::File> impulseResponse;
    return readState (preset, state, impulseResponse);
}

juce::Result PresetLibrary::readState (const Preset& preset, juce::MemoryBlock& state, std::optional<juce::File>& impulseResponse)
{
    std::unique_ptr<juce::XmlElement> xml;

    if (preset.isFactory())
    {
        // A factory preset's index must lie within FactoryPresets::presets.
        xml = FactoryPresets::createState (FactoryPresets::presets[(size_t) preset.factoryIndex]);
    }
    else
    {
        StateFile::Contents contents;

        if (const auto result = StateFile::read (preset.file, "preset file", contents); result.failed())
            return result;

        xml = std::move (contents.state);
    }

    // The name belongs to the file, not to the settings it holds; a state saved with A and B
    // loads as the set that was active.
    xml->removeAttribute (nameAttribute);
    SavedState::removeSetUp (*xml);

    // The cabinet is chosen apart from the settings, so that a relative path is read from here.
    const auto attribute = SavedState::impulseResponseProperty.toString();
    // Reset first, so that a preset without the attribute gives nullopt (leaving the cabinet
    // alone) whatever value the caller passed in.
    impulseResponse.reset();

    if (xml->hasAttribute (attribute))
    {
        const auto path = xml->getStringAttribute (attribute);
        // An empty path means the built-in cabinet and gives the empty File; any other path is
        // resolved against the preset's folder, so ../../Impulses/room.wav read from
        // Kestrun/Presets/Live gives Kestrun/Impulses/room.wav.
        impulseResponse = path.isEmpty() ? juce::File() : preset.file.getParentDirectory().getChildFile (path);
        xml->removeAttribute (attribute);
    }

    state = SavedState::toBlock (*xml);

    // The engine ignores a block it cannot read; a preset must not load as silent defaults.
    if (SavedState::fromBlock (state.getData(), (int) state.getSize()) == nullptr)
        return juce::Result::fail ("the settings of the preset " + quoted (preset.name) + " cannot be read back as a saved Kestrun state");

    return juce::Result::ok();
}

juce::Result PresetLibrary::save (const juce::String& name, const juce::String& bank, const juce::MemoryBlock& state, bool replaceExisting, Preset& saved, const std::optional<juce::File>& impulseResponse) const
{
    const auto trimmed = name.trim();
    // The file is chosen from the trimmed name, so " Lead " and "Lead" are one preset.
    const auto target = fileFor (trimmed, bank);

    if (const auto result = checkTarget (trimmed, target, replaceExisting); result.failed())
        return result;

    // The block is parsed back so that only a readable saved state gets written.
    auto xml = SavedState::fromBlock (state.getData(), (int) state.getSize());

    if (xml == nullptr)
        return juce::Result::fail ("the settings to save as " + quoted (trimmed) + " are no saved Kestrun state");

    xml->setAttribute (nameAttribute, trimmed);
    SavedState::removeSetUp (*xml);

    if (impulseResponse.has_value())
    {
        // A response kept with the presets moves with them to another machine or home.
        const auto& file = *impulseResponse;
        // Under the preset folder's parent counts as under the data folder, which takes in the
        // preset folder and its banks as well as folders beside it.
        const auto underDataFolder = file.isAChildOf (folder.getParentDirectory());
        // The relative path is taken from the bank folder, the same folder readState resolves it
        // against: Kestrun/Impulses/room.wav saved into Kestrun/Presets/Live becomes
        // ../../Impulses/room.wav.
        xml->setAttribute (SavedState::impulseResponseProperty, file == juce::File() ? juce::String() : underDataFolder ? file.getRelativePathFrom (target.getParentDirectory())
                                                                                                                        : file.getFullPathName());
    }

    // createDirectory also succeeds when the folder exists, and it makes the bank folder when a
    // bank's first preset is saved.
    if (! target.getParentDirectory().createDirectory())
        return juce::Result::fail ("cannot make the preset folder " + quoted (target.getParentDirectory().getFullPathName()));

    if (const auto result = StateFile::write (target, *xml); result.failed())
        return result;

    // An empty bank is reported as userBank, matching bankFolder, which put the file in the folder
    // itself.
    saved = { bank.isEmpty() ? juce::String (userBank) : bank, trimmed, {}, target };
    return juce::Result::ok();
}

juce::Result PresetLibrary::rename (const Preset& preset, const juce::String& newName, bool replaceExisting, Preset& renamed) const
{
    if (preset.isFactory())
        return juce::Result::fail ("factory presets cannot be renamed");

    const auto trimmed = newName.trim();
    const auto target = fileFor (trimmed, preset.bank);
    // When the new name maps to the preset's own file, for example the same name with spaces that
    // trimming removes, the file is not taken for a clash and is written over in place.
    const auto sameFile = target == preset.file;

    if (const auto result = checkTarget (trimmed, target, replaceExisting || sameFile); result.failed())
        return result;

    StateFile::Contents contents;

    if (const auto result = StateFile::read (preset.file, "preset file", contents); result.failed())
        return result;

    contents.state->setAttribute (nameAttribute, trimmed);

    // The new file is written before the old one is removed, so a failing write leaves the preset
    // as it was.
    if (const auto result = StateFile::write (target, *contents.state); result.failed())
        return result;

    // If the old file cannot be removed, the new copy is deleted again, so the preset does not
    // show up twice under two names.
    if (! sameFile && ! preset.file.deleteFile())
    {
        target.deleteFile();
        return juce::Result::fail ("cannot remove " + quoted (preset.file.getFullPathName()));
    }

    renamed = preset;
    renamed.name = trimmed;
    renamed.file = target;
    return juce::Result::ok();
}

juce::Result PresetLibrary::remove (const Preset& preset)
{
    if (preset.isFactory())
        return juce::Result::fail ("factory presets cannot be deleted");

    return DesktopTrash::moveToTrash (preset.file);
}

juce::File PresetLibrary::bankFolder (const juce::String& bank) const
{
    // userBank and the empty bank both mean the folder itself; any other bank is a sub-folder
    // named with the escaped bank name, which findUserPresets unescapes back.
    return bank.isEmpty() || bank == userBank ? folder : folder.getChildFile (escapeName (bank));
}

std::vector<juce::File> PresetLibrary::findFilesNamed (const juce::String& name) const
{
    std::vector<juce::File> files;
    // Only whether a file exists is checked, not whether it reads, so damaged files are found too;
    // the folder's own file is put first, then each bank's in the order the directory gives.
    const auto fileName = escapeName (name.trim()) + fileSuffix;

    for (const auto& bank : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findDirectories | juce::File::ignoreHiddenFiles))
        files.push_back (bank.getFile().getChildFile (fileName));

    files.insert (files.begin(), folder.getChildFile (fileName));
    files.erase (std::remove_if (files.begin(), files.end(), [] (const juce::File& file) { return ! file.exists(); }), files.end());
    return files;
}

juce::File PresetLibrary::fileFor (const juce::String& name, const juce::String& bank) const
{
    return bankFolder (bank).getChildFile (escapeName (name.trim()) + fileSuffix);
}

juce::Result PresetLibrary::checkTarget (const juce::String& name, const juce::File& target, bool replaceExisting) const
{
    if (const auto result = checkName (name); result.failed())
        return result;

    // A directory of the target's name counts as a clash even when replacing is allowed, because a
    // file cannot be written over it.
    if (target.isDirectory() || (target.exists() && ! replaceExisting))
        return juce::Result::fail ("a preset named " + quoted (name) + " exists already");

    return juce::Result::ok();
}

juce::String PresetLibrary::escapeName (const juce::String& name)
{
    juce::String escaped;
    auto isFirst = true;

    // isFirst is true only for the first character, so only a leading dot is escaped: ".hidden"
    // becomes "%2Ehidden".
    for (const auto c : name)
    {
        const auto next = needsEscape (c, isFirst) ? escapeCharacter (c) : juce::String::charToString (c);
        isFirst = false;

        // Room is kept for '~' and the hash.
        if ((int) (escaped.getNumBytesAsUTF8() + next.getNumBytesAsUTF8()) > longestStemBytes - 9)
            return escaped + "~" + juce::String::toHexString ((juce::uint32) name.hashCode()).paddedLeft ('0', 8);

        escaped << next;
    }

    return escaped;
}

juce::String PresetLibrary::unescapeName (const juce::String& escaped)
{
    juce::MemoryOutputStream bytes;
    const auto utf8 = escaped.toStdString();

    for (size_t i = 0; i < utf8.size(); ++i)
    {
        const auto hex = juce::String (utf8.substr (i + 1, 2));

        // A '%' followed by two hex digits of either case becomes that byte; any other byte passes
        // through, including a '%' without two hex digits after it, so "50%" stays "50%".
        if (utf8[i] == '%' && hex.length() == 2 && hex.containsOnly ("0123456789abcdefABCDEF"))
        {
            bytes.writeByte ((char) hex.getHexValue32());
            i += 2;
        }
        else
        {
            bytes.writeByte (utf8[i]);
        }
    }

    // Escapes that make no valid UTF-8 leave the text as it was.
    const auto size = bytes.getDataSize();
    return juce::CharPointer_UTF8::isValidString (static_cast<const char*> (bytes.getData()), (int) size)
               ? juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) size)
               : escaped;
}

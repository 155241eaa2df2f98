/*
 * Reads and writes saved states as files. read checks the path, reads at most one byte beyond the
 * largest allowed size, and hands the bytes to SavedStateReader. It fills contents only on
 * success, and each failure is a Result whose message names the file. write encodes the XML with
 * the framework's binary framing and replaces the target through a hidden temporary file.
 */
#include "StateFile.h"

#include "ParameterTable.h"
#include "SavedStateReader.h"

namespace
{
    juce::String quoted (const juce::File& file)
    {
        return "'" + file.getFullPathName() + "'";
    }
}

juce::Result StateFile::read (const juce::File& file, const juce::String& what, Contents& contents)
{
    const auto named = what + " " + quoted (file);

    if (file.isDirectory())
        return juce::Result::fail (named + " is a folder");

    if (! file.existsAsFile())
        return juce::Result::fail (named + " does not exist");

    // Devices, pipes and links report no trustworthy size: read one byte more than a state can
    // take, and no more.
    juce::FileInputStream stream (file);

    if (stream.failedToOpen())
        return juce::Result::fail ("cannot read " + named + ": " + stream.getStatus().getErrorMessage());

    juce::MemoryBlock block;
    // Asking for one byte over the limit lets an oversized file be told apart from one exactly at
    // the limit.
    const auto bytesRead = juce::MemoryOutputStream (block, false).writeFromInputStream (stream, SavedStateReader::largestStateSize + 1);

    if (stream.getStatus().failed())
        return juce::Result::fail ("cannot read " + named + ": " + stream.getStatus().getErrorMessage());

    if (bytesRead > SavedStateReader::largestStateSize)
        return juce::Result::fail (named + " holds more than " + juce::String (SavedStateReader::largestStateSize)
                                   + " bytes; a saved Kestrun state is far smaller");

    auto state = SavedStateReader::read (block.getData(), (int) block.getSize(), ParameterTable::stateType);

    if (state == nullptr)
        return juce::Result::fail (named + " is not a saved Kestrun state");

    // Contents are only assigned here, so a failed read leaves them as they were.
    contents.block = std::move (block);
    contents.state = std::move (state);
    return juce::Result::ok();
}

juce::Result StateFile::write (const juce::File& file, const juce::XmlElement& state)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (state, block);

    const juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);

    if (! temporary.getFile().appendData (block.getData(), block.getSize()))
        return juce::Result::fail ("cannot write " + quoted (file));

    // The target is replaced only after the whole block has been written to the temporary file.
    if (! temporary.overwriteTargetFileWithTemporary())
        return juce::Result::fail ("cannot replace " + quoted (file));

    return juce::Result::ok();
}

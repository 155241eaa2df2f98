#include "SettingsFileWriter.h"

#include "session/AtomicFileWriter.h"
#include "session/XmlPreScan.h"

SettingsFileWriter::SettingsFileWriter (juce::PropertiesFile& settingsToWrite, int millisecondsBeforeSaving)
    : settings (settingsToWrite), delay (millisecondsBeforeSaving)
{
    settings.addChangeListener (this);
}

SettingsFileWriter::~SettingsFileWriter()
{
    settings.removeChangeListener (this);
}

juce::Result SettingsFileWriter::saveIfNeeded()
{
    stopTimer();

    if (! settings.needsToBeSaved())
        return juce::Result::ok();

    const auto result = write (settings, settings.getFile());

    if (result.wasOk())
        settings.setNeedsToBeSaved (false);

    return result;
}

juce::Result SettingsFileWriter::write (juce::PropertySet& settings, const juce::File& file)
{
    // As the framework's properties file: one VALUE per entry, a value that parses as XML as
    // a child element, any other as the "val" attribute. Only text the pre-scan accepts is
    // parsed: a value such as a name or a path may hold anything.
    juce::XmlElement document ("PROPERTIES");

    {
        const juce::ScopedLock lock (settings.getLock());
        const auto& all = settings.getAllProperties();

        for (int i = 0; i < all.size(); ++i)
        {
            auto* entry = document.createNewChildElement ("VALUE");
            entry->setAttribute ("name", all.getAllKeys()[i]);

            const auto& value = all.getAllValues()[i];

            if (auto element = XmlPreScan::isSafeToParse (value.toRawUTF8(), value.getNumBytesAsUTF8()) ? juce::parseXML (value) : nullptr)
                entry->addChildElement (element.release());
            else
                entry->setAttribute ("val", all.getAllValues()[i]);
        }
    }

    if (! file.getParentDirectory().createDirectory())
        return juce::Result::fail ("cannot make the folder of '" + file.getFullPathName() + "'");

    const auto text = document.toString();
    return AtomicFileWriter::write (file, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

void SettingsFileWriter::changeListenerCallback (juce::ChangeBroadcaster*)
{
    if (settings.needsToBeSaved())
        startTimer (delay);
}

void SettingsFileWriter::timerCallback()
{
    if (const auto result = saveIfNeeded(); result.failed())
        juce::Logger::writeToLog (result.getErrorMessage());
}

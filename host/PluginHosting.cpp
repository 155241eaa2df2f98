/*
 * Loads the built plug-in's VST3 and LV2 bundles through the framework's hosting, and converts
 * between the engine's saved block and the state each host format keeps. The constructor finds
 * each bundle's description once and registers itself as current, which get returns until
 * destruction. For VST3 the engine bytes sit as base64 in an IComponent element. For LV2 the state
 * is Turtle text, edited through findObject. It carries either a framework base64 string, or the
 * settings XML as a long string with the cabinet as a separate file IRI.
 */
#include "PluginHosting.h"

namespace
{
    // Set by the constructor and cleared by the destructor; get dereferences it, so it may only be
    // called while an instance lives.
    PluginHosting* current = nullptr;

    juce::PluginDescription findOne (juce::AudioPluginFormat& format, const juce::String& fileOrIdentifier)
    {
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, fileOrIdentifier);
        // Only the first type found is kept; none gives a default description.
        return found.isEmpty() ? juce::PluginDescription() : *found.getFirst();
    }

    // The plug-in keeps its settings as text and its cabinet as a path the host maps; the
    // framework-made plug-in kept the whole saved block as one base64 string.
    const juce::String settingsKey = "<" KESTRUN_LV2_URI "#settings>", cabinetKey = "<" KESTRUN_LV2_URI "#cabinet>",
                       frameworkStateKey = KESTRUN_LV2_URI ":StateString";

    // The object after a predicate in a Turtle text: a "short" or """long""" string, or an <IRI>;
    // its contents' range, and the range of the whole object.
    struct TurtleObject
    {
        juce::Range<int> contents, whole;
    };

    TurtleObject findObject (const juce::String& turtle, const juce::String& predicate)
    {
        // Only the predicate's first occurrence counts; not found gives empty ranges, which
        // callers test with isEmpty.
        const auto key = turtle.indexOf (predicate);

        if (key < 0)
            return {};

        auto start = key + predicate.length();

        while (start < turtle.length() && juce::CharacterFunctions::isWhitespace (turtle[start]))
            ++start;

        if (turtle[start] == '<')
        {
            const auto close = turtle.indexOf (start, ">");
            return close < 0 ? TurtleObject {} : TurtleObject { { start + 1, close }, { start, close + 1 } };
        }

        // A long string begins with three quotes, so its closing delimiter is also three quotes.
        const juce::String quotes = turtle.substring (start, start + 3) == "\"\"\"" ? "\"\"\"" : "\"";
        auto close = start + quotes.length();

        // A quote preceded by a backslash is escaped, so the search resumes one character past it.
        while ((close = turtle.indexOf (close, quotes)) >= 0 && turtle[close - 1] == '\\')
            ++close;

        if (close < 0)
            return {};

        auto end = close + quotes.length();

        // A typed literal's datatype belongs to the object.
        if (turtle.substring (end, end + 3) == "^^<")
            end = turtle.indexOf (end, ">") + 1;

        return { { start + quotes.length(), close }, { start, end } };
    }

    juce::String unescapeTurtle (const juce::String& text)
    {
        return text.replace ("\\\"", "\"").replace ("\\n", "\n").replace ("\\\\", "\\");
    }
}

PluginHosting::PluginHosting()
{
    // Only the bundle in the build folder; the home folder is empty.
    lv2.searchPathsForPlugins (juce::FileSearchPath (juce::File (KESTRUN_LV2_BUNDLE).getParentDirectory().getFullPathName()), true, false);
    // The bundle folder around Contents/x86_64-linux.
    vst3Description = findOne (vst3, juce::File (KESTRUN_VST3_BINARY_FOLDER).getParentDirectory().getParentDirectory().getFullPathName());
    lv2Description = findOne (lv2, KESTRUN_LV2_URI);
    current = this;
}

PluginHosting::~PluginHosting() { current = nullptr; }

PluginHosting& PluginHosting::get() { return *current; }

std::unique_ptr<juce::AudioPluginInstance> PluginHosting::load (Format format, double sampleRate, int blockSize, juce::String& error)
{
    auto& pluginFormat = format == Format::vst3 ? static_cast<juce::AudioPluginFormat&> (vst3) : static_cast<juce::AudioPluginFormat&> (lv2);
    const auto& description = format == Format::vst3 ? vst3Description : lv2Description;

    auto instance = pluginFormat.createInstanceFromDescription (description, sampleRate, blockSize, error);

    if (instance == nullptr)
        error = "cannot load " + description.fileOrIdentifier + ": " + error;

    return instance;
}

juce::MemoryBlock PluginHosting::engineState (Format format, const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock block;

    if (format == Format::vst3)
    {
        // Anything but XML with an IComponent child gives an empty block.
        if (const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
            if (const auto* component = xml->getChildByName ("IComponent"))
                block.fromBase64Encoding (component->getAllSubText());

        return block;
    }

    const auto turtle = hostState.toString();

    // The framework's base64 string takes precedence when present, and its contents are decoded
    // directly.
    if (const auto framework = findObject (turtle, frameworkStateKey); ! framework.contents.isEmpty())
    {
        block.fromBase64Encoding (turtle.substring (framework.contents.getStart(), framework.contents.getEnd()));
        return block;
    }

    const auto settings = findObject (turtle, settingsKey);
    const auto xml = juce::parseXML (unescapeTurtle (turtle.substring (settings.contents.getStart(), settings.contents.getEnd())));

    // Empty settings contents or text that is no XML both give an empty block.
    if (settings.contents.isEmpty() || xml == nullptr)
        return block;

    if (const auto cabinet = findObject (turtle, cabinetKey); ! cabinet.contents.isEmpty())
    {
        const auto path = turtle.substring (cabinet.contents.getStart(), cabinet.contents.getEnd());
        xml->setAttribute ("impulseResponse", path.startsWith ("file://") ? juce::URL (path).getLocalFile().getFullPathName() : unescapeTurtle (path));
    }

    juce::AudioProcessor::copyXmlToBinary (*xml, block);
    return block;
}

juce::MemoryBlock PluginHosting::hostState (Format format, juce::AudioPluginInstance& plugin, const juce::MemoryBlock& engineState)
{
    juce::MemoryBlock state;

    if (format == Format::vst3)
    {
        juce::XmlElement xml ("VST3PluginState");
        xml.createNewChildElement ("IComponent")->addTextElement (engineState.toBase64Encoding());
        juce::AudioProcessor::copyXmlToBinary (xml, state);
        return state;
    }

    // Parsed as XML if it can be; a null result is handled below by writing the block's bytes as
    // text.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (engineState.getData(), (int) engineState.getSize());
    plugin.getStateInformation (state);
    auto turtle = state.toString();

    // With no settings object in the plug-in's own Turtle there is nowhere to put the state, so
    // the result is empty.
    if (findObject (turtle, settingsKey).contents.isEmpty())
        return {};

    // The cabinet is a statement of its own, before the settings.
    if (const auto cabinet = findObject (turtle, cabinetKey); ! cabinet.whole.isEmpty())
    {
        // Removes the whole cabinet statement, from its predicate through its object and a
        // following ';' after any whitespace. It is written again below only if the new state has
        // a path.
        auto end = cabinet.whole.getEnd();

        while (end < turtle.length() && juce::CharacterFunctions::isWhitespace (turtle[end]))
            ++end;

        turtle = turtle.replaceSection (turtle.indexOf (cabinetKey), (turtle[end] == ';' ? end + 1 : end) - turtle.indexOf (cabinetKey), {});
    }

    // A block that holds no state at all goes in as it is, as a damaged session would.
    const auto cabinet = xml != nullptr ? xml->getStringAttribute ("impulseResponse") : juce::String();

    if (xml != nullptr)
        xml->removeAttribute ("impulseResponse");

    // Backslashes are doubled before quotes are escaped, so the backslashes added for quotes are
    // not doubled in turn.
    const auto text = (xml != nullptr ? xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())
                                      : juce::String::fromUTF8 (static_cast<const char*> (engineState.getData()), (int) engineState.getSize()))
                          .replace ("\\", "\\\\")
                          .replace ("\"", "\\\"");
    const auto settings = findObject (turtle, settingsKey);
    // The whole object, quotes and any datatype included, becomes a long string, which the
    // escaping above keeps closed.
    turtle = turtle.replaceSection (settings.whole.getStart(), settings.whole.getLength(), "\"\"\"" + text + "\"\"\"");

    // The cabinet goes in as its own statement in front of the settings predicate, as a file URL
    // ending in ';'.
    if (cabinet.isNotEmpty())
        turtle = turtle.replaceSection (turtle.indexOf (settingsKey), 0, cabinetKey + " <" + juce::URL (juce::File (cabinet)).toString (false) + "> ;\n\t\t");

    state.replaceAll (turtle.toRawUTF8(), turtle.getNumBytesAsUTF8());
    return state;
}

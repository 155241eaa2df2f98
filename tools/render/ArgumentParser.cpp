/*
 * Turns the render tool's command-line words into a RenderRequest and reports misuse as a failed
 * juce::Result. parse walks the arguments once, setting fields from options and gathering every
 * other word as a file name; help, version and the two list actions return at once. The rules on
 * how options combine run only after the loop, so options may come in any order. Paths become
 * absolute through resolve against the working folder given to the constructor, and numbers go
 * through strict parsers that refuse trailing text.
 */
#include "ArgumentParser.h"

#include "engine/TunerNote.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace
{
    // The whole text must be the number: "6.5dB" or "" are mistakes, not 6.5 or 0.
    std::optional<double> parseNumber (const juce::String& text)
    {
        const auto utf8 = text.toStdString();

        if (utf8.empty())
            return std::nullopt;

        char* end = nullptr;
        errno = 0;
        // strtod skips leading white space, so " 6.5" is accepted; "inf" and "nan" parse but
        // isfinite refuses them, and ERANGE refuses values outside double's range.
        const auto value = std::strtod (utf8.c_str(), &end);

        // For "6.5dB" end stops at 'd', short of the string's end, so the text is refused.
        if (end != utf8.c_str() + utf8.size() || errno == ERANGE || ! std::isfinite (value))
            return std::nullopt;

        return value;
    }

    std::optional<int> parseBlockSize (const juce::String& text)
    {
        // Digits only, at most five of them, keep getIntValue below 100000, far from int overflow;
        // signs, spaces and hexadecimal fail here.
        if (! text.containsOnly ("0123456789") || text.isEmpty() || text.length() > 5)
            return std::nullopt;

        const auto value = text.getIntValue();

        // "0" passes the character test and fails here, as does anything above
        // RenderRequest::maximumBlockSize.
        if (value < 1 || value > RenderRequest::maximumBlockSize)
            return std::nullopt;

        return value;
    }
}

ArgumentParser::ArgumentParser (const juce::File& workingDirectoryToUse)
    : workingDirectory (workingDirectoryToUse)
{
}

// With working folder /w: "a/./b" gives /w/a/b, "../../../x" gives /x, "~/y" gives the home folder
// plus /y, and "~z" gives /w/~z.
juce::File ArgumentParser::resolve (const juce::String& path) const
{
    // The shell expands "~" before we see it; "~" and "~/..." still name the home folder, any
    // other "~name" is a name in the working folder.
    const auto full = path.startsWithChar ('/')                 ? path
                      : (path == "~" || path.startsWith ("~/")) ? juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName() + path.substring (1)
                                                                : workingDirectory.getFullPathName() + "/" + path;

    // "." and ".." are taken out as the system takes them, ".." at the root staying there. The
    // framework's own clean-up turns a path that climbs above the root into a relative one,
    // and takes a backslash before the first slash for part of a Windows path.
    juce::StringArray kept;

    // Only "/" splits, so backslashes stay inside names; empty parts from "//" are dropped.
    for (const auto& part : juce::StringArray::fromTokens (full, "/", {}))
    {
        if (part == "..")
            kept.removeRange (kept.size() - 1, 1);
        else if (part.isNotEmpty() && part != ".")
            kept.add (part);
    }

    // The leading "/" is put back after the join, so an empty list yields the root.
    return juce::File ("/" + kept.joinIntoString ("/"));
}

// The request is filled in place: fields no option touches keep the caller's values, and a failure
// can leave some fields already changed.
juce::Result ArgumentParser::parse (const juce::StringArray& arguments, RenderRequest& request) const
{
    juce::StringArray files;
    auto optionsEnded = false;

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];

        // After "--", or for any word not starting with "-", the word is a file name; a lone "-"
        // counts as one too.
        if (optionsEnded || ! argument.startsWith ("-") || argument == "-")
        {
            files.add (argument);
            continue;
        }

        if (argument == "--")
        {
            optionsEnded = true;
            continue;
        }

        // These four return before later arguments are read and before the checks after the loop,
        // so "--help --bogus" succeeds while "--bogus --help" fails on the unknown option.
        if (argument == "--help" || argument == "-h")
        {
            request.action = RenderRequest::Action::showHelp;
            return juce::Result::ok();
        }

        if (argument == "--version")
        {
            request.action = RenderRequest::Action::showVersion;
            return juce::Result::ok();
        }

        if (argument == "--list-params")
        {
            request.action = RenderRequest::Action::listParameters;
            return juce::Result::ok();
        }

        if (argument == "--list-presets")
        {
            request.action = RenderRequest::Action::listPresets;
            return juce::Result::ok();
        }

        if (argument == "--capture-only")
        {
            request.captureOnly = true;
            continue;
        }

        if (argument == "--tune")
        {
            request.action = RenderRequest::Action::tune;
            continue;
        }

        if (argument != "--set" && argument != "--state" && argument != "--preset" && argument != "--ir" && argument != "--capture" && argument != "--block" && argument != "--oversampling"
            && argument != "--reference")
            return juce::Result::fail ("unknown option '" + argument + "' (see --help)");

        // The value is whatever comes next, even text starting with "-": "--ir -x.wav" names the
        // file -x.wav.
        if (i + 1 >= arguments.size())
            return juce::Result::fail (argument + " needs a value (see --help)");

        const auto& value = arguments[++i];

        // A repeated option keeps its last value, except --set, which adds one entry each time.
        if (argument == "--state")
        {
            request.stateFile = resolve (value);
        }
        else if (argument == "--preset")
        {
            request.preset = value;
            // Kept both as given and as a resolved path, for the caller to choose between a file
            // and a preset's name.
            request.presetFile = resolve (value);
        }
        else if (argument == "--ir")
        {
            request.impulseResponse = resolve (value);
        }
        else if (argument == "--capture")
        {
            request.capture = resolve (value);
        }
        else if (argument == "--oversampling")
        {
            request.oversampling = OversamplingChoice::fromToken (value);

            if (! request.oversampling.has_value())
            {
                juce::StringArray tokens;
                for (const auto& row : OversamplingChoice::rows)
                    tokens.add (row.token);

                return juce::Result::fail ("oversampling '" + value + "' is unknown: give " + tokens.joinIntoString (" or "));
            }
        }
        else if (argument == "--reference")
        {
            const auto number = parseNumber (value);

            if (! number.has_value() || *number < TunerNote::lowestReference || *number > TunerNote::highestReference)
                return juce::Result::fail ("reference '" + value + "' is unusable: give the pitch of A4 in Hz, from "
                                           + juce::String ((int) TunerNote::lowestReference) + " to " + juce::String ((int) TunerNote::highestReference));

            request.reference = (float) *number;
        }
        else if (argument == "--block")
        {
            const auto blockSize = parseBlockSize (value);

            if (! blockSize.has_value())
                return juce::Result::fail ("block size '" + value + "' is unusable: give a whole number from 1 to "
                                           + juce::String (RenderRequest::maximumBlockSize));

            request.blockSize = *blockSize;
        }
        else
        {
            // For "gain = 6" the ID is "gain" and the value "6"; the value is all after the first
            // "=", so "a=1=2" fails as not a number, "gain=" fails as an empty number and "=6" for
            // its empty ID. IDs are not checked against the parameters here.
            const auto id = value.upToFirstOccurrenceOf ("=", false, false).trim();

            if (! value.containsChar ('=') || id.isEmpty())
                return juce::Result::fail ("--set expects ID=VALUE, got '" + value + "'");

            const auto number = parseNumber (value.fromFirstOccurrenceOf ("=", false, false).trim());

            if (! number.has_value())
                return juce::Result::fail ("the value in --set " + value + " is not a number");

            request.settings.push_back ({ id, (float) *number });
        }
    }

    if (request.preset.isNotEmpty() && request.stateFile != juce::File())
        return juce::Result::fail ("--state and --preset both choose the settings to start from; give one of them");

    if (request.action == RenderRequest::Action::tune)
    {
        // blockSize is compared with its default, so naming the default size explicitly is
        // accepted with --tune while any other size is refused.
        if (request.stateFile != juce::File() || request.preset.isNotEmpty() || request.impulseResponse != juce::File() || ! request.settings.empty()
            || request.blockSize != RenderRequest::defaultBlockSize || request.oversampling.has_value() || request.capture != juce::File() || request.captureOnly)
            return juce::Result::fail ("--tune reads the input as it is: --set, --state, --preset, --ir, --capture, --capture-only, --block and --oversampling have no use with it");

        if (files.size() != 1)
            return juce::Result::fail ("--tune expects one INPUT file, got " + juce::String (files.size()) + " (see --help)");

        // Only the input is set; --tune writes no output file.
        request.input = resolve (files[0]);
        return juce::Result::ok();
    }

    // Reached only without --tune, so any --reference here is misplaced.
    if (request.reference.has_value())
        return juce::Result::fail ("--reference applies to --tune only");

    if (request.captureOnly && request.capture == juce::File())
        return juce::Result::fail ("--capture-only needs the capture: give --capture FILE");

    // --block stays allowed with --capture-only.
    if (request.captureOnly && (request.stateFile != juce::File() || request.preset.isNotEmpty() || request.impulseResponse != juce::File() || ! request.settings.empty() || request.oversampling.has_value()))
        return juce::Result::fail ("--capture-only plays the capture alone: --set, --state, --preset, --ir and --oversampling have no use with it");

    // One file gives "got 1 file argument", three give "got 3 file arguments".
    if (files.size() != 2)
        return juce::Result::fail ("expected INPUT and OUTPUT files, got " + juce::String (files.size())
                                   + " file argument" + (files.size() == 1 ? "" : "s") + " (see --help)");

    request.input = resolve (files[0]);
    request.output = resolve (files[1]);
    return juce::Result::ok();
}

// The ranges, defaults and latencies in this text are written out by hand, not read from
// RenderRequest, TunerNote or OversamplingChoice, so they must change along with those.
juce::String ArgumentParser::getUsage()
{
    return "Usage: kestrun-render [options] INPUT OUTPUT\n"
           "       kestrun-render --tune [--reference HZ] INPUT\n"
           "\n"
           "Runs an audio file through the Kestrun amplifier, as fast as the machine allows, and\n"
           "writes the result as a 32-bit float WAV file with the input's rate, channels and length.\n"
           "INPUT may be WAV, AIFF, FLAC or Ogg Vorbis, mono or stereo.\n"
           "\n"
           "With --tune it renders nothing: it prints what the tuner reads in INPUT (both channels\n"
           "summed), one line per 100 ms: the time in seconds, then the note, its deviation in cents\n"
           "and the frequency in Hz, or '-' where there is no single clear note.\n"
           "\n"
           "Options:\n"
           "  --set ID=VALUE  set one parameter, in its own range (repeatable; see --list-params)\n"
           "  --state FILE    start from a state file saved by Kestrun; --set options apply after it\n"
           "  --preset NAME|FILE\n"
           "                  start from a factory or user preset, or a preset file; --set options\n"
           "                  apply after it (an existing file is taken before a preset's name)\n"
           "  --ir FILE       use a cabinet impulse response instead of the built-in cabinet\n"
           "  --capture FILE  play a Neural Amp Modeler capture (.nam) as the amp, in place of the\n"
           "                  drive section (drive and clean then do nothing); levelled by its\n"
           "                  loudness, resampled at other rates than its own (the output is then\n"
           "                  a little late: 37.5 samples at 44.1 kHz)\n"
           "  --capture-only  with --capture: the capture alone, without gate, cabinet, tone\n"
           "                  stack, master or levelling, to reamp through it or check it\n"
           "  --block N       samples per processing block, 1 to 8192 (default 512)\n"
           "  --oversampling linear|low-latency\n"
           "                  the drive section's filters: linear phase (the default, 59.5 samples\n"
           "                  late) or low latency (3.4 samples late), whatever the state file says\n"
           "  --tune          read the pitch of INPUT instead of rendering it\n"
           "  --reference HZ  with --tune: the pitch of A4, 415 to 466 (default 440)\n"
           "  --list-params   list the parameters with their ranges and defaults\n"
           "  --list-presets  list the presets: bank, name and description\n"
           "  --help          show this text\n"
           "  --version       show the version\n";
}

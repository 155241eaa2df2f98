/*
 * Turns the command line into a RenderRequest. The help, version, listing and tune actions answer
 * straight away on stdout, and any other request renders. Every failure becomes one error line on
 * stderr with exit status 1. For a render, the interrupt handler is armed with the temporary file
 * before run creates it, and the progress bar is cleared before the summary or the error is
 * printed.
 */
#include "ArgumentParser.h"
#include "InterruptCleanup.h"
#include "OfflineRenderer.h"
#include "ProgressMeter.h"
#include "TuneReport.h"
#include "engine/ParameterTable.h"
#include "engine/TunerNote.h"
#include "session/presets/PresetLibrary.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <vector>

namespace
{
    // Returns the exit status, so callers can write return fail (...).
    int fail (const juce::String& message)
    {
        std::cerr << "kestrun-render: error: " << message << std::endl;
        return 1;
    }

    juce::String formatNumber (float value)
    {
        // Two decimals, then trailing zeros and a bare point are cut off: 0.50 shows as 0.5, and
        // 10.00 shows as 10.
        return juce::String (value, 2).trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
    }

    juce::String describeParameters()
    {
        // Fixed columns 10, 15 and 18 wide; paddedRight only pads, so a longer ID or name pushes
        // the rest of its row along.
        juce::String table = juce::String ("ID").paddedRight (' ', 10) + juce::String ("Name").paddedRight (' ', 15)
                             + "Range             Default\n";

        for (const auto& row : ParameterTable::rows)
        {
            const auto isSwitch = row.kind == ParameterTable::Kind::onOff;
            const auto rangeText = formatNumber (row.minimum) + " to " + formatNumber (row.maximum) + (isSwitch ? " (off/on)" : "");

            table << juce::String (row.id).paddedRight (' ', 10)
                  << juce::String (row.name).paddedRight (' ', 15)
                  << rangeText.paddedRight (' ', 18)
                  << formatNumber (row.defaultValue) << "\n";
        }

        return table;
    }

    // Names come from files anyone can write: control characters, which could move the cursor
    // or recolour the terminal, are shown as \xNN escapes.
    juce::String printable (const juce::String& text)
    {
        juce::String shown;

        for (const auto c : text)
        {
            // C0 controls, DEL and the C1 range 0x80 to 0x9f are escaped, so ESC shows as \x1b;
            // other characters, printable Unicode included, pass through.
            if (c < 0x20 || (c >= 0x7f && c < 0xa0))
                shown << "\\x" << juce::String::toHexString ((int) c).paddedLeft ('0', 2);
            else
                shown << juce::String::charToString (c);
        }

        return shown;
    }

    // Line by line: one string that grows with every line costs time in the square of the list.
    void printPresets (std::ostream& out)
    {
        struct Line
        {
            juce::String bank, name, description;
        };

        std::vector<Line> lines;
        // Both start at 4, the width of the Bank and Name headings.
        int bankWidth = 4, nameWidth = 4;

        for (const auto& preset : PresetLibrary().list())
        {
            lines.push_back ({ printable (preset.bank), printable (preset.name), printable (preset.description) });
            bankWidth = juce::jmax (bankWidth, lines.back().bank.length());
            nameWidth = juce::jmax (nameWidth, lines.back().name.length());
        }

        // Two spaces separate each column from the next.
        out << juce::String ("Bank").paddedRight (' ', bankWidth + 2) << juce::String ("Name").paddedRight (' ', nameWidth + 2) << "Description\n";

        for (const auto& line : lines)
            out << line.bank.paddedRight (' ', bankWidth + 2) << line.name.paddedRight (' ', nameWidth + 2) << line.description << "\n";

        out.flush();
    }

    juce::String describe (const OfflineRenderer::Summary& summary)
    {
        // An empty input or a zero measured time gives the fallback text instead of 0x or an
        // infinite factor.
        const auto speed = summary.audioSeconds > 0.0 && summary.processingSeconds > 0.0 ? juce::String (summary.audioSeconds / summary.processingSeconds, 1) + "x real time"
                                                                                         : juce::String ("real-time factor not measurable");
        // A peak of 0.5 shows as -6.0; silence, whose logarithm would be minus infinity, shows as
        // -inf.
        const auto peak = summary.peak > 0.0f ? juce::String (20.0f * std::log10 (summary.peak), 1) : juce::String ("-inf");

        return "rendered " + juce::String (summary.audioSeconds, 2) + " s of audio in "
               + juce::String (summary.processingSeconds, 2) + " s (" + speed + "), output peak " + peak + " dBFS";
    }
}

int main (int argc, char* argv[])
{
    // The engine's parameter tree needs the framework's message machinery (no display).
    const juce::ScopedJuceInitialiser_GUI framework;

    juce::StringArray arguments;

    // Starts at 1 to skip the program name, as parse expects.
    for (int i = 1; i < argc; ++i)
    {
        // The framework's strings trust UTF-8 lead bytes; a broken sequence would be read past.
        if (! juce::CharPointer_UTF8::isValidString (argv[i], std::numeric_limits<int>::max()))
            return fail ("argument " + juce::String (i) + " is not valid UTF-8");

        arguments.add (juce::String::fromUTF8 (argv[i]));
    }

    RenderRequest request;

    // Relative paths resolve against the folder the command was started in.
    if (const auto result = ArgumentParser (juce::File::getCurrentWorkingDirectory()).parse (arguments, request); result.failed())
        return fail (result.getErrorMessage());

    switch (request.action)
    {
        case RenderRequest::Action::showHelp:
            std::cout << ArgumentParser::getUsage();
            return 0;

        case RenderRequest::Action::showVersion:
            std::cout << "kestrun-render " << KESTRUN_VERSION << std::endl;
            return 0;

        case RenderRequest::Action::listParameters:
            std::cout << describeParameters();
            return 0;

        case RenderRequest::Action::listPresets:
            printPresets (std::cout);
            return 0;

        case RenderRequest::Action::tune:
            // Without a given reference, the tuner's default pitch for A4 is used.
            if (const auto result = TuneReport::print (request.input, request.reference.value_or (TunerNote::defaultReference), std::cout); result.failed())
                return fail (result.getErrorMessage());
            return 0;

        case RenderRequest::Action::render:
            break;
    }

    // Built before the handler is armed, because the temporary file's name comes from the
    // renderer's output writer.
    OfflineRenderer renderer (request);

    // Armed before run creates the temporary file, so an interrupt at any point during rendering
    // removes it.
    if (! InterruptCleanup::removeOnInterrupt (renderer.getTemporaryFile()))
        return fail ("output path " + request.output.getFullPathName().quoted() + " is too long");

    ProgressMeter progress;
    const auto result = renderer.run ([&progress] (double fraction) { progress.update (fraction); });
    // Runs on failure too, so the error line starts on a cleared line.
    progress.finish();

    if (result.failed())
        return fail (result.getErrorMessage());

    std::cout << describe (renderer.getSummary()) << std::endl;
    return 0;
}

#include "engine/dsp/PitchDetector.h"

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <map>
#include <vector>

namespace
{
    constexpr double rate = 48000.0;
    const juce::File soundFont ("/usr/share/sounds/sf2/FluidR3_GM.sf2");

    struct Pluck
    {
        int program; // General MIDI, counted from 1
        int key;
        int bend; // 8192 is none; two semitones either way
        double start, length;

        double cents() const { return (bend - 8192) / 8192.0 * 200.0; }
        double frequency() const { return 440.0 * std::pow (2.0, (key - 69) / 12.0 + cents() / 1200.0); }
    };

    juce::File writeMidi (const juce::File& file, const std::vector<Pluck>& plucks)
    {
        // 960 ticks to a half-second beat.
        const auto ticks = [] (double seconds) { return (double) juce::roundToInt (seconds * 1920.0); };

        juce::MidiMessageSequence track;
        track.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 0.0);
        for (const auto& pluck : plucks)
        {
            track.addEvent (juce::MidiMessage::programChange (1, pluck.program - 1), ticks (pluck.start - 0.05));
            track.addEvent (juce::MidiMessage::pitchWheel (1, pluck.bend), ticks (pluck.start - 0.05));
            track.addEvent (juce::MidiMessage::noteOn (1, pluck.key, (juce::uint8) 100), ticks (pluck.start));
            track.addEvent (juce::MidiMessage::noteOff (1, pluck.key), ticks (pluck.start + pluck.length));
        }
        track.updateMatchedPairs();

        juce::MidiFile midi;
        midi.setTicksPerQuarterNote (960);
        midi.addTrack (track);
        file.deleteFile();
        juce::FileOutputStream out (file);
        midi.writeTo (out);
        return file;
    }

    // The plucks as the General MIDI sound font plays them, dry, summed to mono.
    std::vector<float> renderWithFluidSynth (const std::vector<Pluck>& plucks)
    {
        const juce::TemporaryFile midi (".mid"), wav (".wav");
        writeMidi (midi.getFile(), plucks);

        juce::ChildProcess fluidsynth;
        const juce::StringArray command { "fluidsynth", "-n", "-i", "-q", "-R", "0", "-C", "0", "-r", juce::String (rate), "-F", wav.getFile().getFullPathName(), soundFont.getFullPathName(), midi.getFile().getFullPathName() };
        if (! fluidsynth.start (command))
            return {};
        const auto output = fluidsynth.readAllProcessOutput();
        if (fluidsynth.getExitCode() != 0)
            return {};

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (wav.getFile()));
        if (reader == nullptr || reader->sampleRate != rate)
            return {};

        juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);

        std::vector<float> mono ((size_t) audio.getNumSamples(), 0.0f);
        for (int c = 0; c < audio.getNumChannels(); ++c)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                mono[(size_t) i] += audio.getSample (c, i);
        return mono;
    }

    double centsBetween (double measured, double expected)
    {
        return 1200.0 * std::log2 (measured / expected);
    }
}

// Guitar notes from E2 to E5 on nylon, steel, clean electric and overdriven guitar, rendered
// by fluidsynth, each played in tune and bent 25 cents down and up (whole cents, which the
// synthesizer plays exactly). From 150 ms after each pluck:
// - every reading names the note played (the samples themselves glide by up to some 13 cents
//   after the pluck, so a reading is held to the note, not to its nominal pitch);
// - a bent note reads the bend more than its unbent twin at the same moment, within 3 cents;
// - the note is held until it is let go: nylon and clean electric at nearly every step (all
//   and 952 of 960 when this was written), steel at 905 and the overdriven patch at 829. These
//   two carry notes that beat from the start or ring a fifth along (another string), where the
//   tuner rather says nothing; the shares below keep what it achieves from sliding back.
TEST (TunerGuitar, PluckedNotesAreReadWithinThreeCentsOfTheBendAndHeldWithoutAWrongNote)
{
    ASSERT_TRUE (soundFont.existsAsFile()) << "scripts/setup.sh installs fluid-soundfont-gm";

    PitchDetector detector;
    detector.prepare (rate);
    const auto hop = detector.getHopSize();
    // Plucks a whole number of hops apart, so that twins are read at the same moments.
    const auto spacing = 64.0 * hop / rate;
    constexpr double length = 1.0;
    const int bends[] { 8192, 8192 - 1024, 8192 + 1024 };

    std::vector<Pluck> plucks;
    for (const auto program : { 25, 26, 28, 30 })
        for (const auto key : { 40, 45, 50, 55, 59, 64, 69, 76 })
            for (const auto bend : bends)
                plucks.push_back ({ program, key, bend, 0.2 + spacing * (double) plucks.size(), length });

    const auto audio = renderWithFluidSynth (plucks);
    ASSERT_GT (audio.size(), (size_t) (plucks.back().start * rate)) << "fluidsynth did not render the plucks";

    // Every reading, by pluck and by hop since the pluck.
    std::vector<std::vector<PitchDetector::Reading>> heard (plucks.size());
    const auto hopsPerPluck = juce::roundToInt (spacing * rate) / hop;
    // heard[i][h] is what shows from (h + 1) hops after the pluck on: from firstHop on, what shows
    // 150 ms after it.
    const auto firstHop = (int) (0.15 * rate / hop) - 1, lastHeldHop = (int) (length * rate / hop) - 1;

    for (size_t index = 0; index < plucks.size(); ++index)
    {
        const auto start = (size_t) juce::roundToInt (plucks[index].start * rate);
        for (int h = 0; h < hopsPerPluck && start + (size_t) ((h + 1) * hop) <= audio.size(); ++h)
        {
            if (index == 0 && h == 0)
                detector.push (audio.data(), (int) start);
            detector.push (audio.data() + start + (size_t) (h * hop), hop);
            heard[index].push_back (detector.getReading());
        }
    }

    std::map<int, std::pair<int, int>> heldByProgram;

    for (size_t index = 0; index < plucks.size(); ++index)
    {
        const auto& pluck = plucks[index];
        const auto& twin = heard[index - index % 3];
        SCOPED_TRACE (testing::Message() << "program " << pluck.program << ", key " << pluck.key << ", bent " << pluck.cents() << " cents");

        for (int h = firstHop; h < (int) heard[index].size(); ++h)
        {
            const auto& reading = heard[index][(size_t) h];
            if (! reading.hasPitch())
                continue;

            EXPECT_LT (std::abs (centsBetween (reading.frequency, pluck.frequency())), 30.0) << "at " << (h + 1) * hop / rate << " s";

            if (h <= lastHeldHop && twin[(size_t) h].hasPitch())
            {
                EXPECT_NEAR (centsBetween (reading.frequency, twin[(size_t) h].frequency), pluck.cents(), 3.0) << "at " << (h + 1) * hop / rate << " s";
            }
        }

        for (int h = firstHop; h <= lastHeldHop; ++h)
        {
            heldByProgram[pluck.program].first += heard[index][(size_t) h].hasPitch() ? 1 : 0;
            heldByProgram[pluck.program].second += 1;
        }
    }

    const std::map<int, double> sharesHeld { { 25, 0.98 }, { 26, 0.9 }, { 28, 0.97 }, { 30, 0.84 } };
    for (const auto& [program, counts] : heldByProgram)
        EXPECT_GE ((double) counts.first / counts.second, sharesHeld.at (program)) << "program " << program << ": " << counts.first << " of " << counts.second;
}

#include "engine/TunerNote.h"
#include "engine/dsp/PitchDetector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
    double noteFrequency (int midiNote, double cents)
    {
        return 440.0 * std::pow (2.0, (midiNote - 69) / 12.0 + cents / 1200.0);
    }

    double centsBetween (double measured, double expected)
    {
        return 1200.0 * std::log2 (measured / expected);
    }

    // Partials as (harmonic, amplitude), each with its own phase.
    using Partials = std::vector<std::pair<int, double>>;

    std::vector<float> tone (double frequency, double rate, double seconds, const Partials& partials, double level = 0.3)
    {
        std::vector<float> samples ((size_t) (rate * seconds));
        for (size_t i = 0; i < samples.size(); ++i)
        {
            double value = 0.0;
            for (const auto& [harmonic, amplitude] : partials)
                value += amplitude * std::sin (juce::MathConstants<double>::twoPi * frequency * harmonic * (double) i / rate + harmonic);
            samples[i] = (float) (level * value);
        }
        return samples;
    }

    PitchDetector::Reading readingAfter (PitchDetector& detector, const std::vector<float>& samples)
    {
        detector.reset();
        detector.push (samples.data(), (int) samples.size());
        return detector.getReading();
    }

    // The reading after every hop, from a fresh start.
    std::vector<PitchDetector::Reading> readingsThrough (PitchDetector& detector, const std::vector<float>& samples)
    {
        detector.reset();
        std::vector<PitchDetector::Reading> readings;
        const auto hop = detector.getHopSize();
        for (size_t start = 0; start + (size_t) hop <= samples.size(); start += (size_t) hop)
        {
            detector.push (samples.data() + start, hop);
            readings.push_back (detector.getReading());
        }
        return readings;
    }

    std::vector<float> mix (std::vector<float> a, const std::vector<float>& b)
    {
        for (size_t i = 0; i < a.size(); ++i)
            a[i] += b[i];
        return a;
    }

    const Partials sineOnly { { 1, 1.0 } };
    const Partials bright { { 1, 1.0 }, { 2, 0.7 }, { 3, 0.5 }, { 4, 0.3 }, { 5, 0.25 }, { 7, 0.1 } };
}

// Steady tones from A0 every three semitones up to 1400 Hz, in tune and 5 and 20 cents either
// way, as pure sines and with overtones, at three rates: each is read within a cent of its
// frequency.
TEST (PitchDetector, SteadyTonesAcrossTheRangeAreReadWithinOneCent)
{
    std::vector<double> pitches;
    for (int note = 21; note <= 88; note += 3)
        pitches.push_back (noteFrequency (note, 0.0));
    pitches.push_back (1400.0);

    for (const auto rate : { 44100.0, 48000.0, 96000.0 })
    {
        PitchDetector detector;
        detector.prepare (rate);

        for (const auto pitch : pitches)
            for (const auto cents : { -20.0, -5.0, 0.0, 5.0, 20.0 })
                for (const auto* partials : { &sineOnly, &bright })
                {
                    const auto frequency = pitch * std::pow (2.0, cents / 1200.0);
                    const auto reading = readingAfter (detector, tone (frequency, rate, 0.12, *partials));

                    SCOPED_TRACE (testing::Message() << rate << " Hz rate, " << pitch << " Hz " << cents << " cents, " << partials->size() << " partials");
                    EXPECT_TRUE (reading.hasPitch());
                    EXPECT_NEAR (centsBetween (reading.frequency, frequency), 0.0, 1.0);
                }
    }
}

// Noise, silence, a tone above the range and two notes at once give no reading at any moment:
// white noise loud and soft, a whisper below the silence floor, and pairs of bright tones a
// semitone, a major third, a fourth, a tritone and a fifth apart on the low strings, in equal
// temperament; a fourth and a fifth repeat together nearly perfectly. Below them, the power
// chords of drop tunings, whose shared period lies an octave below the lower note.
TEST (PitchDetector, NoiseSilenceAndTwoNoteChordsGiveNoReading)
{
    constexpr double rate = 48000.0;
    PitchDetector detector;
    detector.prepare (rate);

    juce::Random random (16);
    const auto noise = [&random] (float level) {
        std::vector<float> samples ((size_t) rate);
        for (auto& sample : samples)
            sample = level * (2.0f * random.nextFloat() - 1.0f);
        return samples;
    };

    std::vector<std::pair<juce::String, std::vector<float>>> cases {
        { "loud noise", noise (0.5f) },
        { "soft noise", noise (0.01f) },
        { "silence", std::vector<float> ((size_t) rate, 0.0f) },
        { "whisper", tone (200.0, rate, 1.0, bright, 1.0e-4) },
        { "above the range", tone (2000.0, rate, 1.0, sineOnly) },
    };

    for (const auto root : { 40, 45, 50, 55 })
        for (const auto interval : { 1, 2, 3, 4, 5, 6, 7, 9 })
            for (const auto upperLevel : { 0.3, 0.15 })
                cases.push_back ({ "notes " + juce::String (root) + " and " + juce::String (root + interval) + " at " + juce::String (upperLevel),
                                   mix (tone (noteFrequency (root, 0.0), rate, 1.0, bright), tone (noteFrequency (root + interval, 0.0), rate, 1.0, bright, upperLevel)) });
    for (const auto root : { 36, 38 })
        for (const auto upperLevel : { 0.3, 0.15 })
            cases.push_back ({ "power chord on " + juce::String (root) + " at " + juce::String (upperLevel),
                               mix (tone (noteFrequency (root, 0.0), rate, 1.0, bright), tone (noteFrequency (root + 7, 0.0), rate, 1.0, bright, upperLevel)) });

    for (const auto& [name, samples] : cases)
    {
        SCOPED_TRACE (name);
        const auto readings = readingsThrough (detector, samples);
        ASSERT_GT (readings.size(), 20u);

        for (size_t i = 0; i < readings.size(); ++i)
            EXPECT_FALSE (readings[i].hasPitch()) << "after hop " << i << ": " << readings[i].frequency << " Hz";
    }

    // A note read first, and a second struck over it half a second later (on the low strings, and
    // an F sharp over a bass's low E): once the frame holds both, nothing is read.
    const auto hopSeconds = detector.getHopSize() / rate;
    struct StruckOver
    {
        int root, interval;
        double upperLevel;
    };
    std::vector<StruckOver> struckOver { { 28, 2, 0.15 } };
    for (const auto root : { 40, 45, 50, 55 })
        for (const auto interval : { 1, 2, 3, 4, 5, 7 })
            for (const auto upperLevel : { 0.3, 0.15 })
                struckOver.push_back ({ root, interval, upperLevel });

    for (const auto [root, interval, upperLevel] : struckOver)
    {
        SCOPED_TRACE (testing::Message() << "note " << root << ", then " << root + interval << " at " << upperLevel);
        auto upper = tone (noteFrequency (root + interval, 0.0), rate, 1.0, bright, upperLevel);
        std::fill (upper.begin(), upper.begin() + (ptrdiff_t) (rate / 2), 0.0f);
        const auto readings = readingsThrough (detector, mix (tone (noteFrequency (root, 0.0), rate, 1.0, bright), upper));

        EXPECT_TRUE (readings[(size_t) (0.45 / hopSeconds)].hasPitch()) << "the note alone is read";
        for (auto i = (size_t) std::ceil ((0.5 + 0.1) / hopSeconds); i < readings.size(); ++i)
            EXPECT_FALSE (readings[i].hasPitch()) << "after hop " << i << ": " << readings[i].frequency << " Hz";
    }
}

// Known notes, by their equal-tempered frequencies, at references across the allowed range.
TEST (TunerNote, NamesTheNearestNoteAndItsCents)
{
    struct Case
    {
        float frequency, reference;
        const char* name;
        int octave;
        float cents;
    };

    const Case cases[] {
        { 440.0f, 440.0f, "A", 4, 0.0f },
        { 27.5f, 440.0f, "A", 0, 0.0f },
        { 82.40689f, 440.0f, "E", 2, 0.0f },
        { 261.6256f, 440.0f, "C", 4, 0.0f },
        { 1318.510f, 440.0f, "E", 6, 0.0f },
        { 254.0f, 440.0f, "B", 3, 48.79f }, // 1200 log2 (254 / 246.9417)
        { 255.0f, 440.0f, "C", 4, -44.41f }, // 1200 log2 (255 / 261.6256)
        { 84.8f, 440.0f, "E", 2, 49.56f },
        { 415.0f, 415.0f, "A", 4, 0.0f },
        { 440.0f, 415.0f, "A#", 4, 1.27f }, // 1200 log2 (440 / 415) - 100
        { 466.0f, 466.0f, "A", 4, 0.0f },
        { 440.0f, 466.0f, "G#", 4, 0.61f }, // 1200 log2 (440 / 466) + 100
        { 442.0f, 500.0f, "G#", 4, 8.46f }, // taken as 466: 1200 log2 (442 / 466) + 100
        { 440.0f, 300.0f, "A#", 4, 1.27f }, // taken as 415
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.frequency << " Hz against " << c.reference);
        const auto note = TunerNote::fromFrequency (c.frequency, c.reference);
        ASSERT_TRUE (note.isValid());
        EXPECT_STREQ (note.name, c.name);
        EXPECT_EQ (note.octave, c.octave);
        EXPECT_NEAR (note.cents, c.cents, 0.02f);
        EXPECT_EQ (note.frequency, c.frequency);
    }

    for (const auto nothing : { 0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN() })
        EXPECT_FALSE (TunerNote::fromFrequency (nothing, 440.0f).isValid());
}

// Loads the built VST3 and LV2 bundles the way a DAW does and checks what a host gets from them
// against the engine's own output, rendered by kestrun-render from the same library.

#include "engine/ParameterTable.h"
#include "host/PluginHosting.h"
#include "session/presets/FactoryPresets.h"
#include "tests/TestFixtures.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <stdexcept>
#include <thread>

#include <sys/stat.h>

namespace
{
    using Format = PluginHosting::Format;

    const ParameterTable::Row& infoFor (const juce::String& id)
    {
        for (const auto& info : ParameterTable::rows)
            if (id == info.id)
                return info;

        throw std::invalid_argument (id.toStdString());
    }

    struct Setting
    {
        const char* id;
        float value;
    };

    // The VST3 wrapper's parameter ID: the hash of the parameter's ID, kept positive.
    juce::String vst3ParameterId (const char* id)
    {
        return juce::String ((juce::int32) ((juce::uint32) juce::String (id).hashCode() & 0x7fffffffu));
    }

    juce::HostedAudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const char* id)
    {
        for (auto* parameter : plugin.getParameters())
            if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
                if (hosted->getParameterID() == vst3ParameterId (id) || hosted->getParameterID().endsWith (juce::String (":") + id))
                    return hosted;

        return nullptr;
    }

    // The normalised value as the engine's own parameter computes it, so both sides land on the
    // same point of the 0.01 grid.
    void apply (juce::AudioPluginInstance& plugin, std::initializer_list<Setting> settings)
    {
        for (const auto& setting : settings)
        {
            const auto& info = infoFor (setting.id);
            auto* parameter = findParameter (plugin, setting.id);
            ASSERT_NE (parameter, nullptr) << setting.id;
            parameter->setValue ((setting.value - info.minimum) / (info.maximum - info.minimum));
        }
    }

    juce::StringArray renderOptions (std::initializer_list<Setting> settings)
    {
        juce::StringArray options;
        for (const auto& setting : settings)
            options.addArray ({ "--set", juce::String (setting.id) + "=" + juce::String (setting.value) });
        return options;
    }

    juce::AudioBuffer<float> guitarTake (double sampleRate, double seconds, int numChannels)
    {
        juce::Random random (8);
        return AmpTest::guitarTake (sampleRate, (int) (sampleRate * seconds), numChannels, random);
    }

    /** Feeds the input through the plug-in in blocks of the given size, as a host's callback does. */
    juce::AudioBuffer<float> process (juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& input, int blockSize)
    {
        const auto numIn = plugin.getTotalNumInputChannels();
        const auto numOut = plugin.getTotalNumOutputChannels();
        juce::AudioBuffer<float> output (numOut, input.getNumSamples());
        juce::AudioBuffer<float> block (juce::jmax (numIn, numOut), blockSize);
        juce::MidiBuffer midi;

        for (int start = 0; start < input.getNumSamples(); start += blockSize)
        {
            const auto n = juce::jmin (blockSize, input.getNumSamples() - start);
            block.setSize (block.getNumChannels(), n, false, false, true);
            block.clear();

            for (int c = 0; c < numIn; ++c)
                block.copyFrom (c, 0, input, juce::jmin (c, input.getNumChannels() - 1), start, n);

            plugin.processBlock (block, midi);
            midi.clear();

            for (int c = 0; c < numOut; ++c)
                output.copyFrom (c, start, block, c, 0, n);
        }

        return output;
    }

    /** A new instance as a host makes it, not yet prepared; nullptr with a test failure if the
        bundle cannot be loaded.
    */
    std::unique_ptr<juce::AudioPluginInstance> loadPlugin (Format format, double sampleRate, int blockSize)
    {
        juce::String error;
        auto plugin = PluginHosting::get().load (format, sampleRate, blockSize, error);
        EXPECT_NE (plugin, nullptr) << error;
        return plugin;
    }

    // A VST3 plug-in tells its host about a new latency through the message loop, as hosts
    // expect; the loop runs briefly, as a host's would.
    void prepare (juce::AudioPluginInstance& plugin, double sampleRate, int blockSize)
    {
        plugin.prepareToPlay (sampleRate, blockSize);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    }

    std::unique_ptr<juce::AudioPluginInstance> prepared (Format format, double sampleRate, int blockSize)
    {
        auto plugin = loadPlugin (format, sampleRate, blockSize);
        if (plugin != nullptr)
            prepare (*plugin, sampleRate, blockSize);
        return plugin;
    }

    // The framework's LV2 host numbers the presets its own way, and not the same in every instance.
    int programNamed (juce::AudioPluginInstance& plugin, const juce::String& name)
    {
        for (int index = 0; index < plugin.getNumPrograms(); ++index)
            if (plugin.getProgramName (index) == name)
                return index;

        ADD_FAILURE() << "no program named " << name;
        return -1;
    }

    struct TemporaryFolder
    {
        TemporaryFolder() { folder.createDirectory(); }
        ~TemporaryFolder() { folder.deleteRecursively(); }

        juce::File folder = juce::File::createTempFile ("kestrun-host");
    };

    juce::AudioBuffer<float> readWav (const juce::File& file)
    {
        std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat().createReaderFor (file.createInputStream().release(), true));
        if (reader == nullptr)
            return {};

        juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
        return audio;
    }

    /** The engine's own output for the input, by kestrun-render with the given options. */
    juce::AudioBuffer<float> render (const juce::AudioBuffer<float>& input, double sampleRate, int blockSize, juce::StringArray options)
    {
        TemporaryFolder temporary;
        const auto in = temporary.folder.getChildFile ("in.wav");
        const auto out = temporary.folder.getChildFile ("out.wav");
        AmpTest::writeWav (in, input, sampleRate, 32);

        juce::StringArray command { KESTRUN_RENDER_PATH, "--block", juce::String (blockSize) };
        command.addArray (options);
        command.addArray ({ in.getFullPathName(), out.getFullPathName() });

        juce::ChildProcess tool;
        if (! tool.start (command) || ! tool.waitForProcessToFinish (120000) || tool.getExitCode() != 0)
        {
            ADD_FAILURE() << "kestrun-render failed: " << tool.readAllProcessOutput();
            return {};
        }

        return readWav (out);
    }

    /** Samples of channel `channel` of a that differ from channel `otherChannel` of b in any bit. */
    int differences (const juce::AudioBuffer<float>& a, int channel, const juce::AudioBuffer<float>& b, int otherChannel)
    {
        if (a.getNumSamples() != b.getNumSamples() || channel >= a.getNumChannels() || otherChannel >= b.getNumChannels())
            return -1;

        int count = 0;
        for (int i = 0; i < a.getNumSamples(); ++i)
            count += std::memcmp (a.getReadPointer (channel) + i, b.getReadPointer (otherChannel) + i, sizeof (float)) != 0 ? 1 : 0;
        return count;
    }

    int differences (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        if (a.getNumChannels() != b.getNumChannels())
            return -1;

        int count = 0;
        for (int c = 0; c < a.getNumChannels(); ++c)
        {
            const auto channelCount = differences (a, c, b, c);
            if (channelCount < 0)
                return -1;
            count += channelCount;
        }
        return count;
    }

    float rmsDecibels (const juce::AudioBuffer<float>& audio, int start)
    {
        double sum = 0.0;
        for (int c = 0; c < audio.getNumChannels(); ++c)
            for (int i = start; i < audio.getNumSamples(); ++i)
                sum += (double) audio.getSample (c, i) * audio.getSample (c, i);

        return juce::Decibels::gainToDecibels ((float) std::sqrt (sum / ((audio.getNumSamples() - start) * audio.getNumChannels())));
    }

    // The level of the sample-to-sample steps against the level of the signal.
    float brightness (const juce::AudioBuffer<float>& audio, int start)
    {
        juce::AudioBuffer<float> steps (audio.getNumChannels(), audio.getNumSamples() - start - 1);
        for (int c = 0; c < audio.getNumChannels(); ++c)
            for (int i = 0; i < steps.getNumSamples(); ++i)
                steps.setSample (c, i, audio.getSample (c, start + i + 1) - audio.getSample (c, start + i));

        return juce::Decibels::decibelsToGain (rmsDecibels (steps, 0) - rmsDecibels (audio, start));
    }

    juce::MemoryBlock engineState (Format format, const juce::MemoryBlock& hostState)
    {
        return PluginHosting::engineState (format, hostState);
    }

    /** A parameter's value, normalised, as far as a host can know it: a VST3 host hears of every
        change, while an LV2 host's control ports are its own, so what MIDI and programs change
        reaches it in the state the plug-in saves.
    */
    float knownValue (Format format, juce::AudioPluginInstance& plugin, const char* id)
    {
        auto* parameter = findParameter (plugin, id);

        if (format == Format::vst3 || parameter == nullptr)
            return parameter != nullptr ? parameter->getValue() : -1.0f;

        juce::MemoryBlock session;
        plugin.getStateInformation (session);
        const auto saved = engineState (format, session);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
        const auto* child = xml != nullptr ? xml->getChildByAttribute ("id", id) : nullptr;
        const auto& info = infoFor (id);
        return child != nullptr ? ((float) child->getDoubleAttribute ("value") - info.minimum) / (info.maximum - info.minimum) : -1.0f;
    }

    /** Hands the plug-in an engine state as its host would from a saved session. */
    void restoreEngineState (Format format, juce::AudioPluginInstance& plugin, const juce::MemoryBlock& block)
    {
        const auto hostState = PluginHosting::hostState (format, plugin, block);
        ASSERT_FALSE (hostState.isEmpty());
        plugin.setStateInformation (hostState.getData(), (int) hostState.getSize());
    }

    /** A saved state as the standalone application writes it, with an extra root attribute. */
    juce::MemoryBlock standaloneState (std::initializer_list<Setting> settings, const juce::String& impulseResponse = {})
    {
        juce::XmlElement root ("Parameters");
        for (const auto& setting : settings)
        {
            auto* child = root.createNewChildElement ("PARAM");
            child->setAttribute ("id", setting.id);
            child->setAttribute ("value", setting.value);
        }

        if (impulseResponse.isNotEmpty())
            root.setAttribute ("impulseResponse", impulseResponse);

        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (root, block);
        return block;
    }

    juce::File writeImpulseResponse (const juce::File& file, double sampleRate, int length)
    {
        juce::AudioBuffer<float> ir (2, length);
        juce::Random random (21);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < length; ++i)
                ir.setSample (c, i, (random.nextFloat() - 0.5f) * std::exp (-6.0f * (float) i / (float) length));

        AmpTest::writeWav (file, ir, sampleRate, 32);
        return file;
    }

    /** Strongly red pixels on screen within the area: the panel's lit pilot lamp and its glow,
        painted by the plug-in into its own X window inside the host's.
    */
    int litPilotLampPixels (juce::Rectangle<int> area)
    {
        TemporaryFolder temporary;
        const auto shot = temporary.folder.getChildFile ("screen.png");
        int count = 0;

        for (int attempt = 0; attempt < 20 && count < 30; ++attempt)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (250);
            juce::ChildProcess import;
            if (! import.start (juce::StringArray { "import", "-window", "root", shot.getFullPathName() }) || ! import.waitForProcessToFinish (10000))
                return 0;

            const auto image = juce::ImageFileFormat::loadFrom (shot);
            count = 0;
            for (int y = juce::jmax (0, area.getY()); y < juce::jmin (image.getHeight(), area.getBottom()); ++y)
                for (int x = juce::jmax (0, area.getX()); x < juce::jmin (image.getWidth(), area.getRight()); ++x)
                {
                    const auto pixel = image.getPixelAt (x, y);
                    count += pixel.getFloatRed() > 0.7f && pixel.getFloatGreen() < 0.3f && pixel.getFloatBlue() < 0.3f ? 1 : 0;
                }
        }

        return count;
    }

    class PluginHost : public testing::TestWithParam<Format>
    {
    };

    std::string formatName (const testing::TestParamInfo<Format>& info)
    {
        return info.param == Format::vst3 ? "VST3" : "LV2";
    }
}

TEST_P (PluginHost, ShowsTheAmplifierWithItsParameters)
{
    const auto plugin = prepared (GetParam(), 48000.0, 512);
    ASSERT_NE (plugin, nullptr);

    EXPECT_EQ (plugin->getPluginDescription().name, "Kestrun");
    EXPECT_EQ (plugin->getTotalNumInputChannels(), 2);
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 2);

    int found = 0;
    for (const auto& info : ParameterTable::rows)
    {
        SCOPED_TRACE (info.id);
        auto* parameter = findParameter (*plugin, info.id);
        ASSERT_NE (parameter, nullptr);
        ++found;

        EXPECT_EQ (parameter->getName (100), info.name);
        EXPECT_TRUE (parameter->isAutomatable());

        const auto isSwitch = info.kind == ParameterTable::Kind::onOff;
        const auto plainDefault = info.minimum + parameter->getDefaultValue() * (info.maximum - info.minimum);
        EXPECT_NEAR (plainDefault, info.defaultValue, 1.0e-4f);

        if (isSwitch)
        {
            EXPECT_TRUE (parameter->isBoolean() || parameter->getNumSteps() == 2);
            continue;
        }

        // The ends of the range, as the host shows them.
        EXPECT_NEAR (parameter->getText (0.0f, 20).getFloatValue(), info.minimum, 1.0e-3f);
        EXPECT_NEAR (parameter->getText (1.0f, 20).getFloatValue(), info.maximum, 1.0e-3f);

        // The 0.01 grid: a VST3 host asks the plug-in for the text, which shows the snapped value.
        // LV2 hosts make the text themselves from the range.
        if (GetParam() == Format::vst3)
        {
            const auto between = info.minimum + 0.537f * (info.maximum - info.minimum);
            const auto snapped = info.minimum + 0.01f * std::round ((between - info.minimum) / 0.01f);
            EXPECT_NEAR (parameter->getText (0.537f, 20).getFloatValue(), snapped, 1.0e-4f);
        }
    }

    EXPECT_EQ (found, (int) ParameterTable::rows.size());
}

TEST_P (PluginHost, RendersTheEngineOutputBitForBit)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;
    const auto take = guitarTake (rate, 3.0, 2);

    struct Case
    {
        const char* what;
        std::initializer_list<Setting> settings;
        bool passesTheInput;
    };

    const Case cases[] = {
        { "defaults", {}, false },
        { "crunch", { { "drive", 6.5f }, { "bass", 7.25f }, { "master", -12.5f }, { "gate", -30.0f }, { "input", 3.0f } }, false },
        { "clean", { { "clean", 1.0f }, { "treble", 2.0f }, { "presence", 9.0f }, { "mid", 0.5f } }, false },
        { "power off", { { "power", 0.0f } }, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto plugin = prepared (GetParam(), rate, blockSize);
        ASSERT_NE (plugin, nullptr);
        apply (*plugin, c.settings);

        const auto expected = render (take, rate, blockSize, renderOptions (c.settings));
        auto output = process (*plugin, take, blockSize);

        // Power off passes the input lined up with the reported latency.
        if (c.passesTheInput)
        {
            const auto latency = plugin->getLatencySamples();
            ASSERT_GT (latency, 0);
            juce::AudioBuffer<float> delayed (2, take.getNumSamples());
            delayed.clear();
            for (int ch = 0; ch < 2; ++ch)
                delayed.copyFrom (ch, latency, take, ch, 0, take.getNumSamples() - latency);
            EXPECT_EQ (differences (output, delayed), 0);
            continue;
        }

        EXPECT_EQ (differences (output, expected), 0);
        EXPECT_GT (output.getMagnitude (0, output.getNumSamples()), 0.01f);
    }
}

namespace
{
    /** Plays the same take through two prepared instances, 256 samples a block, for 41 blocks;
        before the last, `change` acts on the second and answers the MIDI for its last block.
        Answers how many dB the second's last block lies below the first's.
    */
    float dropInLastBlock (juce::AudioPluginInstance& steady, juce::AudioPluginInstance& changed, const std::function<juce::MidiBuffer()>& change)
    {
        constexpr int blockSize = 256, changedBlock = 40;
        const auto take = guitarTake (48000.0, 1.0, 2);
        juce::AudioBuffer<float> a (2, blockSize), b (2, blockSize);
        juce::MidiBuffer none;

        for (int index = 0; index <= changedBlock; ++index)
        {
            auto midi = index == changedBlock ? change() : juce::MidiBuffer();

            for (int c = 0; c < 2; ++c)
            {
                a.copyFrom (c, 0, take, c, index * blockSize, blockSize);
                b.copyFrom (c, 0, take, c, index * blockSize, blockSize);
            }

            steady.processBlock (a, none);
            changed.processBlock (b, midi);
        }

        return juce::Decibels::gainToDecibels (b.getMagnitude (0, 0, blockSize)) - juce::Decibels::gainToDecibels (a.getMagnitude (0, 0, blockSize));
    }
}

TEST_P (PluginHost, AutomationReachesTheSoundAtTheNextBlock)
{
    auto steady = prepared (GetParam(), 48000.0, 256);
    auto automated = prepared (GetParam(), 48000.0, 256);
    ASSERT_NE (steady, nullptr);
    ASSERT_NE (automated, nullptr);

    // The master volume is pulled from -4.8 to -48 before the last block; the master stage
    // maps the 43.2 steps of the knob onto 23.76 dB.
    const auto drop = dropInLastBlock (*steady, *automated, [&] {
        apply (*automated, { { "master", -48.0f } });
        return juce::MidiBuffer();
    });
    EXPECT_NEAR (drop, -23.76f, 0.05f);
}

TEST_P (PluginHost, AControllerBoundInTheSessionTurnsItsKnobFromItsBlockAndTheHostFollows)
{
    auto steady = prepared (GetParam(), 48000.0, 256);
    auto played = prepared (GetParam(), 48000.0, 256);
    ASSERT_NE (steady, nullptr);
    ASSERT_NE (played, nullptr);
    EXPECT_TRUE (played->acceptsMidi());

    // A session whose master volume listens to controller 7.
    const auto plain = standaloneState ({});
    auto xml = juce::AudioProcessor::getXmlFromBinary (plain.getData(), (int) plain.getSize());
    ASSERT_NE (xml, nullptr);
    auto* control = xml->createNewChildElement ("MIDI")->createNewChildElement ("CONTROL");
    control->setAttribute ("cc", 7);
    control->setAttribute ("parameter", "master");
    juce::MemoryBlock session;
    juce::AudioProcessor::copyXmlToBinary (*xml, session);
    restoreEngineState (GetParam(), *played, session);
    restoreEngineState (GetParam(), *steady, plain);

    // Controller 7 at 0 pulls the master volume from -4.8 to -48 in the block it arrives in.
    const auto drop = dropInLastBlock (*steady, *played, [] {
        juce::MidiBuffer pulled;
        pulled.addEvent (juce::MidiMessage::controllerEvent (1, 7, 0), 0);
        return pulled;
    });
    EXPECT_NEAR (drop, -23.76f, 0.05f);

    // The plug-in's message thread hands the value on, and the host sees it (an LV2 host in the
    // plug-in's saved state).
    juce::AudioBuffer<float> silence (2, 256);
    juce::MidiBuffer none;
    for (int i = 0; i < 40 && knownValue (GetParam(), *played, "master") > 0.001f; ++i)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        silence.clear();
        played->processBlock (silence, none);
    }
    EXPECT_NEAR (knownValue (GetParam(), *played, "master"), 0.0f, 1.0e-4f);
}

TEST_P (PluginHost, OffersThePresetsAsProgramsAndTellsTheHostTheirValues)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;
    const auto take = guitarTake (rate, 1.0, 2);

    // A user preset where the plug-in looks for them when it starts.
    TemporaryFolder data;
    const auto userPreset = standaloneState ({ { "treble", 1.25f }, { "drive", 3.0f } });
    const auto presetFile = data.folder.getChildFile ("Kestrun/Presets/Late Night.kestrunpreset");
    ASSERT_TRUE (presetFile.getParentDirectory().createDirectory());
    ASSERT_TRUE (presetFile.replaceWithData (userPreset.getData(), userPreset.getSize()));
    setenv ("XDG_DATA_HOME", data.folder.getFullPathName().toRawUTF8(), 1);
    const auto plugin = prepared (GetParam(), rate, blockSize);
    auto fresh = prepared (GetParam(), rate, blockSize);
    unsetenv ("XDG_DATA_HOME");
    ASSERT_NE (plugin, nullptr);
    ASSERT_NE (fresh, nullptr);

    // The factory presets in order, then the user's; the LV2 bundle, made at build time, lists
    // the factory presets alone, and the LV2 host numbers them its own way.
    juce::StringArray offered, expected;
    for (int index = 0; index < plugin->getNumPrograms(); ++index)
        offered.add (plugin->getProgramName (index));
    for (const auto& preset : FactoryPresets::presets)
        expected.add (preset.name);

    if (GetParam() == Format::vst3)
    {
        expected.add ("Late Night");
    }
    else
    {
        offered.sort (false);
        expected.sort (false);
    }

    EXPECT_EQ (offered.joinIntoString ("|"), expected.joinIntoString ("|"));

    struct HostSide : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { changed.insert (index); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        std::set<int> changed;
    } host;
    plugin->addListener (&host);

    // Blocks run, so that an LV2 plug-in can send its new values through its output port.
    const auto choose = [&] (int program) {
        host.changed.clear();
        plugin->setCurrentProgram (program);
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        for (int i = 0; i < 4; ++i)
        {
            block.clear();
            plugin->processBlock (block, midi);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        }
    };

    // Scooped, with values no one would take for defaults; each as the host sees it, normalised.
    choose (programNamed (*plugin, "Scooped"));
    const std::pair<const char*, float> told[] = { { "bass", 0.8f }, { "mid", 0.15f }, { "treble", 0.85f }, { "gate", 0.55f }, { "drive", 0.75f } };
    for (const auto& [id, value] : told)
    {
        SCOPED_TRACE (id);
        auto* parameter = findParameter (*plugin, id);
        ASSERT_NE (parameter, nullptr);
        EXPECT_NEAR (parameter->getValue(), value, 1.0e-4f);
        EXPECT_EQ (host.changed.count (parameter->getParameterIndex()), 1u);
    }

    if (GetParam() == Format::vst3)
    {
        choose (programNamed (*plugin, "Late Night"));
        EXPECT_NEAR (findParameter (*plugin, "treble")->getValue(), 0.125f, 1.0e-4f);
        EXPECT_NEAR (findParameter (*plugin, "drive")->getValue(), 0.3f, 1.0e-4f);
    }

    plugin->removeListener (&host);

    // And the sound is the preset's, bit for bit.
    fresh->setCurrentProgram (programNamed (*fresh, "Scooped"));
    EXPECT_EQ (differences (process (*fresh, take, blockSize), render (take, rate, blockSize, { "--preset", "Scooped" })), 0);
}

TEST_P (PluginHost, AProgramChangeLoadsThePresetOfItsNumber)
{
    auto plugin = prepared (GetParam(), 48000.0, 256);
    ASSERT_NE (plugin, nullptr);

    // Program Change 7 selects the eighth program: the eighth factory preset.
    const auto& preset = FactoryPresets::presets[7];
    juce::AudioBuffer<float> block (2, 256);
    juce::MidiBuffer change, none;
    change.addEvent (juce::MidiMessage::programChange (1, 7), 0);
    block.clear();
    plugin->processBlock (block, change);

    // Each value as the host knows it, normalised.
    const auto hostValue = [&] (size_t row) { return knownValue (GetParam(), *plugin, ParameterTable::rows[row].id); };
    const auto expected = [&] (size_t row) {
        const auto& info = ParameterTable::rows[row];
        return (preset.values[row] - info.minimum) / (info.maximum - info.minimum);
    };
    const auto drive = (size_t) ParameterTable::indexOf ("drive");
    for (int i = 0; i < 40 && std::abs (hostValue (drive) - expected (drive)) > 1.0e-4f; ++i)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        block.clear();
        plugin->processBlock (block, none);
    }

    for (size_t row = 0; row < ParameterTable::rows.size(); ++row)
        EXPECT_NEAR (hostValue (row), expected (row), 1.0e-4f) << ParameterTable::rows[row].id << " of " << preset.name;
}

TEST_P (PluginHost, AMonoTrackGetsTheAmplifierOnBothSides)
{
    constexpr double rate = 44100.0;
    constexpr int blockSize = 128;
    const auto take = guitarTake (rate, 2.0, 1);
    auto plugin = loadPlugin (GetParam(), rate, blockSize);
    ASSERT_NE (plugin, nullptr);

    // VST3 hosts can give a mono input bus; LV2 ports are fixed, so hosts feed a mono track into
    // both inputs.
    if (GetParam() == Format::vst3)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::mono());
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
        ASSERT_TRUE (plugin->setBusesLayout (layout));
        ASSERT_EQ (plugin->getTotalNumInputChannels(), 1);
    }

    prepare (*plugin, rate, blockSize);
    const auto output = process (*plugin, take, blockSize);
    const auto expected = render (take, rate, blockSize, {});

    ASSERT_EQ (output.getNumChannels(), 2);
    EXPECT_EQ (differences (output, 0, expected, 0), 0);
    EXPECT_EQ (differences (output, 1, expected, 0), 0);
}

TEST_P (PluginHost, ASavedSessionReopensWithItsSettingsAndImpulseResponse)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;
    TemporaryFolder temporary;
    const auto ir = writeImpulseResponse (temporary.folder.getChildFile ("cab.wav"), rate, 4800);
    const auto take = guitarTake (rate, 2.0, 2);
    const std::initializer_list<Setting> settings { { "drive", 4.0f }, { "treble", 9.5f }, { "master", -20.0f } };

    // The session was made with a state saved by the standalone application plus the path.
    juce::MemoryBlock session;
    {
        auto first = loadPlugin (GetParam(), rate, blockSize);
        ASSERT_NE (first, nullptr);
        restoreEngineState (GetParam(), *first, standaloneState (settings, ir.getFullPathName()));
        first->getStateInformation (session);
    }

    const auto saved = engineState (GetParam(), session);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("impulseResponse"), ir.getFullPathName());
    EXPECT_EQ (xml->getChildByAttribute ("id", "drive")->getDoubleAttribute ("value"), 4.0);

    auto options = renderOptions (settings);
    options.addArray ({ "--ir", ir.getFullPathName() });
    const auto expected = render (take, rate, blockSize, options);

    // Hosts restore a session before or after preparing the plug-in; either way the cabinet is in
    // place from the first block.
    for (const auto restoreFirst : { true, false })
    {
        SCOPED_TRACE (restoreFirst ? "restored, then prepared" : "prepared, then restored");
        auto reopened = loadPlugin (GetParam(), rate, blockSize);
        ASSERT_NE (reopened, nullptr);

        if (! restoreFirst)
            prepare (*reopened, rate, blockSize);

        reopened->setStateInformation (session.getData(), (int) session.getSize());

        if (restoreFirst)
            prepare (*reopened, rate, blockSize);

        EXPECT_EQ (differences (process (*reopened, take, blockSize), expected), 0);

        // LV2 has no way to tell a host about a tail.
        if (GetParam() == Format::vst3)
        {
            EXPECT_NEAR (reopened->getTailLengthSeconds(), 0.1, 1.0 / rate);
        }
    }

    // The file is gone: the built-in cabinet, and no complaint.
    ir.deleteFile();
    auto withoutFile = loadPlugin (GetParam(), rate, blockSize);
    ASSERT_NE (withoutFile, nullptr);
    withoutFile->setStateInformation (session.getData(), (int) session.getSize());
    prepare (*withoutFile, rate, blockSize);
    EXPECT_EQ (differences (process (*withoutFile, take, blockSize), render (take, rate, blockSize, renderOptions (settings))), 0);

    if (GetParam() == Format::vst3)
    {
        EXPECT_EQ (withoutFile->getTailLengthSeconds(), 0.0);
    }
}

// A session opened while its response cannot be read (on a drive not mounted yet, or not open to
// us for a moment) plays the built-in cabinet and, saved again, still names the file; once the
// file is there, that saved session plays it, bit for bit as kestrun-render --ir does.
TEST_P (PluginHost, AResponseThatCannotBeReadStaysInTheSessionAndPlaysOnceItIsBack)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;
    TemporaryFolder temporary;
    const auto onDrive = temporary.folder.getChildFile ("drive/cab.wav");
    const auto locked = writeImpulseResponse (temporary.folder.getChildFile ("locked.wav"), rate, 2400);
    ASSERT_EQ (chmod (locked.getFullPathName().toRawUTF8(), 0), 0);
    const auto take = guitarTake (rate, 2.0, 2);
    const std::initializer_list<Setting> settings { { "drive", 6.0f }, { "bass", 3.5f } };
    const auto builtIn = render (take, rate, blockSize, renderOptions (settings));

    struct Case
    {
        const char* what;
        juce::File file;
        std::function<void()> makeReadable;
    };

    const auto mount = [&] {
        onDrive.getParentDirectory().createDirectory();
        writeImpulseResponse (onDrive, rate, 4800);
    };
    const auto unlock = [&] { chmod (locked.getFullPathName().toRawUTF8(), 0644); };
    const Case cases[] = { { "a drive not mounted", onDrive, mount }, { "a file not open to us", locked, unlock } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::MemoryBlock session;
        {
            auto opened = loadPlugin (GetParam(), rate, blockSize);
            ASSERT_NE (opened, nullptr);
            const auto hostState = PluginHosting::hostState (GetParam(), *opened, standaloneState (settings, c.file.getFullPathName()));

            // The framework's LV2 host makes a new instance in prepareToPlay and restores the
            // state it saved into it, which reads the file again.
            {
                const AmpTest::FilesOpenedAsNobody asNobody;
                ASSERT_FALSE (juce::FileInputStream (c.file).openedOk()) << "the file can be read";
                opened->setStateInformation (hostState.getData(), (int) hostState.getSize());
                prepare (*opened, rate, blockSize);
            }

            EXPECT_EQ (differences (process (*opened, take, blockSize), builtIn), 0) << "the built-in cabinet does not play";
            opened->getStateInformation (session);
        }

        const auto saved = engineState (GetParam(), session);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getStringAttribute ("impulseResponse"), c.file.getFullPathName());

        c.makeReadable();
        auto reopened = loadPlugin (GetParam(), rate, blockSize);
        ASSERT_NE (reopened, nullptr);
        reopened->setStateInformation (session.getData(), (int) session.getSize());
        prepare (*reopened, rate, blockSize);

        auto options = renderOptions (settings);
        options.addArray ({ "--ir", c.file.getFullPathName() });
        EXPECT_EQ (differences (process (*reopened, take, blockSize), render (take, rate, blockSize, options)), 0) << "the cabinet is not the file's";
    }
}

TEST_P (PluginHost, BypassPassesTheInputDelayedByTheReportedLatency)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 64;
    auto plugin = prepared (GetParam(), rate, blockSize);
    ASSERT_NE (plugin, nullptr);
    auto* bypass = plugin->getBypassParameter();
    ASSERT_NE (bypass, nullptr);

    const auto take = guitarTake (rate, 1.0, 2);
    process (*plugin, take, blockSize);

    const auto latency = plugin->getLatencySamples();
    EXPECT_GT (latency, 0);
    EXPECT_LT (latency, 64);

    bypass->setValue (1.0f);
    const auto bypassed = process (*plugin, take, blockSize);

    // After the short fade, the output is the input, latency samples later; the first samples
    // are the end of the take that ran before.
    const auto fadeEnd = juce::roundToInt (rate * 0.01) + blockSize;
    int mismatches = 0;
    for (int c = 0; c < 2; ++c)
        for (int i = fadeEnd; i < take.getNumSamples(); ++i)
            mismatches += bypassed.getSample (c, i) != take.getSample (c, i - latency) ? 1 : 0;
    EXPECT_EQ (mismatches, 0);

    // Across the switch the output moves by no more than the signal itself does.
    float largestStep = 0.0f, largestInputStep = 0.0f;
    for (int i = 1; i < fadeEnd; ++i)
    {
        largestStep = juce::jmax (largestStep, std::abs (bypassed.getSample (0, i) - bypassed.getSample (0, i - 1)));
        largestInputStep = juce::jmax (largestInputStep, std::abs (take.getSample (0, i) - take.getSample (0, i - 1)));
    }
    EXPECT_LT (largestStep, 2.0f * largestInputStep + 0.05f);
}

TEST_P (PluginHost, TwoInstancesInOneHostStayIndependent)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;
    const auto take = guitarTake (rate, 2.0, 2);
    const std::initializer_list<Setting> settingsA { { "drive", 2.0f }, { "clean", 1.0f } };
    const std::initializer_list<Setting> settingsB { { "drive", 8.0f }, { "bass", 1.0f } };

    auto a = prepared (GetParam(), rate, blockSize);
    auto b = prepared (GetParam(), rate, blockSize);
    ASSERT_NE (a, nullptr);
    ASSERT_NE (b, nullptr);
    apply (*a, settingsA);
    apply (*b, settingsB);

    // Interleaved block by block, as a host runs two tracks.
    juce::AudioBuffer<float> outA (2, take.getNumSamples()), outB (2, take.getNumSamples()), block (2, blockSize);
    juce::MidiBuffer midi;
    for (int start = 0; start < take.getNumSamples(); start += blockSize)
    {
        const auto n = juce::jmin (blockSize, take.getNumSamples() - start);
        for (auto [plugin, out] : { std::pair { a.get(), &outA }, std::pair { b.get(), &outB } })
        {
            block.setSize (2, n, false, false, true);
            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, take, c, start, n);
            plugin->processBlock (block, midi);
            for (int c = 0; c < 2; ++c)
                out->copyFrom (c, start, block, c, 0, n);
        }
    }

    EXPECT_EQ (differences (outA, render (take, rate, blockSize, renderOptions (settingsA))), 0);
    EXPECT_EQ (differences (outB, render (take, rate, blockSize, renderOptions (settingsB))), 0);
}

TEST_P (PluginHost, SoundsRightAfterTheHostChangesRateAndBlockSize)
{
    auto plugin = prepared (GetParam(), 44100.0, 32);
    ASSERT_NE (plugin, nullptr);

    const std::pair<double, int> setups[] = { { 44100.0, 32 }, { 96000.0, 1024 }, { 48000.0, 256 } };
    for (const auto& [rate, blockSize] : setups)
    {
        SCOPED_TRACE (juce::String (rate) + " Hz, " + juce::String (blockSize));
        plugin->releaseResources();
        prepare (*plugin, rate, blockSize);

        const auto take = guitarTake (rate, 2.0, 2);
        const auto output = process (*plugin, take, blockSize);
        const auto expected = render (take, rate, blockSize, {});

        // The gate and sag carry on from before the change, so level and tone are compared, not
        // samples: filters designed for another rate would move the brightness far more.
        const auto from = (int) rate / 2;
        EXPECT_NEAR (rmsDecibels (output, from), rmsDecibels (expected, from), 1.5f);
        EXPECT_NEAR (brightness (output, from), brightness (expected, from), 0.1f * brightness (expected, from));
    }
}

TEST_P (PluginHost, TheEditorOpensResizesAndClosesWhileAudioRuns)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;
    if (GetParam() == Format::lv2)
        GTEST_SKIP() << "the LV2 plug-in has no panel of its own yet; LV2 hosts show its controls";

    auto plugin = prepared (GetParam(), rate, blockSize);
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->hasEditor());

    std::atomic<bool> running { true };
    std::thread audio ([&] {
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        juce::Random random (3);
        while (running)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    block.setSample (c, i, (random.nextFloat() - 0.5f) * 0.2f);
            plugin->processBlock (block, midi);
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });

    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (round);
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);

        // The host's window holds the plug-in's own X window.
        juce::Component window;
        window.setOpaque (true);
        window.addAndMakeVisible (*editor);
        window.setSize (editor->getWidth(), editor->getHeight());
        window.addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        window.setVisible (true);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (300);

        EXPECT_EQ (editor->getWidth(), 1280);
        EXPECT_EQ (editor->getHeight(), 480);

        // The framework's LV2 host nests two embedded X windows, and on a server without a window
        // manager a reopened pair is not always mapped again; the first opening is watched there.
        if (GetParam() == Format::vst3 || round == 0)
        {
            EXPECT_GT (litPilotLampPixels (window.getScreenBounds()), 30) << "the panel is not painted in the host's window";
        }

        editor->setSize (960, 360);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
        EXPECT_EQ (editor->getWidth(), 960);
        EXPECT_EQ (editor->getHeight(), 360);

        // Below its limits the panel keeps its smallest size; a VST3 host asks the plug-in,
        // while the framework's LV2 host leaves limits to the host's own window.
        if (GetParam() == Format::vst3)
        {
            editor->setSize (300, 100);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
            EXPECT_EQ (editor->getWidth(), 640);
            EXPECT_EQ (editor->getHeight(), 155);
        }

        window.removeChildComponent (editor.get());
        plugin->editorBeingDeleted (editor.get());
        editor.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    }

    running = false;
    audio.join();
}

TEST_P (PluginHost, BadStatesAndValuesFromTheHostAreSurvived)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 128;
    auto plugin = prepared (GetParam(), rate, blockSize);
    ASSERT_NE (plugin, nullptr);
    apply (*plugin, { { "drive", 3.0f } });

    juce::Random random (99);
    std::vector<juce::MemoryBlock> blocks;
    for (const auto size : { 0, 1, 8, 9, 64, 1000, 100000 })
    {
        juce::MemoryBlock noise ((size_t) size);
        for (size_t i = 0; i < noise.getSize(); ++i)
            noise[i] = (char) random.nextInt (256);
        blocks.push_back (noise);
    }

    // A real header in front of a length far beyond the bytes, and a foreign root element.
    auto lying = standaloneState ({ { "drive", 9.0f } });
    *reinterpret_cast<juce::uint32*> (static_cast<char*> (lying.getData()) + 4) = 0x7ffffff0u;
    blocks.push_back (lying);
    juce::MemoryBlock foreign;
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("Presets"), foreign);
    blocks.push_back (foreign);

    const auto take = guitarTake (rate, 0.2, 2);
    for (const auto& block : blocks)
    {
        restoreEngineState (GetParam(), *plugin, block);
        const auto output = process (*plugin, take, blockSize);
        for (int c = 0; c < 2; ++c)
            ASSERT_TRUE (std::isfinite (output.getMagnitude (c, 0, output.getNumSamples())));
    }

    // What the restore rules ignore stays ignored: drive is still 3 (the lying length is cut to
    // the bytes present, so that block set it to 9 and nothing else moved it).
    juce::MemoryBlock session;
    plugin->getStateInformation (session);
    const auto saved = engineState (GetParam(), session);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getChildByAttribute ("id", "drive")->getDoubleAttribute ("value"), 9.0);

    // Values outside 0 to 1, endless or not a number, still give finite sound.
    for (const auto value : { -3.0f, 7.0f, 1.0e30f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        for (auto* parameter : plugin->getParameters())
            parameter->setValue (value);

        const auto output = process (*plugin, take, blockSize);
        for (int c = 0; c < 2; ++c)
            ASSERT_TRUE (std::isfinite (output.getMagnitude (c, 0, output.getNumSamples())));
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, PluginHost, testing::Values (Format::vst3, Format::lv2), formatName);

namespace
{
    /** Plays silent blocks while the plug-in's message thread runs, until the check holds or two
        seconds have passed; answers whether it held.
    */
    bool settles (juce::AudioPluginInstance& plugin, const std::function<bool()>& check)
    {
        juce::AudioBuffer<float> block (2, 256);
        juce::MidiBuffer none;

        for (int i = 0; i < 40; ++i)
        {
            if (check())
                return true;

            juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
            block.clear();
            plugin.processBlock (block, none);
        }

        return check();
    }

    void play (juce::AudioPluginInstance& plugin, std::initializer_list<juce::MidiMessage> messages)
    {
        juce::AudioBuffer<float> block (2, 256);
        block.clear();
        juce::MidiBuffer midi;
        for (const auto& message : messages)
            midi.addEvent (message, 0);
        plugin.processBlock (block, midi);
    }

    float plainValue (Format format, juce::AudioPluginInstance& plugin, const char* id)
    {
        const auto& info = infoFor (id);
        return info.minimum + knownValue (format, plugin, id) * (info.maximum - info.minimum);
    }
}

TEST_P (PluginHost, AGuitaristsFootControllerSetUpWorks)
{
    // Two user presets: "Late Night" in the folder itself and "Lead" in the bank "Gig". The
    // panel's menu lists the factory presets, then the folder's own presets, then the banks by
    // name: Late Night is program 14, Lead 15, in every format.
    TemporaryFolder data;
    const auto presets = data.folder.getChildFile ("Kestrun/Presets");
    for (const auto& [file, treble] : { std::pair { "Late Night.kestrunpreset", 1.25f }, { "Gig/Lead.kestrunpreset", 8.5f } })
    {
        const auto state = standaloneState ({ { "treble", treble }, { "drive", 3.0f } });
        ASSERT_TRUE (presets.getChildFile (file).getParentDirectory().createDirectory());
        ASSERT_TRUE (presets.getChildFile (file).replaceWithData (state.getData(), state.getSize()));
    }
    setenv ("XDG_DATA_HOME", data.folder.getFullPathName().toRawUTF8(), 1);
    auto plugin = prepared (GetParam(), 48000.0, 256);
    unsetenv ("XDG_DATA_HOME");
    ASSERT_NE (plugin, nullptr);
    ASSERT_EQ (FactoryPresets::presets.size(), 14u);

    // The session: channel 3, a momentary switch that latches clean, one for the next preset.
    const auto plain = standaloneState ({});
    auto xml = juce::AudioProcessor::getXmlFromBinary (plain.getData(), (int) plain.getSize());
    ASSERT_NE (xml, nullptr);
    xml->addChildElement (juce::XmlDocument::parse ("<MIDI channel='3'><CONTROL cc='65' parameter='clean' mode='toggle'/><CONTROL cc='81' action='nextPreset'/></MIDI>").release());
    juce::MemoryBlock session;
    juce::AudioProcessor::copyXmlToBinary (*xml, session);
    restoreEngineState (GetParam(), *plugin, session);
    const auto defaultTreble = plainValue (GetParam(), *plugin, "treble");

    // Channel 1 is not listened to.
    play (*plugin, { juce::MidiMessage::controllerEvent (1, 0, 0), juce::MidiMessage::programChange (1, 14) });
    EXPECT_FALSE (settles (*plugin, [&] { return plainValue (GetParam(), *plugin, "treble") != defaultTreble; }));

    // Bank 0 by controller 0 alone, program 14: the first user preset.
    play (*plugin, { juce::MidiMessage::controllerEvent (3, 0, 0), juce::MidiMessage::programChange (3, 14) });
    EXPECT_TRUE (settles (*plugin, [&] { return std::abs (plainValue (GetParam(), *plugin, "treble") - 1.25f) < 1.0e-3f; })) << plainValue (GetParam(), *plugin, "treble");

    // The momentary switch: press and release latch clean on, the next press and release off.
    play (*plugin, { juce::MidiMessage::controllerEvent (3, 65, 127) });
    play (*plugin, { juce::MidiMessage::controllerEvent (3, 65, 0) });
    EXPECT_TRUE (settles (*plugin, [&] { return plainValue (GetParam(), *plugin, "clean") > 0.5f; }));
    play (*plugin, { juce::MidiMessage::controllerEvent (3, 65, 127) });
    play (*plugin, { juce::MidiMessage::controllerEvent (3, 65, 0) });
    EXPECT_TRUE (settles (*plugin, [&] { return plainValue (GetParam(), *plugin, "clean") < 0.5f; }));

    // The next preset from the one loaded: Lead.
    play (*plugin, { juce::MidiMessage::controllerEvent (3, 81, 127) });
    play (*plugin, { juce::MidiMessage::controllerEvent (3, 81, 0) });
    EXPECT_TRUE (settles (*plugin, [&] { return std::abs (plainValue (GetParam(), *plugin, "treble") - 8.5f) < 1.0e-3f; })) << plainValue (GetParam(), *plugin, "treble");
}

TEST_P (PluginHost, AutomationAfterAProgramChangeIsNotUndoneWhenTheProgramIsHandedOver)
{
    auto plugin = prepared (GetParam(), 48000.0, 256);
    ASSERT_NE (plugin, nullptr);
    const auto& preset = FactoryPresets::presets[3];
    const auto drive = (size_t) ParameterTable::indexOf ("drive");

    // Program Change 3, and in the next block the host's automation pulls master to -48 dB,
    // before the plug-in's message thread has run.
    play (*plugin, { juce::MidiMessage::programChange (1, 3) });
    apply (*plugin, { { "master", -48.0f } });
    play (*plugin, {});

    EXPECT_TRUE (settles (*plugin, [&] { return std::abs (plainValue (GetParam(), *plugin, "drive") - preset.values[drive]) < 1.0e-3f; })) << "the program is handed over";
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    play (*plugin, {});
    EXPECT_NEAR (plainValue (GetParam(), *plugin, "master"), -48.0f, 1.0e-3f);
}

TEST_P (PluginHost, SendsNoMidiBackToTheHost)
{
    auto plugin = prepared (GetParam(), 48000.0, 256);
    ASSERT_NE (plugin, nullptr);
    EXPECT_FALSE (plugin->producesMidi());

    juce::AudioBuffer<float> block (2, 256);
    block.clear();
    juce::MidiBuffer midi;
    const juce::uint8 sysex[] = { 0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7 };
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 0);
    midi.addEvent (sysex, (int) sizeof (sysex), 10);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 10), 20);
    midi.addEvent (juce::MidiMessage::programChange (1, 2), 30);
    plugin->processBlock (block, midi);
    EXPECT_TRUE (midi.isEmpty()) << midi.getNumEvents() << " events came back";
}

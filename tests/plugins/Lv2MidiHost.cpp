// A small LV2 host made with lilv, as a DAW drives the plug-in: it sends MIDI events through the
// plug-in's atom input and reads its atom output. Checks, each in turn:
// - malformed events (a controller number or value from 0x80, a lone status byte) change no
//   sample, and a thousand random byte events a block for 10 s play only finite samples;
// - the output port carries no MIDI back;
// - Program Change 14 calls up the first user preset, which the state the plug-in saves holds;
// - the plug-in made and freed 300 times, each right after a Program Change, survives.
//
// Usage: lv2_midi_host PLUGIN_URI (with LV2_PATH naming the built bundle's folder)
// Exits 0 when every check passed; prints what went wrong otherwise.

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;
    constexpr uint32_t sequenceSize = 1 << 16;

    std::vector<std::string> uris;

    LV2_URID map (LV2_URID_Map_Handle, const char* uri)
    {
        for (size_t i = 0; i < uris.size(); ++i)
            if (uris[i] == uri)
                return (LV2_URID) (i + 1);

        uris.emplace_back (uri);
        return (LV2_URID) uris.size();
    }

    const char* unmap (LV2_URID_Unmap_Handle, LV2_URID urid) { return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr; }

    int failures = 0;

    void check (bool condition, const std::string& what)
    {
        std::printf ("%s: %s\n", condition ? "ok" : "FAILED", what.c_str());
        failures += condition ? 0 : 1;
    }

    using Event = std::vector<uint8_t>;

    /** One plug-in instance with its ports connected. */
    class Instance
    {
    public:
        Instance (LilvWorld* world, const LilvPlugin* plugin)
        {
            const LV2_Options_Option options[] = {
                { LV2_OPTIONS_INSTANCE, 0, map (nullptr, LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), map (nullptr, LV2_ATOM__Int), &one },
                { LV2_OPTIONS_INSTANCE, 0, map (nullptr, LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), map (nullptr, LV2_ATOM__Int), &block },
                { LV2_OPTIONS_INSTANCE, 0, map (nullptr, LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t), map (nullptr, LV2_ATOM__Int), &block },
                { LV2_OPTIONS_INSTANCE, 0, map (nullptr, LV2_BUF_SIZE__sequenceSize), sizeof (int32_t), map (nullptr, LV2_ATOM__Int), &sequence },
                { LV2_OPTIONS_INSTANCE, 0, map (nullptr, LV2_PARAMETERS__sampleRate), sizeof (float), map (nullptr, LV2_ATOM__Float), &sampleRate },
                { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
            };
            std::memcpy (optionList, options, sizeof (options));
            const LV2_Feature* features[] = { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };
            instance = lilv_plugin_instantiate (plugin, rate, features);

            if (instance == nullptr)
                return;

            LilvNode* audio = lilv_new_uri (world, LV2_CORE__AudioPort);
            LilvNode* control = lilv_new_uri (world, LV2_CORE__ControlPort);
            LilvNode* input = lilv_new_uri (world, LV2_CORE__InputPort);
            LilvNode* atom = lilv_new_uri (world, LV2_ATOM__AtomPort);
            const auto numPorts = lilv_plugin_get_num_ports (plugin);
            controls.assign (numPorts, 0.0f);
            std::vector<float> defaults (numPorts);
            lilv_plugin_get_port_ranges_float (plugin, nullptr, nullptr, defaults.data());

            for (uint32_t i = 0; i < numPorts; ++i)
            {
                const auto* port = lilv_plugin_get_port_by_index (plugin, i);
                const auto isInput = lilv_port_is_a (plugin, port, input);

                if (lilv_port_is_a (plugin, port, audio))
                {
                    auto& buffers = isInput ? audioIn : audioOut;
                    buffers.emplace_back (blockSize, 0.0f);
                    lilv_instance_connect_port (instance, i, buffers.back().data());
                }
                else if (lilv_port_is_a (plugin, port, control))
                {
                    controls[i] = std::isnan (defaults[i]) ? 0.0f : defaults[i];
                    lilv_instance_connect_port (instance, i, &controls[i]);
                }
                else if (lilv_port_is_a (plugin, port, atom))
                {
                    auto* buffer = static_cast<LV2_Atom_Sequence*> (std::aligned_alloc (8, sequenceSize));
                    std::memset (buffer, 0, sequenceSize);
                    (isInput ? eventsIn : eventsOut) = buffer;
                    lilv_instance_connect_port (instance, i, buffer);
                }
            }

            for (auto* node : { audio, control, input, atom })
                lilv_node_free (node);

            lilv_instance_activate (instance);
        }

        ~Instance()
        {
            if (instance != nullptr)
            {
                lilv_instance_deactivate (instance);
                lilv_instance_free (instance);
            }

            std::free (eventsIn);
            std::free (eventsOut);
        }

        bool isLoaded() const noexcept { return instance != nullptr && eventsIn != nullptr && eventsOut != nullptr && audioOut.size() == 2; }

        /** Runs one block of a 110 Hz tone with the given MIDI events, all at frame 0. */
        void run (const std::vector<Event>& events)
        {
            for (auto& channel : audioIn)
                for (int i = 0; i < blockSize; ++i)
                    channel[(size_t) i] = 0.3f * (float) std::sin (2.0 * M_PI * 110.0 * (double) (position + i) / rate);

            position += blockSize;

            LV2_Atom_Forge forge;
            LV2_URID_Map mapper { nullptr, map };
            lv2_atom_forge_init (&forge, &mapper);
            lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (eventsIn), sequenceSize);
            LV2_Atom_Forge_Frame frame;
            lv2_atom_forge_sequence_head (&forge, &frame, 0);

            for (const auto& event : events)
            {
                lv2_atom_forge_frame_time (&forge, 0);
                lv2_atom_forge_atom (&forge, (uint32_t) event.size(), map (nullptr, LV2_MIDI__MidiEvent));
                lv2_atom_forge_write (&forge, event.data(), (uint32_t) event.size());
            }

            lv2_atom_forge_pop (&forge, &frame);
            eventsOut->atom.type = map (nullptr, LV2_ATOM__Chunk);
            eventsOut->atom.size = sequenceSize - sizeof (LV2_Atom);
            lilv_instance_run (instance, blockSize);
        }

        /** The output port's events of the last block: MIDI events, and the value of any
            patch:Set of a property whose URI ends with the suffix.
        */
        int midiEventsSent() const
        {
            int count = 0;
            LV2_ATOM_SEQUENCE_FOREACH (eventsOut, event)
            count += event->body.type == map (nullptr, LV2_MIDI__MidiEvent) ? 1 : 0;
            return count;
        }

        /** A parameter's value in the state the plug-in saves now, as a host saves a session. */
        bool savedValue (const std::string& id, float& value) const
        {
            const auto* state = static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));
            std::string settings;
            const LV2_State_Store_Function store = [] (LV2_State_Handle handle, uint32_t key, const void* data, size_t size, uint32_t, uint32_t) {
                if (key == map (nullptr, "https://kestrun.invalid/plugins/kestrun#settings"))
                    static_cast<std::string*> (handle)->assign (static_cast<const char*> (data), size);

                return LV2_STATE_SUCCESS;
            };

            if (state == nullptr || state->save (lilv_instance_get_handle (instance), store, &settings, LV2_STATE_IS_POD, nullptr) != LV2_STATE_SUCCESS)
                return false;

            const auto key = "<PARAM id=\"" + id + "\" value=\"";
            const auto found = settings.find (key);

            if (found == std::string::npos)
                return false;

            value = std::stof (settings.substr (found + key.size()));
            return true;
        }

        const std::vector<std::vector<float>>& output() const noexcept { return audioOut; }

    private:
        int32_t one = 1, block = blockSize, sequence = (int32_t) sequenceSize;
        float sampleRate = (float) rate;
        LV2_Options_Option optionList[6] {};
        LV2_URID_Map mapData { nullptr, map };
        LV2_URID_Unmap unmapData { nullptr, unmap };
        LV2_Feature mapFeature { LV2_URID__map, &mapData }, unmapFeature { LV2_URID__unmap, &unmapData }, optionsFeature { LV2_OPTIONS__options, optionList },
            boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        LilvInstance* instance = nullptr;
        std::vector<float> controls;
        std::vector<std::vector<float>> audioIn, audioOut;
        LV2_Atom_Sequence *eventsIn = nullptr, *eventsOut = nullptr;
        long position = 0;
    };

    // A user preset as the app saves one: the engine's saved-state block.
    void writePreset (const std::filesystem::path& file, float treble)
    {
        const auto xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Parameters name=\"Late Night\"><PARAM id=\"treble\" value=\"" + std::to_string (treble) + "\"/></Parameters>";
        std::filesystem::create_directories (file.parent_path());
        std::ofstream out (file, std::ios::binary);
        const uint32_t magic = 0x21324356, length = (uint32_t) xml.size() + 1;
        out.write (reinterpret_cast<const char*> (&magic), 4);
        out.write (reinterpret_cast<const char*> (&length), 4);
        out.write (xml.c_str(), (std::streamsize) length);
    }
}

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: lv2_midi_host PLUGIN_URI\n");
        return 2;
    }

    // The plug-in's framework would connect to the display named, which may belong to a test
    // running alongside; it needs none.
    ::setenv ("DISPLAY", ":none", 1);

    // The plug-in lists the user presets when it is made: one in a data folder of our own.
    const auto data = std::filesystem::temp_directory_path() / ("kestrun-lv2-midi-" + std::to_string (::getpid()));
    writePreset (data / "Kestrun/Presets/Late Night.kestrunpreset", 1.25f);
    ::setenv ("XDG_DATA_HOME", data.c_str(), 1);

    LilvWorld* world = lilv_world_new();
    lilv_world_load_all (world);
    LilvNode* uri = lilv_new_uri (world, argv[1]);
    const auto* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);

    if (plugin == nullptr)
    {
        std::fprintf (stderr, "no plug-in %s in LV2_PATH\n", argv[1]);
        return 1;
    }

    {
        // Malformed events change nothing: sample for sample as an instance that gets none.
        Instance played (world, plugin), steady (world, plugin);
        check (played.isLoaded() && steady.isLoaded(), "the plug-in loads with its ports");

        const std::vector<Event> malformed[] = { { { 0xC0, 0x00 }, { 0xB0, 0x87, 0x00 } }, { { 0xB0, 0xC0, 0x7F } }, { { 0xB0, 0xFF, 0x00 } }, { { 0xB0 } } };
        auto same = true;

        for (int round = 0; round < 40; ++round)
        {
            auto events = malformed[round % 4];

            // Program Change 0 is a good message: both get it.
            const auto programZero = round % 4 == 0;
            played.run (events);
            steady.run (programZero ? std::vector<Event> { { 0xC0, 0x00 } } : std::vector<Event> {});

            for (size_t c = 0; c < 2; ++c)
                same = same && played.output()[c] == steady.output()[c];
        }

        check (same, "malformed MIDI events change no sample");

        // A thousand random byte events a block for 10 s.
        std::mt19937 random (27);
        auto finite = true;

        for (int round = 0; round < (int) (10.0 * rate / blockSize); ++round)
        {
            std::vector<Event> events (1000);
            for (auto& event : events)
            {
                event.resize ((size_t) (1 + random() % 4));
                for (auto& byte : event)
                    byte = (uint8_t) random();
            }

            played.run (events);

            for (const auto& channel : played.output())
                for (const auto sample : channel)
                    finite = finite && std::isfinite (sample);
        }

        check (finite, "10 s of random MIDI bytes play finite samples");

        // The output port declares parameter messages only.
        played.run ({ { 0x90, 0x3C, 0x64 }, { 0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7 }, { 0xB0, 0x07, 0x40 } });
        check (played.midiEventsSent() == 0, "the output port sends no MIDI back");

        // Program Change 14, after the 14 factory presets: the user preset, whose treble the
        // plug-in's state then holds.
        steady.run ({ { 0xB0, 0x00, 0x00 }, { 0xC0, 0x0E } });
        auto treble = 0.0f;
        auto reported = false;

        for (int round = 0; round < 250 && ! reported; ++round)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
            steady.run ({});
            reported = steady.savedValue ("treble", treble) && std::abs (treble - 1.25f) < 1.0e-3f;
        }

        check (reported, "Bank Select 0 and Program Change 14 call up the first user preset (treble " + std::to_string (treble) + ")");
    }

    // Made and freed 300 times, each right after a Program Change, freed at any moment of the
    // plug-in's hand-over.
    std::mt19937 random (12);
    for (int round = 0; round < 300; ++round)
    {
        Instance instance (world, plugin);
        instance.run ({ { 0xC0, (uint8_t) (1 + round % 13) } });
        std::this_thread::sleep_for (std::chrono::microseconds (random() % 40000));
    }

    check (true, "made and freed 300 times right after a Program Change");

    lilv_node_free (uri);
    lilv_world_free (world);
    std::filesystem::remove_all (data);
    return failures == 0 ? 0 : 1;
}

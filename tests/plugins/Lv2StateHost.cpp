// A small LV2 host made with lilv, as pedalboard hosts and DAWs drive the plug-in offline:
//
//   lv2_state_host render IN.wav OUT.wav BLOCK [--state DIR] [--set SYMBOL=VALUE]... [--bare]
//                  [--save DIR] [--announce LENGTH]
//       Restores a saved state folder (jalv's and lilv's layout) before the first block, sets
//       control ports, renders the file in blocks of BLOCK and saves a state. --bare offers the
//       plug-in no feature at all (no URID map, options, worker or block bounds); --announce
//       names another largest block length than BLOCK in the options.
//   lv2_state_host cabinet DIR IR.wav [--no-worker]
//       Chooses the cabinet with a patch:Set while audio runs, waits for the plug-in to report
//       the path back on its output, and saves a state to DIR with paths mapped as lilv maps them.
//   lv2_state_host restore-while-running IR.wav
//       Holds a restore (of settings and the cabinet IR.wav) in the middle, in the host's path
//       mapping, while 32-sample blocks run; fails unless they all ran meanwhile, and prints the
//       longest run call.
//
// The plug-in's URI is https://kestrun.invalid/plugins/kestrun, found through LV2_PATH.
// Exits 0 when everything worked; prints what went wrong otherwise.

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
    // main looks this URI up among every plug-in lilv finds on LV2_PATH and exits with status 1
    // before running any mode when it is absent.
    constexpr const char* pluginUri = "https://kestrun.invalid/plugins/kestrun";
    // 65536 bytes per atom port buffer; controlIn and notifyOut each hold sequenceSize / 8 = 8192
    // 64-bit words, so their storage is 8-byte aligned as atoms need.
    constexpr uint32_t sequenceSize = 1 << 16;

    // Ports by symbol, as the turtle names them.
    std::map<std::string, uint32_t> portIndex;

    // URID n is uris[n - 1], so IDs start at 1 and 0 never names a URI.
    std::vector<std::string> uris;
    // map and unmap run on two threads in restoreWhileRunning: the plug-in's restore calls back
    // into map through HeldRestore::retrieve while the main thread's blocks map too, so every
    // access to uris goes through this lock.
    std::mutex urisLock;

    // A linear search: a URI seen before keeps its ID, and a new one is appended and gets the new
    // size, so the first URI mapped is 1 and the second is 2.
    LV2_URID map (LV2_URID_Map_Handle, const char* uri)
    {
        const std::lock_guard<std::mutex> lock (urisLock);

        for (size_t i = 0; i < uris.size(); ++i)
            if (uris[i] == uri)
                return (LV2_URID) (i + 1);

        uris.emplace_back (uri);
        return (LV2_URID) uris.size();
    }

    // Gives nullptr for 0 and for any ID this map never handed out.
    const char* unmap (LV2_URID_Unmap_Handle, LV2_URID urid)
    {
        const std::lock_guard<std::mutex> lock (urisLock);
        return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
    }

    // Always two channels; rate comes from the file's fmt chunk and is passed on to the plug-in
    // and the written file.
    struct Audio
    {
        std::array<std::vector<float>, 2> channels;
        uint32_t rate = 0;
    };

    // 32-bit float WAV files, as kestrun-render and the test scripts write them.
    bool readWav (const std::string& path, Audio& audio)
    {
        // A missing or unreadable file leaves raw empty, which the size check below turns into
        // false.
        std::ifstream in (path, std::ios::binary);
        std::vector<char> raw ((std::istreambuf_iterator<char> (in)), {});

        // Needs the 12-byte RIFF header; only its first four bytes are compared, and chunks are
        // walked from offset 12.
        if (raw.size() < 12 || std::memcmp (raw.data(), "RIFF", 4) != 0)
            return false;

        uint16_t numChannels = 0, format = 0;

        // Each chunk is an 8-byte header (four-byte ID, 32-bit size) followed by its body; the
        // loop stops when fewer than 8 bytes remain.
        for (size_t position = 12; position + 8 <= raw.size();)
        {
            uint32_t size = 0;
            std::memcpy (&size, raw.data() + position + 4, 4);
            const auto* body = raw.data() + position + 8;

            // The fmt body holds the format tag at offset 0, the channel count at 2 and the sample
            // rate at 4.
            if (std::memcmp (raw.data() + position, "fmt ", 4) == 0)
            {
                std::memcpy (&format, body, 2);
                std::memcpy (&numChannels, body + 2, 2);
                std::memcpy (&audio.rate, body + 4, 4);
            }
            else if (std::memcmp (raw.data() + position, "data", 4) == 0 && format == 3 && numChannels == 2)
            {
                // A data chunk is taken only after fmt reported IEEE float (3) in stereo;
                // otherwise it is skipped like any other chunk. Frames are 8 bytes, and the size
                // is clamped to what the file holds: a 1000-byte chunk gives 125 frames, but only
                // 100 if just 800 bytes follow the header.
                const auto frames = std::min<size_t> (size, raw.size() - position - 8) / 8;

                for (auto& channel : audio.channels)
                    channel.resize (frames);

                // Samples are interleaved left then right: channel c of frame i starts at byte (i
                // * 2 + c) * 4, so frame 3's right sample is at byte 28.
                for (size_t i = 0; i < frames; ++i)
                    for (size_t c = 0; c < 2; ++c)
                        std::memcpy (&audio.channels[c][i], body + (i * 2 + c) * 4, 4);

                return true;
            }

            // Chunks are padded to an even length, so a 7-byte chunk advances 8 + 7 + 1 = 16
            // bytes.
            position += 8 + size + (size & 1);
        }

        // No stereo float data chunk was found, for instance in a 16-bit or mono file.
        return false;
    }

    bool writeWav (const std::string& path, const Audio& audio)
    {
        // The length comes from the left channel; the right one is read for the same number of
        // frames.
        const auto frames = (uint32_t) audio.channels[0].size();
        // RIFF size counts "WAVE" (4), the fmt header (8) and body (16), the data header (8) and
        // the samples: 100 frames give a dataSize of 800 and a riffSize of 836.
        const uint32_t dataSize = frames * 8, riffSize = 4 + 8 + 16 + 8 + dataSize;
        const uint16_t format = 3, numChannels = 2, blockAlign = 8, bits = 32;
        // Two channels of four bytes: 48000 Hz gives 384000 bytes a second.
        const uint32_t fmtSize = 16, byteRate = audio.rate * 8;
        std::ofstream out (path, std::ios::binary);
        // "WAVEfmt " is the RIFF form type and the fmt chunk ID written as one 8-byte piece.
        out.write ("RIFF", 4).write ((const char*) &riffSize, 4).write ("WAVEfmt ", 8).write ((const char*) &fmtSize, 4);
        out.write ((const char*) &format, 2).write ((const char*) &numChannels, 2).write ((const char*) &audio.rate, 4);
        out.write ((const char*) &byteRate, 4).write ((const char*) &blockAlign, 2).write ((const char*) &bits, 2);
        out.write ("data", 4).write ((const char*) &dataSize, 4);

        // The same interleaved layout readWav expects, so a file written here reads back
        // unchanged.
        for (uint32_t i = 0; i < frames; ++i)
            for (size_t c = 0; c < 2; ++c)
                out.write ((const char*) &audio.channels[c][i], 4);

        // good() is false if any write failed, including when the file could not be opened.
        return out.good();
    }

    // One plug-in instance with every port connected, and the host side of its features.
    class Host
    {
    public:
        // blockSize sizes every audio buffer and is the most run may be given; announcedBlock only
        // changes what maxBlockLength reports, and 0 or less means blockSize.
        Host (LilvWorld* worldToUse, const LilvPlugin* pluginToRun, double rate, int32_t blockSize, bool bare, bool withWorker, int32_t announcedBlock = 0)
            : world (worldToUse), plugin (pluginToRun), maxBlock (blockSize), announced (announcedBlock > 0 ? announcedBlock : blockSize)
        {
            // The option values point at announced and maxBlock inside this object, so the plug-in
            // reads them for as long as the Host lives; the all-zero entry ends the list.
            options = { { { LV2_OPTIONS_INSTANCE, 0, map (nullptr, LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), map (nullptr, LV2_ATOM__Int), &announced },
                          { LV2_OPTIONS_INSTANCE, 0, map (nullptr, LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t), map (nullptr, LV2_ATOM__Int), &maxBlock },
                          { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } } };
            // The worker's schedule feature is offered only when withWorker is set; the null
            // pushed next ends the list that lilv and the plug-in read.
            featureList = { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature };

            if (withWorker)
                featureList.push_back (&scheduleFeature);

            featureList.push_back (nullptr);
            // With bare, the plug-in gets no feature list at all, not even the URID map.
            instance = lilv_plugin_instantiate (plugin, rate, bare ? nullptr : featureList.data());

            if (instance == nullptr)
                return;

            // mapper is a member, already initialized before the constructor body runs.
            lv2_atom_forge_init (&forge, &mapper);
            // Sized for every port, not only control ports, so controls[index] is valid for any
            // port index and portValue can use it directly.
            controls.assign (lilv_plugin_get_num_ports (plugin), 0.0f);
            std::vector<float> minimum (controls.size()), maximum (controls.size()), defaults (controls.size());
            // lilv writes NaN where a port has no default; those become 0 below.
            lilv_plugin_get_port_ranges_float (plugin, minimum.data(), maximum.data(), defaults.data());

            for (uint32_t port = 0; port < controls.size(); ++port)
            {
                // portIndex is shared by every Host; each one writes the same indices for the same
                // plug-in.
                const auto* symbol = lilv_node_as_string (lilv_port_get_symbol (plugin, lilv_plugin_get_port_by_index (plugin, port)));
                portIndex[symbol] = port;
                controls[port] = std::isnan (defaults[port]) ? 0.0f : defaults[port];
            }

            // Buffers are maxBlock frames long, so run must never be given more frames than that.
            for (auto& channel : inputs)
                channel.assign ((size_t) maxBlock, 0.0f);
            for (auto& channel : outputs)
                channel.assign ((size_t) maxBlock, 0.0f);

            // Ports are found by the symbols in the plug-in's turtle, so all four audio symbols
            // and the twelve control symbols below are expected to exist.
            lilv_instance_connect_port (instance, portIndex["audio_in_1"], inputs[0].data());
            lilv_instance_connect_port (instance, portIndex["audio_in_2"], inputs[1].data());
            lilv_instance_connect_port (instance, portIndex["audio_out_1"], outputs[0].data());
            lilv_instance_connect_port (instance, portIndex["audio_out_2"], outputs[1].data());

            // Each control port reads straight from controls, so set() takes effect on the next
            // run without reconnecting.
            for (const auto* symbol : { "input", "drive", "bass", "mid", "treble", "presence", "master", "gate", "power", "clean", "enabled", "latency" })
                lilv_instance_connect_port (instance, portIndex[symbol], &controls[portIndex[symbol]]);

            // In bare mode the atom ports stay unconnected, so sendCabinet and reportedCabinet
            // have nothing to work with.
            if (! bare)
            {
                lilv_instance_connect_port (instance, portIndex["in"], controlIn.data());
                lilv_instance_connect_port (instance, portIndex["out"], notifyOut.data());
            }

            // Before activation, so the first block sees an empty input sequence and an output
            // with its capacity set.
            clearSequences();
            lilv_instance_activate (instance);
        }

        ~Host()
        {
            if (instance != nullptr)
            {
                // Deactivated before it is freed, as LV2 requires.
                lilv_instance_deactivate (instance);
                lilv_instance_free (instance);
            }
        }

        // True whenever instantiation succeeded, including bare mode.
        bool isValid() const { return instance != nullptr; }
        LV2_Handle handle() const { return lilv_instance_get_handle (instance); }
        // Null when the plug-in offers no state extension.
        const LV2_State_Interface* stateInterface() const { return (const LV2_State_Interface*) lilv_instance_get_extension_data (instance, LV2_STATE__interface); }

        // An unknown symbol gives false, which render reports as "no control port"; a known one
        // changes the value read from the next block on.
        bool set (const std::string& symbol, float value)
        {
            if (portIndex.count (symbol) == 0)
                return false;

            controls[portIndex[symbol]] = value;
            return true;
        }

        // lilv_state_restore returns nothing, so the comma expression makes this true in every
        // case; the plug-in gets the same features as at instantiation.
        bool restore (const LilvState* state) const { return lilv_state_restore (state, instance, nullptr, nullptr, 0, featureList.data()), true; }

        // Runs one block of the given samples; what the plug-in says on its output stays until
        // the next block.
        void run (const float* left, const float* right, uint32_t frames, float* outLeft, float* outRight)
        {
            // frames must not exceed maxBlock, the size of the connected buffers.
            std::copy (left, left + frames, inputs[0].begin());
            std::copy (right, right + frames, inputs[1].begin());
            lilv_instance_run (instance, frames);
            std::copy (outputs[0].begin(), outputs[0].begin() + frames, outLeft);
            std::copy (outputs[1].begin(), outputs[1].begin() + frames, outRight);
            // Copied before clearSequences resets the output header, so reportedCabinet can read
            // this block's events afterwards.
            lastNotifications.assign (notifyOut.begin(), notifyOut.end());
            clearSequences();
            // Worker jobs run on this thread right after the block that scheduled them; their
            // responses are dropped by respond, so the plug-in's work_response is never called.
            runPendingWork();
        }

        void runSilence (uint32_t frames)
        {
            // Both inputs get the same zero buffer, and the output is thrown away.
            std::vector<float> silence (frames), left (frames), right (frames);
            run (silence.data(), silence.data(), frames, left.data(), right.data());
        }

        // A patch:Set of the cabinet, as a host's file parameter sends one, in the next block.
        void sendCabinet (const std::string& path)
        {
            // Overwrites the empty sequence clearSequences left in controlIn; the next run
            // delivers the message and the clearSequences after it removes it, so it is sent once.
            lv2_atom_forge_set_buffer (&forge, (uint8_t*) controlIn.data(), controlIn.size() * sizeof (controlIn[0]));
            LV2_Atom_Forge_Frame sequence, object;
            lv2_atom_forge_sequence_head (&forge, &sequence, 0);
            lv2_atom_forge_frame_time (&forge, 0);
            // A blank object (ID 0) of type patch:Set whose property is the cabinet URI and whose
            // value is an atom:Path.
            lv2_atom_forge_object (&forge, &object, 0, map (nullptr, LV2_PATCH__Set));
            lv2_atom_forge_key (&forge, map (nullptr, LV2_PATCH__property));
            lv2_atom_forge_urid (&forge, map (nullptr, "https://kestrun.invalid/plugins/kestrun#cabinet"));
            lv2_atom_forge_key (&forge, map (nullptr, LV2_PATCH__value));
            lv2_atom_forge_path (&forge, path.c_str(), (uint32_t) path.size());
            lv2_atom_forge_pop (&forge, &object);
            lv2_atom_forge_pop (&forge, &sequence);
        }

        // The cabinet path the plug-in last reported, if its last block reported one.
        std::string reportedCabinet() const
        {
            // lastNotifications is empty until the first run, so this must only be called after at
            // least one block.
            const auto* sequence = (const LV2_Atom_Sequence*) lastNotifications.data();
            std::string found;

            // A later matching event replaces an earlier one, so when one block reports the
            // cabinet twice the last path wins.
            LV2_ATOM_SEQUENCE_FOREACH (sequence, event)
            {
                const auto* object = (const LV2_Atom_Object*) &event->body;

                // The || short-circuits, so otype is read only from atoms that are objects.
                if (event->body.type != map (nullptr, LV2_ATOM__Object) || object->body.otype != map (nullptr, LV2_PATCH__Set))
                    continue;

                const LV2_Atom* property = nullptr;
                const LV2_Atom* value = nullptr;
                // Keys the object lacks leave their pointer null; the list of key and pointer
                // pairs ends with 0.
                lv2_atom_object_get (object, map (nullptr, LV2_PATCH__property), &property, map (nullptr, LV2_PATCH__value), &value, 0);

                // The property is read as a URID, and the value must be an atom:Path, whose body
                // holds the null-terminated path.
                if (property != nullptr && ((const LV2_Atom_URID*) property)->body == map (nullptr, "https://kestrun.invalid/plugins/kestrun#cabinet")
                    && value != nullptr && value->type == map (nullptr, LV2_ATOM__Path))
                    found = (const char*) LV2_ATOM_BODY_CONST (value);
            }

            return found;
        }

        // Only builds the state; lilv_state_save writes it to disk. The result is null on failure,
        // otherwise the caller frees it with lilv_state_free.
        LilvState* save (const std::string& folder)
        {
            // As jalv saves: files outside the folder are linked into it, so the two move together.
            return lilv_state_new_from_instance (plugin, instance, &mapper, nullptr, folder.c_str(), folder.c_str(), folder.c_str(), portValue, this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, featureList.data());
        }

        // Public because loadState and lilv_state_save need the same URID map the plug-in was
        // given.
        LV2_URID_Map mapper { nullptr, map };
        LV2_URID_Unmap unmapper { nullptr, unmap };

    private:
        // Only control input ports give lilv a value to store; audio, atom and output ports return
        // null and are left out of the state. The pointer stays valid while the Host lives.
        static const void* portValue (const char* symbol, void* self, uint32_t* size, uint32_t* type)
        {
            auto& host = *static_cast<Host*> (self);
            const auto port = portIndex.find (symbol);

            if (port == portIndex.end() || ! lilv_port_is_a (host.plugin, lilv_plugin_get_port_by_index (host.plugin, port->second), host.controlClass)
                || ! lilv_port_is_a (host.plugin, lilv_plugin_get_port_by_index (host.plugin, port->second), host.inputClass))
                return nullptr;

            *size = sizeof (float);
            *type = map (nullptr, LV2_ATOM__Float);
            return &host.controls[port->second];
        }

        // Copies the job's bytes and returns at once; runPendingWork does the work after the
        // block.
        static LV2_Worker_Status schedule (LV2_Worker_Schedule_Handle self, uint32_t size, const void* data)
        {
            auto& host = *static_cast<Host*> (self);
            host.pendingWork.emplace_back ((const char*) data, (const char*) data + size);
            return LV2_WORKER_SUCCESS;
        }

        // Accepts and discards any response.
        static LV2_Worker_Status respond (LV2_Worker_Respond_Handle, uint32_t, const void*) { return LV2_WORKER_SUCCESS; }

        // The worker's jobs, after the block that scheduled them, as jalv's worker thread runs them.
        void runPendingWork()
        {
            // Without a worker interface the queued jobs are dropped, but still cleared below.
            const auto* worker = (const LV2_Worker_Interface*) lilv_instance_get_extension_data (instance, LV2_WORKER__interface);

            for (const auto& job : pendingWork)
                if (worker != nullptr)
                    worker->work (lilv_instance_get_handle (instance), respond, nullptr, (uint32_t) job.size(), job.data());

            // Cleared so each job runs exactly once.
            pendingWork.clear();
        }

        void clearSequences()
        {
            auto* in = (LV2_Atom_Sequence*) controlIn.data();
            // An empty sequence: its size covers only the body header (unit and pad), and unit 0
            // means times are in frames.
            in->atom.size = sizeof (LV2_Atom_Sequence_Body);
            in->atom.type = map (nullptr, LV2_ATOM__Sequence);
            in->body = { 0, 0 };
            auto* out = (LV2_Atom_Sequence*) notifyOut.data();
            // By LV2 convention an output sequence port is handed over as a Chunk whose size is
            // its capacity: 65536 − 8 = 65528 bytes the plug-in may fill.
            out->atom.size = (uint32_t) (notifyOut.size() * sizeof (notifyOut[0]) - sizeof (LV2_Atom));
            out->atom.type = map (nullptr, LV2_ATOM__Chunk);
        }

        LilvWorld* world;
        const LilvPlugin* plugin;
        LilvInstance* instance = nullptr;
        int32_t maxBlock, announced;
        // controlClass and inputClass are built from world, which is declared, and so initialized,
        // before them.
        LilvNode* controlClass = lilv_new_uri (world, LV2_CORE__ControlPort);
        LilvNode* inputClass = lilv_new_uri (world, LV2_CORE__InputPort);
        std::array<LV2_Options_Option, 3> options {};
        // The handle is this Host, which schedule casts back.
        LV2_Worker_Schedule scheduler { this, schedule };
        LV2_Feature mapFeature { LV2_URID__map, &mapper }, unmapFeature { LV2_URID__unmap, &unmapper }, optionsFeature { LV2_OPTIONS__options, options.data() },
            boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr }, scheduleFeature { LV2_WORKER__schedule, &scheduler };
        // Its data is handed to instantiate, restore and save, so it must not change after the
        // constructor.
        std::vector<const LV2_Feature*> featureList;
        std::vector<float> controls;
        std::array<std::vector<float>, 2> inputs, outputs;
        std::vector<uint64_t> controlIn = std::vector<uint64_t> (sequenceSize / 8), notifyOut = std::vector<uint64_t> (sequenceSize / 8);
        // The previous block's output sequence, empty until the first run.
        std::vector<uint64_t> lastNotifications;
        // One byte copy for each job the plug-in scheduled during the last block.
        std::vector<std::vector<char>> pendingWork;
        LV2_Atom_Forge forge {};
    };

    // Reads FOLDER/state.ttl; null after printing an error when that fails, otherwise owned by the
    // caller.
    LilvState* loadState (LilvWorld* world, LV2_URID_Map* mapper, const std::string& folder)
    {
        auto* state = lilv_state_new_from_file (world, mapper, nullptr, (folder + "/state.ttl").c_str());

        if (state == nullptr)
            std::fprintf (stderr, "cannot read the state in %s\n", folder.c_str());

        return state;
    }

    // args are IN, OUT and BLOCK, then options from index 3; fewer than three give the usage
    // status 2.
    int render (LilvWorld* world, const LilvPlugin* plugin, const std::vector<std::string>& args)
    {
        if (args.size() < 3)
            return 2;

        Audio in, out;

        if (! readWav (args[0], in))
            return std::fprintf (stderr, "cannot read %s\n", args[0].c_str()), 1;

        const auto block = std::stoi (args[2]);
        // Flags are looked for anywhere in args.
        const auto bare = std::find (args.begin(), args.end(), "--bare") != args.end();
        const auto announce = std::find (args.begin(), args.end(), "--announce");
        // The length after --announce, or 0 (announce BLOCK) when --announce is absent or last.
        // render always offers the worker unless the plug-in is bare.
        Host host (world, plugin, in.rate, block, bare, true, announce != args.end() && announce + 1 != args.end() ? std::stoi (*(announce + 1)) : 0);

        if (! host.isValid())
            return std::fprintf (stderr, "the plug-in did not instantiate\n"), 1;

        // Stopping at i + 1 < size leaves every option a value; options apply in command-line
        // order, so a --set after --state overrides the restored value and one before it is
        // overwritten. Other words, such as --save or a value, match nothing here.
        for (size_t i = 3; i + 1 < args.size(); ++i)
        {
            if (args[i] == "--state")
            {
                auto* state = loadState (world, &host.mapper, args[++i]);

                if (state == nullptr)
                    return 1;

                // The state is restored after activation and before the first block.
                host.restore (state);
                lilv_state_free (state);
            }
            else if (args[i] == "--set")
            {
                const auto& setting = args[++i];
                const auto equals = setting.find ('=');

                if (equals == std::string::npos || ! host.set (setting.substr (0, equals), std::stof (setting.substr (equals + 1))))
                    return std::fprintf (stderr, "no control port for %s\n", setting.c_str()), 1;
            }
        }

        out.rate = in.rate;
        const auto frames = in.channels[0].size();

        for (auto& channel : out.channels)
            channel.resize (frames);

        // The last block may be shorter: 1000 frames in blocks of 256 run as 256, 256, 256 and
        // 232.
        for (size_t done = 0; done < frames; done += (size_t) block)
        {
            const auto length = (uint32_t) std::min (frames - done, (size_t) block);
            host.run (in.channels[0].data() + done, in.channels[1].data() + done, length, out.channels[0].data() + done, out.channels[1].data() + done);
        }

        // States are saved after the whole file ran, so they hold the controls as the render left
        // them; each --save folder gets its own state.ttl.
        for (size_t i = 3; i + 1 < args.size(); ++i)
        {
            if (args[i] != "--save")
                continue;

            auto* state = host.save (args[i + 1]);

            if (state == nullptr || lilv_state_save (world, &host.mapper, &host.unmapper, state, nullptr, args[i + 1].c_str(), "state.ttl") != 0)
                return std::fprintf (stderr, "the state could not be saved\n"), 1;

            lilv_state_free (state);
        }

        // The exit status reflects the WAV write alone.
        return writeWav (args[1], out) ? 0 : 1;
    }

    // args are DIR then the cabinet's path; fewer than two give the usage status 2.
    int cabinet (LilvWorld* world, const LilvPlugin* plugin, const std::vector<std::string>& args)
    {
        if (args.size() < 2)
            return 2;

        const auto withWorker = std::find (args.begin(), args.end(), "--no-worker") == args.end();
        // 48 kHz and 256-frame blocks with every feature; --no-worker leaves out the schedule
        // feature so the plug-in must load the cabinet by itself.
        Host host (world, plugin, 48000.0, 256, false, withWorker);

        if (! host.isValid())
            return std::fprintf (stderr, "the plug-in did not instantiate\n"), 1;

        // One block first, so the plug-in has run before the patch:Set arrives.
        host.runSilence (256);
        host.sendCabinet (args[1]);
        std::string reported;

        // A plug-in without the host's worker reads on a thread of its own, a moment later.
        for (int round = 0; round < 400 && reported != args[1]; ++round)
        {
            // At most 400 rounds with 5 ms pauses, so about two seconds of waiting; the reported
            // path must equal the argument exactly.
            host.runSilence (256);
            reported = host.reportedCabinet();

            if (reported != args[1])
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }

        if (reported != args[1])
            return std::fprintf (stderr, "the plug-in reported the cabinet '%s', not '%s'\n", reported.c_str(), args[1].c_str()), 1;

        auto* state = host.save (args[0]);

        if (state == nullptr || lilv_state_save (world, &host.mapper, &host.unmapper, state, nullptr, args[0].c_str(), "state.ttl") != 0)
            return std::fprintf (stderr, "the state could not be saved\n"), 1;

        lilv_state_free (state);
        std::printf ("the plug-in reported %s back and saved it\n", reported.c_str());
        return 0;
    }

    // The settings and cabinet of a state, served as a host serves them from its session.
    struct HeldRestore
    {
        // A fixed parameter block with drive at 3; retrieve hands it out with its terminating null
        // included in the size.
        std::string settings = "<Parameters><PARAM id=\"drive\" value=\"3\"/></Parameters>";
        std::string cabinet;
        // Shared with the restoring thread: absolutePath sets entered and timedOut, and the main
        // thread sets blocksDone.
        std::atomic<bool> entered { false }, blocksDone { false }, timedOut { false };

        // Every value is flagged POD and portable; a key other than the two below returns null,
        // which the plug-in sees as absent. The returned pointers stay valid while held and its
        // strings are unchanged.
        static const void* retrieve (LV2_State_Handle self, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
        {
            auto& held = *static_cast<HeldRestore*> (self);
            *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;

            if (key == map (nullptr, "https://kestrun.invalid/plugins/kestrun#settings"))
                return *size = held.settings.size() + 1, *type = map (nullptr, LV2_ATOM__String), held.settings.c_str();

            if (key == map (nullptr, "https://kestrun.invalid/plugins/kestrun#cabinet"))
                return *size = held.cabinet.size() + 1, *type = map (nullptr, LV2_ATOM__Path), held.cabinet.c_str();

            return nullptr;
        }

        // Hands the path back unchanged in a new malloc'd copy, which the caller frees.
        static char* abstractPath (LV2_State_Map_Path_Handle, const char* path) { return strdup (path); }

        // The host takes its time over the path, as one reading a session from a slow disk.
        static char* absolutePath (LV2_State_Map_Path_Handle self, const char* path)
        {
            auto& held = *static_cast<HeldRestore*> (self);
            // Tells the main thread the restore is now stopped inside this call.
            held.entered = true;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);

            // Blocks the restoring thread until the main thread's blocks are done, or 20 s pass.
            while (! held.blocksDone && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));

            // True only when the deadline ran out before the blocks finished.
            held.timedOut = ! held.blocksDone;
            return strdup (path);
        }
    };

    // args holds the cabinet's path; none gives the usage status 2.
    int restoreWhileRunning (LilvWorld* world, const LilvPlugin* plugin, const std::vector<std::string>& args)
    {
        if (args.empty())
            return 2;

        constexpr uint32_t block = 32;
        // 1500 blocks of 32 frames at 48 kHz make one second of audio.
        constexpr int numBlocks = 1500;
        Host host (world, plugin, 48000.0, (int32_t) block, false, true);

        if (! host.isValid())
            return std::fprintf (stderr, "the plug-in did not instantiate\n"), 1;

        // Ten blocks before the restore starts, so the plug-in is already running.
        for (int i = 0; i < 10; ++i)
            host.runSilence (block);

        HeldRestore held;
        held.cabinet = args[0];
        // Both path callbacks get held as their handle.
        LV2_State_Map_Path mapPath { &held, HeldRestore::abstractPath, HeldRestore::absolutePath };
        const LV2_Feature mapPathFeature { LV2_STATE__mapPath, &mapPath };
        // The restore is offered only the path mapping, not the instance's feature list.
        const LV2_Feature* features[] = { &mapPathFeature, nullptr };
        const auto* state = host.stateInterface();
        auto status = LV2_STATE_ERR_UNKNOWN;
        // The restore runs on its own thread through the plug-in's state interface with flags 0;
        // status is written there and read only after join. Every return below joins first, so the
        // captured locals outlive the thread.
        std::thread restorer ([&] { status = state->restore (host.handle(), HeldRestore::retrieve, &held, 0, features); });

        // A plug-in that never asks for the path cannot be caught in the middle.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);

        // Waits up to 20 s for the restore to call absolutePath.
        while (! held.entered && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        if (! held.entered)
        {
            // Set first, so a late call to absolutePath returns at once instead of sleeping its 20
            // s before the join.
            held.blocksDone = true;
            restorer.join();
            return std::fprintf (stderr, "the restore never asked the host for the cabinet's path\n"), 1;
        }

        using Clock = std::chrono::steady_clock;
        std::vector<float> silence (block), left (block), right (block);
        double longest = 0.0;

        // These blocks run on the main thread while the restore is held inside absolutePath;
        // longest is the slowest one's wall time in seconds.
        for (int i = 0; i < numBlocks; ++i)
        {
            const auto start = Clock::now();
            host.run (silence.data(), silence.data(), block, left.data(), right.data());
            longest = std::max (longest, std::chrono::duration<double> (Clock::now() - start).count());
        }

        // Releases the restore only after every block ran.
        held.blocksDone = true;
        restorer.join();
        // Half a block is 32 / 48000 / 2 s, about 333.3 µs.
        std::printf ("%d blocks of 32 ran while a restore waited for its host; the longest run took %.1f us (half a block is %.1f us)\n",
                     numBlocks,
                     longest * 1.0e6,
                     block / 48000.0 / 2 * 1.0e6);

        // timedOut means the blocks took longer than absolutePath waited; any status other than
        // success means the restore failed.
        if (held.timedOut || status != LV2_STATE_SUCCESS)
            return std::fprintf (stderr, "the blocks did not run while the restore was under way\n"), 1;

        return 0;
    }
}

int main (int argc, char** argv)
{
    if (argc < 2)
        return std::fprintf (stderr, "usage: lv2_state_host render|cabinet|restore-while-running ...\n"), 2;

    auto* world = lilv_world_new();
    // Loads every bundle lilv finds, which LV2_PATH can point at.
    lilv_world_load_all (world);
    auto* uri = lilv_new_uri (world, pluginUri);
    const auto* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);

    if (plugin == nullptr)
        return std::fprintf (stderr, "no plug-in %s on LV2_PATH\n", pluginUri), 1;

    const std::string mode = argv[1];
    const std::vector<std::string> args (argv + 2, argv + argc);
    // An unknown mode gives status 2, as do too few arguments for a known one.
    const auto result = mode == "render"                  ? render (world, plugin, args)
                        : mode == "cabinet"               ? cabinet (world, plugin, args)
                        : mode == "restore-while-running" ? restoreWhileRunning (world, plugin, args)
                                                          : 2;
    // Each mode's Host is destroyed when the mode returns, before the world that owns the plug-in
    // is freed.
    lilv_node_free (uri);
    lilv_world_free (world);
    return result;
}

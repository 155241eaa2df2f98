/*
 * Hosts one LV2 plug-in through lilv for timing. The constructor loads either every installed
 * bundle or one given bundle, finds the plug-in by URI, and builds the features it hands over:
 * URID map and unmap, an in-place worker, options and a silent log. It then instantiates the
 * plug-in, connects every port to storage owned by Impl, and activates it. process() copies input
 * channels into the audio-input buffers, runs one block and ends the worker's run. The plug-in
 * keeps pointers into Impl's vectors and members, so the instance is freed before those and before
 * the world.
 */
#include "Lv2PluginRunner.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace
{
    // Plug-ins chat on stdout and stderr while they start and stop; the benchmark's table must
    // stay readable.
    struct SilencedOutput
    {
        SilencedOutput()
        {
            // Flushing first sends text already buffered by stdio to the real output instead of
            // dropping it into /dev/null.
            std::fflush (stdout);
            std::fflush (stderr);
            const auto null = open ("/dev/null", O_WRONLY);
            for (const auto fd : { 1, 2 })
            {
                // Slot fd - 1 maps descriptor 1 to saved[0] and 2 to saved[1]. The duplicate keeps
                // the original target open after dup2 points the descriptor at /dev/null.
                saved[fd - 1] = dup (fd);
                dup2 (null, fd);
            }
            // Both descriptors now refer to /dev/null on their own, so this extra descriptor is no
            // longer needed.
            close (null);
        }

        ~SilencedOutput()
        {
            // Output the plug-in left in stdio buffers is flushed while still redirected, so it
            // never reaches the restored table.
            std::fflush (stdout);
            std::fflush (stderr);
            for (const auto fd : { 1, 2 })
            {
                dup2 (saved[fd - 1], fd);
                close (saved[fd - 1]);
            }
        }

        int saved[2] {};
    };
}

struct Lv2PluginRunner::Impl
{
    // On any failure, problem is set and instance stays null, so isLoaded() is false. The world is
    // always created, so the destructor can free it in every case.
    Impl (const char* uri, double sampleRate, int blockSize, const juce::File& bundle)
        : world (lilv_world_new()), block (blockSize), rate ((float) sampleRate)
    {
        // The silence covers world loading, instantiation and activation, which is where plug-ins
        // print.
        const SilencedOutput silence;

        // A default-constructed File means no bundle was given.
        if (bundle == juce::File())
        {
            lilv_world_load_all (world);
        }
        else
        {
            // That bundle only: an installed copy of the same plug-in must not stand in for it.
            lilv_world_load_specifications (world);
            // The trailing slash makes the file URI name the bundle directory itself.
            auto* bundleNode = lilv_new_file_uri (world, nullptr, (bundle.getFullPathName() + "/").toRawUTF8());
            lilv_world_load_bundle (world, bundleNode);
            lilv_node_free (bundleNode);
        }

        auto* uriNode = lilv_new_uri (world, uri);
        // The plug-in object belongs to the world and is not freed separately.
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uriNode);
        lilv_node_free (uriNode);

        if (plugin == nullptr)
        {
            // For example: "no LV2 plug-in urn:x is installed", or "... is in /path/to/bundle".
            problem = juce::String ("no LV2 plug-in ") + uri + (bundle == juce::File() ? " is installed" : " is in " + bundle.getFullPathName());
            return;
        }

        instantiate (sampleRate);
    }

    ~Impl()
    {
        const SilencedOutput silence;

        // A non-null instance was always activated right after instantiation, so deactivating it
        // here is paired.
        if (instance != nullptr)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }

        // The world goes last because the plug-in and its nodes belong to it.
        lilv_world_free (world);
    }

    void instantiate (double sampleRate)
    {
        const auto atomInt = map (LV2_ATOM__Int);
        const auto atomFloat = map (LV2_ATOM__Float);
        // All three block lengths point at the same block value, which matches the fixed and
        // bounded block-length features below. Each option points at a member, so the values stay
        // valid while the instance lives.
        options = {
            { LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), atomInt, &block },
            { LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), atomInt, &block },
            { LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t), atomInt, &block },
            { LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__sequenceSize), sizeof (int32_t), atomInt, &sequenceSize },
            { LV2_OPTIONS_INSTANCE, 0, map (LV2_PARAMETERS__sampleRate), sizeof (float), atomFloat, &rate },
            { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
        };

        features = { { LV2_URID__map, &uridMap },
                     { LV2_URID__unmap, &uridUnmap },
                     { LV2_WORKER__schedule, &schedule },
                     { LV2_OPTIONS__options, options.data() },
                     { LV2_BUF_SIZE__boundedBlockLength, nullptr },
                     { LV2_BUF_SIZE__fixedBlockLength, nullptr },
                     { LV2_BUF_SIZE__powerOf2BlockLength, nullptr },
                     { LV2_LOG__log, &log } };

        // lilv takes a null-terminated array of feature pointers.
        std::vector<const LV2_Feature*> featureList;
        for (const auto& feature : features)
            featureList.push_back (&feature);
        featureList.push_back (nullptr);

        instance = lilv_plugin_instantiate (plugin, sampleRate, featureList.data());

        if (instance == nullptr)
        {
            problem = "the plug-in could not be instantiated";
            return;
        }

        // This is null when the plug-in has no worker interface; scheduleCallback then reports an
        // error, and process() skips end_run.
        worker = static_cast<const LV2_Worker_Interface*> (lilv_instance_get_extension_data (instance, LV2_WORKER__interface));
        // Ports are connected before activation so the plug-in never runs with unconnected ports.
        connectPorts();
        lilv_instance_activate (instance);
    }

    void connectPorts()
    {
        auto* audioClass = lilv_new_uri (world, LV2_CORE__AudioPort);
        auto* controlClass = lilv_new_uri (world, LV2_CORE__ControlPort);
        auto* inputClass = lilv_new_uri (world, LV2_CORE__InputPort);
        auto* atomClass = lilv_new_uri (world, LV2_ATOM__AtomPort);
        const auto numPorts = lilv_plugin_get_num_ports (plugin);
        std::vector<float> minima (numPorts), maxima (numPorts), defaults (numPorts);
        lilv_plugin_get_port_ranges_float (plugin, minima.data(), maxima.data(), defaults.data());
        // controls is sized once before any address is taken, so the pointers handed to the
        // plug-in stay valid. Inner vectors in buffers and sequences keep their storage when the
        // outer vector grows.
        controls.assign (numPorts, 0.0f);
        buffers.resize (numPorts);

        for (uint32_t i = 0; i < numPorts; ++i)
        {
            const auto* port = lilv_plugin_get_port_by_index (plugin, i);
            const auto isInput = lilv_port_is_a (plugin, port, inputClass);

            if (lilv_port_is_a (plugin, port, controlClass))
            {
                // A NaN default means the port declares none; such ports start at 0.
                controls[i] = std::isnan (defaults[i]) ? 0.0f : defaults[i];
                lilv_instance_connect_port (instance, i, &controls[i]);
            }
            else if (lilv_port_is_a (plugin, port, atomClass))
            {
                // The size counts whole LV2_Atom_Sequence elements, which keeps the buffer
                // aligned. With 8192 bytes and a 16-byte header, 8192 / 16 + 1 = 513 elements give
                // 8208 bytes, which is at least sequenceSize.
                sequences.emplace_back ((size_t) sequenceSize / sizeof (LV2_Atom_Sequence) + 1);
                auto* sequence = sequences.back().data();
                sequence->atom.type = map (LV2_ATOM__Sequence);
                // An input gets an empty sequence whose size covers only the body header. An
                // output advertises its free space as sequenceSize minus the atom header: 8192 - 8
                // = 8184 bytes.
                sequence->atom.size = isInput ? (uint32_t) sizeof (LV2_Atom_Sequence_Body) : (uint32_t) ((size_t) sequenceSize - sizeof (LV2_Atom));
                lilv_instance_connect_port (instance, i, sequence);
            }
            else
            {
                // Ports that are neither control nor atom get block-length float buffers. Only
                // audio ports are recorded for process() to feed or count.
                buffers[i].assign ((size_t) block, 0.0f);
                lilv_instance_connect_port (instance, i, buffers[i].data());

                if (lilv_port_is_a (plugin, port, audioClass))
                    (isInput ? audioInputs : audioOutputs).push_back (i);
            }
        }

        for (auto* node : { audioClass, controlClass, inputClass, atomClass })
            lilv_node_free (node);
    }

    LV2_URID map (const char* uri)
    {
        // URID i + 1 is given for uris[i], so 0 is never handed out. Mapping the same string again
        // returns its first URID; the first new string maps to 1.
        for (size_t i = 0; i < uris.size(); ++i)
            if (uris[i] == uri)
                return (LV2_URID) (i + 1);

        uris.push_back (uri);
        return (LV2_URID) uris.size();
    }

    static LV2_URID mapCallback (LV2_URID_Map_Handle handle, const char* uri)
    {
        return static_cast<Impl*> (handle)->map (uri);
    }

    static const char* unmapCallback (LV2_URID_Unmap_Handle handle, LV2_URID urid)
    {
        const auto& uris = static_cast<Impl*> (handle)->uris;
        // URID 0, or any URID never handed out, unmaps to nullptr.
        return urid > 0 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
    }

    // The worker runs in place: the work and its response happen inside the schedule call.
    static LV2_Worker_Status scheduleCallback (LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data)
    {
        auto& self = *static_cast<Impl*> (handle);

        if (self.worker == nullptr)
            return LV2_WORKER_ERR_UNKNOWN;

        // Clearing first means a work call that never responds delivers no stale bytes from an
        // earlier call.
        self.response.clear();
        self.worker->work (lilv_instance_get_handle (self.instance), respondCallback, handle, size, data);

        // Only the last response given during this work call is delivered, and only if the plug-in
        // supplies work_response.
        if (! self.response.empty() && self.worker->work_response != nullptr)
            self.worker->work_response (lilv_instance_get_handle (self.instance), (uint32_t) self.response.size(), self.response.data());

        return LV2_WORKER_SUCCESS;
    }

    static LV2_Worker_Status respondCallback (LV2_Worker_Respond_Handle handle, uint32_t size, const void* data)
    {
        auto& response = static_cast<Impl*> (handle)->response;
        const auto* bytes = static_cast<const char*> (data);
        // Each response replaces the previous one rather than appending to it.
        response.assign (bytes, bytes + size);
        return LV2_WORKER_SUCCESS;
    }

    // Log messages are discarded; each call reports 0 characters written.
    static int logPrintf (LV2_Log_Handle, LV2_URID, const char*, ...) { return 0; }
    static int logVprintf (LV2_Log_Handle, LV2_URID, const char*, va_list) { return 0; }

    LilvWorld* world;
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;
    const LV2_Worker_Interface* worker = nullptr;
    juce::String problem;

    // block, sequenceSize and rate are read by the plug-in through the options array, so they live
    // as long as the instance.
    int32_t block;
    int32_t sequenceSize = 8192;
    float rate;
    std::vector<std::string> uris;
    // Each callback struct carries this as its handle, which the static callbacks cast back to
    // Impl.
    LV2_URID_Map uridMap { this, mapCallback };
    LV2_URID_Unmap uridUnmap { this, unmapCallback };
    LV2_Worker_Schedule schedule { this, scheduleCallback };
    LV2_Log_Log log { this, logPrintf, logVprintf };
    std::vector<LV2_Options_Option> options;
    std::vector<LV2_Feature> features;
    std::vector<char> response;

    std::vector<float> controls;
    std::vector<std::vector<float>> buffers;
    std::vector<std::vector<LV2_Atom_Sequence>> sequences;
    std::vector<uint32_t> audioInputs, audioOutputs;
};

Lv2PluginRunner::Lv2PluginRunner (const char* uri, double sampleRate, int blockSize, const juce::File& bundle)
    : impl (std::make_unique<Impl> (uri, sampleRate, blockSize, bundle))
{
}

Lv2PluginRunner::~Lv2PluginRunner() = default;

bool Lv2PluginRunner::isLoaded() const noexcept { return impl->instance != nullptr; }

juce::String Lv2PluginRunner::error() const { return impl->problem; }

int Lv2PluginRunner::getNumAudioInputs() const noexcept { return (int) impl->audioInputs.size(); }

int Lv2PluginRunner::getNumAudioOutputs() const noexcept { return (int) impl->audioOutputs.size(); }

void Lv2PluginRunner::process (const juce::AudioBuffer<float>& input, int startSample)
{
    for (size_t i = 0; i < impl->audioInputs.size(); ++i)
    {
        // Channels past the input's last one reuse that last channel. With two audio inputs and a
        // mono buffer, jmin (1, 0) = 0 feeds channel 0 to both.
        const auto channel = juce::jmin ((int) i, input.getNumChannels() - 1);
        auto& buffer = impl->buffers[impl->audioInputs[i]];
        // Exactly block samples are read from startSample, so input must hold that many and must
        // have at least one channel.
        juce::FloatVectorOperations::copy (buffer.data(), input.getReadPointer (channel, startSample), impl->block);
    }

    // The instance is used unchecked here; process() expects isLoaded() to be true.
    lilv_instance_run (impl->instance, (uint32_t) impl->block);

    // Worker responses were already delivered inside schedule calls; end_run only signals that
    // this run has finished.
    if (impl->worker != nullptr && impl->worker->end_run != nullptr)
        impl->worker->end_run (lilv_instance_get_handle (impl->instance));
}

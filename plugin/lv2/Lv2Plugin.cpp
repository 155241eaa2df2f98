// The LV2 plug-in: the amplifier's parameters as control ports, its cabinet as a file
// parameter, its whole state through the host's state interface. Written on the LV2 headers
// alone, so that it asks the host for nothing it may not have.

#include "../../engine/ParameterTable.h"
#include "../../session/SavedState.h"
#include "../VirtualAmplifierProcessor.h"
#include "SeqLockedText.h"

// The atom headers' inline functions put parentheses the compiler warns about.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wparentheses"
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#pragma GCC diagnostic pop
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

namespace juce
{
    // The framework's Linux message loop, one message at a time.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
    // The plug-in's own URI, which the descriptor gives the host; the cabinet and settings URIs
    // are mapped into Uris and serve as the state keys and as the patch property the host and
    // plug-in exchange.
    constexpr const char* pluginUri = "https://kestrun.invalid/plugins/kestrun";
    constexpr const char* cabinetUri = "https://kestrun.invalid/plugins/kestrun#cabinet";
    constexpr const char* settingsUri = "https://kestrun.invalid/plugins/kestrun#settings";
    // The keys the framework-made plug-in saved its state and its factory presets under.
    constexpr const char* frameworkStateUri = "https://kestrun.invalid/plugins/kestrun:StateString";
    // Restore reads an int32 program index under this key only when it finds neither this
    // plug-in's settings nor the framework's state string.
    constexpr const char* frameworkProgramUri = "https://kestrun.invalid/plugins/kestrun:Program";

    // One control port per ParameterTable row; it also sizes every per-parameter array in
    // Lv2Amplifier.
    constexpr size_t numParameters = ParameterTable::rows.size();

    namespace Port
    {
        // Indices the host passes to connect. The parameter ports follow the four audio ports and
        // the rest follow them. For example, with 10 rows the parameters take 4 to 13, enabled is
        // 14, latency 15, control 16, notify 17, and count is 18.
        enum : uint32_t
        {
            audioIn1,
            audioIn2,
            audioOut1,
            audioOut2,
            firstParameter,
            enabled = firstParameter + (uint32_t) numParameters,
            latency,
            control,
            notify,
            count
        };
    }

    // A host that names no block length gets runs cut into blocks of this size; one that names
    // a longer one than the largest, too.
    constexpr int defaultMaxBlock = 4096, largestBlock = 16384;
    // Caps the MIDI events added per block and sizes the MIDI buffer that activate reserves.
    constexpr int mostMidiEventsPerBlock = 512;
    // Bounds every cabinet path handled here: the SeqLockedText capacity, the bytes taken from a
    // worker message, from a patch:Set value and from a retrieved state path.
    constexpr size_t longestPath = 4096;

    // The framework's timers and the MIDI hand-over run on a message thread, which a plug-in in
    // someone else's process has to bring itself; one serves every instance in the process.
    class MessageThread final : private juce::Thread
    {
    public:
        // Waits up to ten seconds for run to make this thread the framework's message thread
        // before the constructor returns.
        MessageThread() : juce::Thread ("Kestrun LV2 message thread")
        {
            startThread();
            started.wait (10000);
        }

        // A timeout of -1 waits as long as it takes for run to see threadShouldExit.
        ~MessageThread() override { stopThread (-1); }

    private:
        void run() override
        {
            // The thread claims the message-thread role before signalling, so the constructor goes
            // on only after the claim is made.
            juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
            started.signal();

            // When no message is dispatched, the loop waits a millisecond instead of spinning.
            while (! threadShouldExit())
                if (! juce::dispatchNextMessageOnSystemQueue (true))
                    wait (1);
        }

        // Signalled once run has claimed the message thread.
        juce::WaitableEvent started;
    };

    // Every URID the plug-in compares against or writes, mapped once per instance. It exists only
    // when the host gave the map feature.
    struct Uris
    {
        explicit Uris (const LV2_URID_Map& map)
            : atomPath (map.map (map.handle, LV2_ATOM__Path)),
              atomString (map.map (map.handle, LV2_ATOM__String)),
              atomInt (map.map (map.handle, LV2_ATOM__Int)),
              atomUrid (map.map (map.handle, LV2_ATOM__URID)),
              midiEvent (map.map (map.handle, LV2_MIDI__MidiEvent)),
              patchSet (map.map (map.handle, LV2_PATCH__Set)),
              patchGet (map.map (map.handle, LV2_PATCH__Get)),
              patchProperty (map.map (map.handle, LV2_PATCH__property)),
              patchValue (map.map (map.handle, LV2_PATCH__value)),
              maxBlockLength (map.map (map.handle, LV2_BUF_SIZE__maxBlockLength)),
              cabinet (map.map (map.handle, cabinetUri)),
              settings (map.map (map.handle, settingsUri)),
              frameworkState (map.map (map.handle, frameworkStateUri)),
              frameworkProgram (map.map (map.handle, frameworkProgramUri))
        {
        }

        const LV2_URID atomPath, atomString, atomInt, atomUrid, midiEvent, patchSet, patchGet, patchProperty, patchValue,
            maxBlockLength, cabinet, settings, frameworkState, frameworkProgram;
    };

    // Walks the null-terminated feature array and compares URIs. It returns the matching feature's
    // data cast to Data, or nullptr when the array is null or the feature is absent.
    template <typename Data>
    const Data* findFeature (const LV2_Feature* const* features, const char* uri) noexcept
    {
        for (auto* const* feature = features; feature != nullptr && *feature != nullptr; ++feature)
            if (std::strcmp ((*feature)->URI, uri) == 0)
                return static_cast<const Data*> ((*feature)->data);

        return nullptr;
    }

    class Lv2Amplifier
    {
    public:
        // Members are built in declaration order, so map and schedule are found before
        // makeProcessor runs. Either may be null.
        Lv2Amplifier (double rate, const LV2_Feature* const* features)
            : sampleRate (rate),
              map (findFeature<LV2_URID_Map> (features, LV2_URID__map)),
              schedule (findFeature<LV2_Worker_Schedule> (features, LV2_WORKER__schedule)),
              processor (makeProcessor())
        {
            // Without a map there are no Uris: save and restore answer no-feature, MIDI and patch
            // messages are ignored, and notify gets an empty sequence.
            if (map != nullptr)
            {
                uris.emplace (*map);
                lv2_atom_forge_init (&forge, const_cast<LV2_URID_Map*> (map));

                // Only a positive atom Int maxBlockLength is taken, capped at largestBlock. A host
                // naming 32768 gets maxBlock 16384, and its 32768-frame runs are processed as two
                // blocks. A zero or negative value leaves 4096.
                if (const auto* options = findFeature<LV2_Options_Option> (features, LV2_OPTIONS__options))
                    for (auto* option = options; option->key != 0; ++option)
                        if (option->key == uris->maxBlockLength && option->type == uris->atomInt && option->value != nullptr)
                            if (const auto length = *static_cast<const int32_t*> (option->value); length > 0)
                                maxBlock = std::min (length, largestBlock);
            }

            // Each row caches its parameter and raw value pointers. seenPortValues starts at the
            // default, so a port still sitting at its default does not overwrite a value set by
            // restore or MIDI.
            for (size_t row = 0; row < numParameters; ++row)
            {
                const auto* id = ParameterTable::rows[row].id;
                parameters[row] = processor->parameters.getParameter (id);
                rawValues[row] = processor->parameters.getRawParameterValue (id);
                seenPortValues[row] = ParameterTable::rows[row].defaultValue;
            }

            // With no host worker, an own thread polls requestedCabinet for the paths patchMessage
            // writes there.
            if (schedule == nullptr)
                ownWorker = std::make_unique<CabinetThread> (*this);
        }

        // The cabinet thread is stopped first, because its loop calls chooseCabinet, which uses
        // the processor.
        ~Lv2Amplifier()
        {
            ownWorker.reset();
            processor.reset();
        }

        // Pointers are kept until the host connects the port again. Ports outside the enum are
        // ignored, and any pointer may be null.
        void connect (uint32_t port, void* data) noexcept
        {
            if (port == Port::audioIn1 || port == Port::audioIn2)
                audioIn[port - Port::audioIn1] = static_cast<const float*> (data);
            else if (port == Port::audioOut1 || port == Port::audioOut2)
                audioOut[port - Port::audioOut1] = static_cast<float*> (data);
            else if (port >= Port::firstParameter && port < Port::enabled)
                parameterPorts[port - Port::firstParameter] = static_cast<const float*> (data);
            else if (port == Port::enabled)
                enabledPort = static_cast<const float*> (data);
            else if (port == Port::latency)
                latencyPort = static_cast<float*> (data);
            else if (port == Port::control)
                controlPort = static_cast<const LV2_Atom_Sequence*> (data);
            else if (port == Port::notify)
                notifyPort = static_cast<LV2_Atom_Sequence*> (data);
        }

        // Sizes everything that run uses to maxBlock, so blocks never need more room. It then
        // announces the cabinet, so the next run's notifications tell the host which one is
        // loaded.
        void activate()
        {
            scratch.setSize (2, maxBlock);
            // Room for the most events a block takes, each a time, a size and three bytes.
            midi.ensureSize ((size_t) mostMidiEventsPerBlock * 16);
            processor->setRateAndBufferSizeDetails (sampleRate, maxBlock);
            processor->prepareToPlay (sampleRate, maxBlock);
            announceCabinet();
        }

        // Undoes prepareToPlay; activate prepares the processor again.
        void deactivate() { processor->releaseResources(); }

        // Ports and patch messages are read, and the notify sequence opened, before any audio is
        // processed. For example, 10000 frames with maxBlock 4096 run as blocks of 4096, 4096 and
        // 1808, and only the last is flagged as last.
        void run (uint32_t numFrames) noexcept
        {
            readParameterPorts();
            readPatchMessages();
            prepareNotifications();

            // A restore before audio ran may be finishing the cabinet under the callback lock; the
            // blocks it overlaps are silent instead of waiting for it.
            const juce::ScopedTryLock lock (processor->getCallbackLock());

            for (uint32_t done = 0; done < numFrames;)
            {
                const auto length = std::min (numFrames - done, (uint32_t) maxBlock);
                // The lock's state is taken once per run, so every block of the run is either
                // processed or silent.
                runBlock (done, length, done + length == numFrames, lock.isLocked());
                done += length;
            }

            // Reported after processing, so the host sees the latency of the state the blocks just
            // ran with.
            if (latencyPort != nullptr)
                *latencyPort = (float) processor->getLatencySamples();

            // Closes the sequence opened by prepareNotifications, after adding a cabinet notice if
            // one is due.
            sendNotifications();
        }

        // Under nonRealtime, builds the processor's XML state and strips the cabinet path out of
        // it. The rest goes under the settings key as a single-line string, and the cabinet goes
        // separately as an atom Path.
        LV2_State_Status save (LV2_State_Store_Function store, LV2_State_Handle handle, const LV2_Feature* const* features)
        {
            if (! uris.has_value())
                return LV2_STATE_ERR_NO_FEATURE;

            const std::lock_guard<std::mutex> lock (nonRealtime);
            // The tree must catch up with the raw values before getStateInformation reads it, or
            // the knobs' latest positions would be lost from the save.
            writeKnobsToTree();
            juce::MemoryBlock block;
            processor->getStateInformation (block);
            const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());

            // A block that does not decode to XML saves nothing and reports an unknown error.
            if (xml == nullptr)
                return LV2_STATE_ERR_UNKNOWN;

            const auto cabinet = xml->getStringAttribute (SavedState::impulseResponseProperty.toString());
            xml->removeAttribute (SavedState::impulseResponseProperty.toString());
            const auto text = xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
            // The size counts the terminating null byte.
            store (handle, uris->settings, text.toRawUTF8(), text.getNumBytesAsUTF8() + 1, uris->atomString, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);

            if (cabinet.isNotEmpty())
            {
                // A host that maps paths keeps the file with the session, wherever that moves.
                const auto* mapPath = findFeature<LV2_State_Map_Path> (features, LV2_STATE__mapPath);
                const auto* freePath = findFeature<LV2_State_Free_Path> (features, LV2_STATE__freePath);
                // The abstract path returned by the host belongs to the plug-in and is released
                // below, through free_path when offered, else through std::free.
                auto* abstract = mapPath != nullptr ? mapPath->abstract_path (mapPath->handle, cabinet.toRawUTF8()) : nullptr;
                const auto* path = abstract != nullptr ? abstract : cabinet.toRawUTF8();
                store (handle, uris->cabinet, path, std::strlen (path) + 1, uris->atomPath, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);

                if (abstract != nullptr)
                {
                    if (freePath != nullptr)
                        freePath->free_path (freePath->handle, abstract);
                    else
                        std::free (abstract);
                }
            }

            return LV2_STATE_SUCCESS;
        }

        // Tries the keys in order: this plug-in's settings string, the framework's base64 state, a
        // framework program index, then a bare cabinet path. Only the first one found is used, and
        // a wrong type on it fails the restore. Finding none still succeeds and only re-announces
        // the cabinet.
        LV2_State_Status restore (LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, const LV2_Feature* const* features)
        {
            if (! uris.has_value())
                return LV2_STATE_ERR_NO_FEATURE;

            const std::lock_guard<std::mutex> lock (nonRealtime);
            size_t size = 0;
            uint32_t type = 0, flags = 0;

            if (const auto* settings = retrieve (handle, uris->settings, &size, &type, &flags); settings != nullptr)
            {
                if (type != uris->atomString)
                    return LV2_STATE_ERR_BAD_TYPE;

                // The length is clamped to the largest int that juce::String takes.
                auto xml = juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (settings), (int) juce::jmin (size, (size_t) std::numeric_limits<int>::max())));

                if (xml == nullptr)
                    return LV2_STATE_ERR_UNKNOWN;

                // The cabinet is kept apart from the settings, as the host keeps files.
                const auto cabinet = absoluteCabinetPath (retrieve, handle, features);

                // Putting the cabinet back as an attribute lets one setStateInformation load both
                // the settings and the file.
                if (cabinet.isNotEmpty())
                    xml->setAttribute (SavedState::impulseResponseProperty, cabinet);

                juce::MemoryBlock block;
                juce::AudioProcessor::copyXmlToBinary (*xml, block);
                processor->setStateInformation (block.getData(), (int) block.getSize());

                // A state that names no cabinet was saved with the built-in one.
                if (cabinet.isEmpty() && processor->getImpulseResponseChoice().getFile() != juce::File())
                    processor->setImpulseResponse ({});
            }
            else if (const auto* text = retrieve (handle, uris->frameworkState, &size, &type, &flags); text != nullptr)
            {
                if (type != uris->atomString)
                    return LV2_STATE_ERR_BAD_TYPE;

                juce::MemoryBlock block;

                // Text that is not valid base64 fails with an unknown error before the processor
                // is touched.
                if (! block.fromBase64Encoding (juce::String::fromUTF8 (static_cast<const char*> (text), (int) juce::jmin (size, (size_t) std::numeric_limits<int>::max()))))
                    return LV2_STATE_ERR_UNKNOWN;

                processor->setStateInformation (block.getData(), (int) block.getSize());
            }
            else if (const auto* program = retrieve (handle, uris->frameworkProgram, &size, &type, &flags); program != nullptr)
            {
                // The value must be exactly one int32.
                if (type != uris->atomInt || size != sizeof (int32_t))
                    return LV2_STATE_ERR_BAD_TYPE;

                int32_t index = 0;
                // The value is copied out rather than dereferenced, since the host's buffer need
                // not be aligned for int32_t.
                std::memcpy (&index, program, sizeof (index));
                processor->setCurrentProgram (index);
            }
            else if (const auto cabinet = absoluteCabinetPath (retrieve, handle, features); juce::File::isAbsolutePath (cabinet))
            {
                // A state written by hand for a headless host may name the cabinet alone; it
                // loads as a saved session's does, in place before the first block.
                juce::XmlElement root (ParameterTable::stateType);
                // The root carries only the cabinet attribute, so every other setting is left to
                // what setStateInformation does with a state that names none.
                root.setAttribute (SavedState::impulseResponseProperty, cabinet);
                juce::MemoryBlock block;
                juce::AudioProcessor::copyXmlToBinary (root, block);
                processor->setStateInformation (block.getData(), (int) block.getSize());
            }

            // The host hears which cabinet the restore left loaded, whichever branch ran.
            announceCabinet();
            return LV2_STATE_SUCCESS;
        }

        // Runs on the host's worker thread with the path bytes patchMessage scheduled, capped at
        // longestPath. It always reports success and sends no response.
        LV2_Worker_Status work (uint32_t size, const void* data)
        {
            chooseCabinet (juce::String::fromUTF8 (static_cast<const char*> (data), (int) juce::jmin (size, (uint32_t) longestPath)));
            return LV2_WORKER_SUCCESS;
        }

    private:
        // Reads the cabinet's file on a thread of our own when the host has no worker.
        class CabinetThread final : private juce::Thread
        {
        public:
            // The thread starts polling as soon as it is built.
            explicit CabinetThread (Lv2Amplifier& owner) : juce::Thread ("Kestrun cabinet requests"), amplifier (owner) { startThread(); }
            ~CabinetThread() override { stopThread (-1); }

        private:
            // Polls every 5 ms and reads only when the version differs from the last one handled.
            // A read that returns false is tried again on the next pass.
            void run() override
            {
                uint32_t handled = 0;
                std::array<char, longestPath> path {};

                while (! threadShouldExit())
                {
                    size_t length = 0;
                    uint32_t version = 0;

                    if (amplifier.requestedCabinet.getVersion() != handled && amplifier.requestedCabinet.read (path, length, version))
                    {
                        handled = version;
                        amplifier.chooseCabinet (juce::String::fromUTF8 (path.data(), (int) length));
                    }

                    wait (5);
                }
            }

            Lv2Amplifier& amplifier;
        };

        // Marks the processor as made for LV2 while it is constructed, then resets the
        // next-plug-in type so later processors in the process are not marked.
        std::unique_ptr<VirtualAmplifierProcessor> makeProcessor()
        {
            // The processor answers as a plug-in: a bypass and power lined up with its latency, the
            // cabinet named in the session.
            juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_LV2;
            juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_LV2);
            auto made = std::make_unique<VirtualAmplifierProcessor>();
            juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
            return made;
        }

        // Reads the cabinet key as a Path or a String. Its length is bounded by the first null,
        // the stored size and longestPath. When the host offers map_path, the stored text goes
        // through absolute_path. It returns an empty string when the key is absent, empty or of
        // another type.
        juce::String absoluteCabinetPath (LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, const LV2_Feature* const* features) const
        {
            size_t size = 0;
            uint32_t type = 0, flags = 0;
            const auto* stored = static_cast<const char*> (retrieve (handle, uris->cabinet, &size, &type, &flags));

            if (stored == nullptr || (type != uris->atomPath && type != uris->atomString) || size == 0)
                return {};

            const auto text = juce::String::fromUTF8 (stored, (int) juce::jmin (std::strlen (stored), size, longestPath));
            const auto* mapPath = findFeature<LV2_State_Map_Path> (features, LV2_STATE__mapPath);
            auto* absolute = mapPath != nullptr ? mapPath->absolute_path (mapPath->handle, text.toRawUTF8()) : nullptr;

            // Without a host mapping, the stored text is returned as it is. Callers then use it
            // only if it is absolute.
            if (absolute == nullptr)
                return text;

            const auto result = juce::String::fromUTF8 (absolute);
            const auto* freePath = findFeature<LV2_State_Free_Path> (features, LV2_STATE__freePath);

            if (freePath != nullptr)
                freePath->free_path (freePath->handle, absolute);
            else
                std::free (absolute);

            return result;
        }

        // Takes nonRealtime because save and restore also work on the processor from host threads.
        void chooseCabinet (const juce::String& path)
        {
            const std::lock_guard<std::mutex> lock (nonRealtime);

            // An empty path chooses the built-in cabinet; a relative one means nothing here.
            if (path.isEmpty() || juce::File::isAbsolutePath (path))
                processor->setImpulseResponse (path.isEmpty() ? juce::File() : juce::File (path));

            // Announces even when a relative path was ignored, so the host hears the cabinet
            // actually loaded.
            announceCabinet();
        }

        // A default juce::File has an empty path, so choosing the built-in cabinet announces an
        // empty string.
        void announceCabinet() noexcept { announcedCabinet.write (processor->getImpulseResponseChoice().getFile().getFullPathName().toRawUTF8()); }

        void readParameterPorts() noexcept
        {
            // A port the host has not moved leaves the parameter where a restore, a preset or MIDI
            // put it.
            for (size_t row = 0; row < numParameters; ++row)
            {
                const auto* port = parameterPorts[row];

                // A missing port, a non-finite value or an unchanged value is skipped.
                if (port == nullptr || ! std::isfinite (*port) || *port == seenPortValues[row])
                    continue;

                seenPortValues[row] = *port;
                auto& parameter = *parameters[row];
                // The raw value is stored from the parameter's own normalised value. It therefore
                // holds what the parameter accepted, not the port's number.
                parameter.setValue (parameter.convertTo0to1 (*port));
                rawValues[row]->store (parameter.convertFrom0to1 (parameter.getValue()));
                processor->midiControl.noteWrite ((int) row);
            }
        }

        // The audio thread writes the knobs' values alone; the tree the state is made from follows
        // before each save.
        void writeKnobsToTree()
        {
            // Parameter children are found by their id property. Only those whose stored value
            // differs from the raw value are set.
            static const juce::Identifier idProperty { "id" }, valueProperty { "value" };

            for (size_t row = 0; row < numParameters; ++row)
                if (auto child = processor->parameters.state.getChildWithProperty (idProperty, ParameterTable::rows[row].id); child.isValid())
                    if ((float) child[valueProperty] != rawValues[row]->load())
                        child.setProperty (valueProperty, rawValues[row]->load(), nullptr);
        }

        // Opens the notify sequence that sendNotifications later closes.
        void prepareNotifications() noexcept
        {
            if (notifyPort == nullptr)
                return;

            if (! uris.has_value())
            {
                // Without URIDs, the host reads an empty sequence: a size of just the sequence
                // body header.
                notifyPort->atom.size = sizeof (LV2_Atom_Sequence_Body);
                return;
            }

            // A buffer too small for the sequence's header gets nothing written.
            const auto capacity = notifyPort->atom.size;
            // The forge writes straight into the host's buffer, up to the capacity the host gave
            // in atom.size.
            lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (notifyPort), capacity);
            notifyOpen = lv2_atom_forge_sequence_head (&forge, &notifyFrame, 0) != 0;
        }

        // std::exchange clears notifyOpen, so the frame opened this run is popped once.
        void sendNotifications() noexcept
        {
            if (notifyPort == nullptr || ! uris.has_value() || ! std::exchange (notifyOpen, false))
                return;

            // The host hears of the cabinet loaded: chosen on the panel, by a patch:Set, or restored.
            if (announcedCabinet.getVersion() != sentCabinetVersion)
            {
                std::array<char, longestPath> path {};
                size_t length = 0;
                uint32_t version = 0;

                // sentCabinetVersion moves on only when the message fit. A full buffer leaves the
                // notice due for the next run.
                if (announcedCabinet.read (path, length, version) && forgePathSet (path.data(), (uint32_t) length))
                    sentCabinetVersion = version;
            }

            lv2_atom_forge_pop (&forge, &notifyFrame);
        }

        // Writes a patch:Set whose property is the cabinet URID and whose value is the path. The
        // length excludes the null. It returns false when the forge runs out of room.
        bool forgePathSet (const char* path, uint32_t length) noexcept
        {
            LV2_Atom_Forge_Frame frame;

            // A zero return from the forge means the buffer had no room for the event's time or
            // object header.
            if (lv2_atom_forge_frame_time (&forge, 0) == 0 || lv2_atom_forge_object (&forge, &frame, 0, uris->patchSet) == 0)
                return false;

            lv2_atom_forge_key (&forge, uris->patchProperty);
            lv2_atom_forge_urid (&forge, uris->cabinet);
            lv2_atom_forge_key (&forge, uris->patchValue);
            const auto written = lv2_atom_forge_path (&forge, path, length);
            lv2_atom_forge_pop (&forge, &frame);
            return written != 0;
        }

        // The host's pointers are offset into the run. The copy gives the processor a two-channel
        // buffer it can work in place, with silence for an unconnected input.
        void runBlock (uint32_t offset, uint32_t length, bool lastBlock, bool mayProcess) noexcept
        {
            std::array<float*, 2> channels { scratch.getWritePointer (0), scratch.getWritePointer (1) };

            for (size_t c = 0; c < 2; ++c)
            {
                if (audioIn[c] != nullptr)
                    std::copy (audioIn[c] + offset, audioIn[c] + offset + length, channels[c]);
                else
                    std::fill (channels[c], channels[c] + length, 0.0f);
            }

            juce::AudioBuffer<float> buffer (channels.data(), 2, (int) length);

            // When the try-lock failed, the block is cleared and no MIDI is collected for it.
            if (mayProcess)
            {
                collectMidi (offset, length, lastBlock);

                // An unconnected enabled port means processing. Only a value below 0.5 bypasses.
                if (enabledPort != nullptr && *enabledPort < 0.5f)
                    processor->processBlockBypassed (buffer, midi);
                else
                    processor->processBlock (buffer, midi);
            }
            else
            {
                buffer.clear();
            }

            // Cleared after each block, so the next block starts with no events.
            midi.clear();

            for (size_t c = 0; c < 2; ++c)
                if (audioOut[c] != nullptr)
                    std::copy (channels[c], channels[c] + length, audioOut[c] + offset);
        }

        // The block's MIDI events for the amplifier; an event stamped past the run's end (a host's
        // mistake) goes to its last block.
        void collectMidi (uint32_t offset, uint32_t length, bool lastBlock) noexcept
        {
            if (controlPort == nullptr || ! uris.has_value())
                return;

            int numEvents = 0;

            for (auto* event = lv2_atom_sequence_begin (&controlPort->body); ! lv2_atom_sequence_is_end (&controlPort->body, controlPort->atom.size, event); event = lv2_atom_sequence_next (event))
            {
                if (event->body.type != uris->midiEvent || event->body.size == 0 || event->body.size > 3)
                    continue;

                const auto frame = juce::jmax ((int64_t) 0, event->time.frames);

                if (frame < (int64_t) offset || (frame >= (int64_t) (offset + length) && ! lastBlock))
                    continue;

                if (numEvents++ < mostMidiEventsPerBlock)
                    midi.addEvent (LV2_ATOM_BODY_CONST (&event->body), (int) event->body.size, (int) juce::jmin (frame - (int64_t) offset, (int64_t) length - 1));
            }
        }

        // Each object event is handled once per run, whatever its time, before any block is
        // processed.
        void readPatchMessages() noexcept
        {
            if (controlPort == nullptr || ! uris.has_value())
                return;

            for (auto* event = lv2_atom_sequence_begin (&controlPort->body); ! lv2_atom_sequence_is_end (&controlPort->body, controlPort->atom.size, event); event = lv2_atom_sequence_next (event))
                if (lv2_atom_forge_is_object_type (&forge, event->body.type))
                    patchMessage (reinterpret_cast<const LV2_Atom_Object*> (&event->body));
        }

        // Answers a patch:Get for the cabinet, or one naming no property, and acts on a patch:Set
        // of the cabinet to a Path or String. Everything else is ignored.
        void patchMessage (const LV2_Atom_Object* object) noexcept
        {
            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            lv2_atom_object_get (object, uris->patchProperty, &property, uris->patchValue, &value, 0);

            const auto isCabinet = property != nullptr && property->type == uris->atomUrid && reinterpret_cast<const LV2_Atom_URID*> (property)->body == uris->cabinet;

            if (object->body.otype == uris->patchGet && (property == nullptr || isCabinet))
            {
                // The next sendNotifications compares the announced version against 0, as it did
                // before anything was sent.
                sentCabinetVersion = 0;
                return;
            }

            if (object->body.otype != uris->patchSet || ! isCabinet || value == nullptr || (value->type != uris->atomPath && value->type != uris->atomString))
                return;

            const auto* path = static_cast<const char*> (LV2_ATOM_BODY_CONST (value));
            // The length stops at the first null, within the atom's size and longestPath.
            const auto length = (uint32_t) strnlen (path, juce::jmin ((size_t) value->size, longestPath));

            // With a host worker the path goes to work. Without one, it goes to requestedCabinet
            // for CabinetThread.
            if (schedule != nullptr)
                schedule->schedule_work (schedule->handle, length, path);
            else
                requestedCabinet.write ({ path, length });
        }

        const double sampleRate;
        const LV2_URID_Map* const map;
        const LV2_Worker_Schedule* const schedule;
        std::optional<Uris> uris;
        // Set to the notify buffer each run by prepareNotifications.
        LV2_Atom_Forge forge {};
        LV2_Atom_Forge_Frame notifyFrame {};
        // True only between a successful sequence head and its pop.
        bool notifyOpen = false;
        // The longest block processed at once, and the size of scratch and of the processor's
        // preparation.
        int maxBlock = defaultMaxBlock;

        // Declared before processor, so the framework is initialised and the message thread
        // running before the processor is made.
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        juce::SharedResourcePointer<MessageThread> messageThread;
        std::unique_ptr<VirtualAmplifierProcessor> processor;
        std::array<juce::RangedAudioParameter*, numParameters> parameters {};
        std::array<std::atomic<float>*, numParameters> rawValues {};

        std::array<const float*, 2> audioIn {};
        std::array<float*, 2> audioOut {};
        std::array<const float*, numParameters> parameterPorts {};
        // The last port value applied for each row, compared against in readParameterPorts.
        std::array<float, numParameters> seenPortValues {};
        const float* enabledPort = nullptr;
        float* latencyPort = nullptr;
        const LV2_Atom_Sequence* controlPort = nullptr;
        LV2_Atom_Sequence* notifyPort = nullptr;

        // Two channels of maxBlock frames, sized in activate.
        juce::AudioBuffer<float> scratch;
        juce::MidiBuffer midi;

        // Save, restore and the cabinet's requests may come from different host threads.
        std::mutex nonRealtime;
        // requestedCabinet is written by patchMessage and read by CabinetThread. announcedCabinet
        // is written by announceCabinet from whichever thread loads a cabinet, and read in
        // sendNotifications.
        SeqLockedText<longestPath> requestedCabinet, announcedCabinet;
        // Version of the last cabinet notice that fit in the notify buffer. It is touched only by
        // run's steps.
        uint32_t sentCabinetVersion = 0;
        std::unique_ptr<CabinetThread> ownWorker;
    };

    // The handle is the Lv2Amplifier that instantiate made.
    Lv2Amplifier& amplifierOf (LV2_Handle handle) { return *static_cast<Lv2Amplifier*> (handle); }

    // Forwards save and restore; the flags argument is ignored.
    const LV2_State_Interface stateInterface {
        [] (LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle storeHandle, uint32_t, const LV2_Feature* const* features) {
            return amplifierOf (handle).save (store, storeHandle, features);
        },
        [] (LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle retrieveHandle, uint32_t, const LV2_Feature* const* features) {
            return amplifierOf (handle).restore (retrieve, retrieveHandle, features);
        }
    };

    // Forwards work. The response handler does nothing, since work never responds, and there is no
    // end-of-run callback.
    const LV2_Worker_Interface workerInterface {
        [] (LV2_Handle handle, LV2_Worker_Respond_Function, LV2_Worker_Respond_Handle, uint32_t size, const void* data) {
            return amplifierOf (handle).work (size, data);
        },
        [] (LV2_Handle, uint32_t, const void*) { return LV2_WORKER_SUCCESS; },
        nullptr
    };

    // Instantiate allocates an Lv2Amplifier that cleanup deletes. Extension data offers only the
    // state and worker interfaces.
    const LV2_Descriptor descriptor {
        pluginUri,
        [] (const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) -> LV2_Handle {
            return new Lv2Amplifier (rate, features);
        },
        [] (LV2_Handle handle, uint32_t port, void* data) { amplifierOf (handle).connect (port, data); },
        [] (LV2_Handle handle) { amplifierOf (handle).activate(); },
        [] (LV2_Handle handle, uint32_t numFrames) { amplifierOf (handle).run (numFrames); },
        [] (LV2_Handle handle) { amplifierOf (handle).deactivate(); },
        [] (LV2_Handle handle) { delete &amplifierOf (handle); },
        [] (const char* uri) -> const void* {
            if (std::strcmp (uri, LV2_STATE__interface) == 0)
                return &stateInterface;

            if (std::strcmp (uri, LV2_WORKER__interface) == 0)
                return &workerInterface;

            return nullptr;
        }
    };
}

// The library holds one plug-in, at index 0. Any other index ends the host's enumeration.
extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    return index == 0 ? &descriptor : nullptr;
}

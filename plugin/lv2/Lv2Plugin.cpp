// The LV2 plug-in: the amplifier's parameters as control ports, its cabinet as a file
// parameter, its whole state through the host's state interface. Written on the LV2 headers
// alone, so that it asks the host for nothing it may not have, and on the engine without a
// window, so that it runs where there is no display.

#include "../../engine/Amplifier.h"
#include "../../engine/ParameterTable.h"
#include "../../session/SavedState.h"
#include "../../session/presets/FactoryPresets.h"
#include "../../session/presets/PresetLibrary.h"
#include "../LatencyAlignedBypass.h"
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
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace
{
    constexpr const char* pluginUri = "https://kestrun.invalid/plugins/kestrun";
    constexpr const char* cabinetUri = "https://kestrun.invalid/plugins/kestrun#cabinet";
    constexpr const char* settingsUri = "https://kestrun.invalid/plugins/kestrun#settings";
    // The keys the framework-made plug-in saved its state and its factory presets under.
    constexpr const char* frameworkStateUri = "https://kestrun.invalid/plugins/kestrun:StateString";
    constexpr const char* frameworkProgramUri = "https://kestrun.invalid/plugins/kestrun:Program";

    constexpr size_t numParameters = ParameterTable::rows.size();

    namespace Port
    {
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
    constexpr int mostMidiEventsPerBlock = 512;
    constexpr size_t longestPath = 4096;

    // The name of the set a saved state's "SLOT" holds: the other of A and B.
    const juce::Identifier slotNameProperty { "name" };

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

    template <typename Data>
    const Data* findFeature (const LV2_Feature* const* features, const char* uri) noexcept
    {
        for (auto* const* feature = features; feature != nullptr && *feature != nullptr; ++feature)
            if (std::strcmp ((*feature)->URI, uri) == 0)
                return static_cast<const Data*> ((*feature)->data);

        return nullptr;
    }

    // Gone (a drive not mounted) or not open to us for a moment: the built-in cabinet plays and the
    // file stays chosen. Only a regular file is opened, as a pipe would wait for a writer.
    bool isOutOfReach (const juce::File& file)
    {
        if (! file.existsAsFile())
            return true;

        std::error_code error;
        return std::filesystem::is_regular_file (file.getFullPathName().toStdString(), error) && ! juce::FileInputStream (file).openedOk();
    }

    /** The ten values as the control ports, a restore and MIDI write them: each kept on its
        legal value (in range, on its grid, a switch on or off), rounded as the other plug-in
        formats round a value the host sets, so that every format plays the same.
    */
    class PortParameters final : public AmplifierParameters
    {
    public:
        PortParameters()
        {
            for (size_t row = 0; row < numParameters; ++row)
            {
                const auto& entry = ParameterTable::rows[row];
                ranges[row] = { entry.minimum, entry.maximum, entry.kind == ParameterTable::Kind::onOff ? 1.0f : entry.grid };
                values[row].store (entry.defaultValue);
            }
        }

        const std::atomic<float>& value (size_t row) const noexcept override { return values[row]; }
        void setFromMidi (size_t row, float newValue) override { values[row].store (legal (row, newValue)); }

        /** Any thread; answers whether the value changed. */
        bool write (size_t row, float newValue) noexcept
        {
            const auto value = legal (row, newValue);
            return values[row].exchange (value) != value;
        }

        float legal (size_t row, float value) const noexcept
        {
            // Set as a normalised value, then read back as one, as a framework parameter does.
            const auto& range = ranges[row];
            const auto throughNormalised = [&range] (float v) {
                return range.snapToLegalValue (range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, range.convertTo0to1 (range.snapToLegalValue (v)))));
            };
            return throughNormalised (throughNormalised (value));
        }

    private:
        std::array<juce::NormalisableRange<float>, numParameters> ranges;
        std::array<std::atomic<float>, numParameters> values;
    };

    class Lv2Amplifier
    {
    public:
        Lv2Amplifier (double rate, const LV2_Feature* const* features)
            : sampleRate (rate),
              map (findFeature<LV2_URID_Map> (features, LV2_URID__map)),
              schedule (findFeature<LV2_Worker_Schedule> (features, LV2_WORKER__schedule))
        {
            if (map != nullptr)
            {
                uris.emplace (*map);
                lv2_atom_forge_init (&forge, const_cast<LV2_URID_Map*> (map));

                if (const auto* options = findFeature<LV2_Options_Option> (features, LV2_OPTIONS__options))
                    for (auto* option = options; option->key != 0; ++option)
                        if (option->key == uris->maxBlockLength && option->type == uris->atomInt && option->value != nullptr)
                            if (const auto length = *static_cast<const int32_t*> (option->value); length > 0)
                                maxBlock = std::min (length, largestBlock);
            }

            for (size_t row = 0; row < numParameters; ++row)
            {
                seenPortValues[row] = ParameterTable::rows[row].defaultValue;
                sound.appendChild (juce::ValueTree (SavedState::parameterType, { { SavedState::idProperty, ParameterTable::rows[row].id }, { SavedState::valueProperty, parameters.value (row).load() } }), nullptr);
            }

            // Program changes play the presets, factory and the player's own, as in the other
            // formats.
            amplifier.midiControl.setPrograms (programValues());
            amplifier.midiControl.onProgram = [this] (int program, const MidiControl::Rows& keep) { playProgram (program, keep); };
            amplifier.midiControl.onAction = [this] (MidiControl::Action action, bool on) {
                if (action == MidiControl::Action::tuner)
                    amplifier.tuner.setOn (on);
                else if (action == MidiControl::Action::abSwitch)
                    switchSlots();
            };

            housekeeping = std::make_unique<Housekeeping> (*this);
        }

        ~Lv2Amplifier()
        {
            housekeeping.reset();
            amplifier.midiControl.stop();
        }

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

        void activate()
        {
            const std::lock_guard<std::mutex> lock (nonRealtime);
            scratch.setSize (numChannels, maxBlock);
            // Room for the most events a block takes, each a time, a size and three bytes.
            midi.ensureSize ((size_t) mostMidiEventsPerBlock * 16);
            amplifier.prepare (sampleRate, maxBlock, numChannels);
            bypass.prepare (sampleRate, numChannels, juce::roundToInt (amplifier.getLongestLatencyInSamples()), maxBlock);
            audioRunning.store (false);
            announceCabinet();
        }

        void deactivate() noexcept { audioRunning.store (false); }

        void run (uint32_t numFrames) noexcept
        {
            if (! audioRunning.load (std::memory_order_relaxed))
                audioRunning.store (true);

            readParameterPorts();
            readPatchMessages();
            prepareNotifications();

            // A restore before audio ran may be finishing the cabinet; the blocks it overlaps are
            // silent instead of waiting for it.
            const std::unique_lock<std::mutex> lock (installing, std::try_to_lock);
            const auto latency = juce::roundToInt (amplifier.getLatencyInSamples());
            bypass.setLatency (latency);

            for (uint32_t done = 0; done < numFrames;)
            {
                const auto length = std::min (numFrames - done, (uint32_t) maxBlock);
                runBlock (done, length, done + length == numFrames, lock.owns_lock());
                done += length;
            }

            if (latencyPort != nullptr)
                *latencyPort = (float) latency;

            sendNotifications();
        }

        LV2_State_Status save (LV2_State_Store_Function store, LV2_State_Handle handle, const LV2_Feature* const* features)
        {
            if (! uris.has_value())
                return LV2_STATE_ERR_NO_FEATURE;

            const std::lock_guard<std::mutex> lock (nonRealtime);

            // The audio thread writes the knobs' values alone; the sound follows before each save.
            for (size_t row = 0; row < numParameters; ++row)
                if (auto child = sound.getChildWithProperty (SavedState::idProperty, ParameterTable::rows[row].id); child.isValid())
                    if ((float) child[SavedState::valueProperty] != parameters.value (row).load())
                        child.setProperty (SavedState::valueProperty, parameters.value (row).load(), nullptr);

            const SavedState::SetUp setUp { amplifier.midiControl.toState(), amplifier.tuner.toState(), otherSlotState(), amplifier.getOversamplingMode() };
            const auto xml = SavedState::join (sound, setUp, std::nullopt).createXml();

            if (xml == nullptr)
                return LV2_STATE_ERR_UNKNOWN;

            const auto text = xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
            store (handle, uris->settings, text.toRawUTF8(), text.getNumBytesAsUTF8() + 1, uris->atomString, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);

            // A file that cannot be read now is named all the same: the player chose it, and the
            // next session may find it again.
            if (const auto cabinet = chosenCabinet.getFullPathName(); cabinet.isNotEmpty())
            {
                // A host that maps paths keeps the file with the session, wherever that moves.
                const auto* mapPath = findFeature<LV2_State_Map_Path> (features, LV2_STATE__mapPath);
                auto* abstract = mapPath != nullptr ? mapPath->abstract_path (mapPath->handle, cabinet.toRawUTF8()) : nullptr;
                const auto* path = abstract != nullptr ? abstract : cabinet.toRawUTF8();
                store (handle, uris->cabinet, path, std::strlen (path) + 1, uris->atomPath, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);

                if (abstract != nullptr)
                    freePath (features, abstract);
            }

            return LV2_STATE_SUCCESS;
        }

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

                const auto xml = juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (settings), (int) juce::jmin (size, (size_t) std::numeric_limits<int>::max())));

                if (xml == nullptr || ! xml->hasTagName (ParameterTable::stateType))
                    return LV2_STATE_ERR_UNKNOWN;

                // The cabinet is kept apart from the settings, as the host keeps files; a state
                // that names none was saved with the built-in one.
                const auto cabinet = absoluteCabinetPath (retrieve, handle, features);
                restoreState (*xml);

                if (cabinet.isNotEmpty())
                    restoreCabinet (cabinet);
                else if (chosenCabinet != juce::File())
                    chooseCabinet ({}, false);
            }
            else if (const auto* text = retrieve (handle, uris->frameworkState, &size, &type, &flags); text != nullptr)
            {
                if (type != uris->atomString)
                    return LV2_STATE_ERR_BAD_TYPE;

                juce::MemoryBlock block;

                if (! block.fromBase64Encoding (juce::String::fromUTF8 (static_cast<const char*> (text), (int) juce::jmin (size, (size_t) std::numeric_limits<int>::max()))))
                    return LV2_STATE_ERR_UNKNOWN;

                const auto xml = SavedState::fromBlock (block.getData(), (int) block.getSize());

                if (xml == nullptr)
                    return LV2_STATE_ERR_UNKNOWN;

                restoreCabinet (restoreState (*xml));
            }
            else if (const auto* program = retrieve (handle, uris->frameworkProgram, &size, &type, &flags); program != nullptr)
            {
                if (type != uris->atomInt || size != sizeof (int32_t))
                    return LV2_STATE_ERR_BAD_TYPE;

                int32_t index = 0;
                std::memcpy (&index, program, sizeof (index));
                // The framework-made plug-in's programs were the factory presets alone.
                if (juce::isPositiveAndBelow (index, (int) FactoryPresets::presets.size()))
                    playProgram (index, {});
            }
            else if (const auto cabinet = absoluteCabinetPath (retrieve, handle, features); cabinet.isNotEmpty())
            {
                // A state written by hand for a headless host may name the cabinet alone; it
                // loads as a saved session's does, in place before the first block.
                restoreCabinet (cabinet);
            }

            announceCabinet();
            return LV2_STATE_SUCCESS;
        }

        LV2_Worker_Status work (uint32_t size, const void* data)
        {
            const std::lock_guard<std::mutex> lock (nonRealtime);
            chooseCabinet (juce::String::fromUTF8 (static_cast<const char*> (data), (int) juce::jmin (size, (uint32_t) longestPath)), false);
            return LV2_WORKER_SUCCESS;
        }

    private:
        static constexpr int numChannels = 2;

        // Hands MIDI's moves to the values, and reads the cabinet's file when the host has no
        // worker: the work a message thread would do, on a thread of each instance's own.
        class Housekeeping final : private juce::Thread
        {
        public:
            explicit Housekeeping (Lv2Amplifier& owner) : juce::Thread ("Kestrun LV2 housekeeping"), amplifier (owner) { startThread(); }
            ~Housekeeping() override { stopThread (-1); }

        private:
            void run() override
            {
                constexpr int pollMs = 5, handOverEvery = 7; // about thirty hand-overs a second
                uint32_t handled = 0;
                std::array<char, longestPath> path {};

                for (int turn = 0; ! threadShouldExit(); ++turn)
                {
                    size_t length = 0;
                    uint32_t version = 0;

                    if (amplifier.requestedCabinet.getVersion() != handled && amplifier.requestedCabinet.read (path, length, version))
                    {
                        handled = version;
                        const std::lock_guard<std::mutex> lock (amplifier.nonRealtime);
                        amplifier.chooseCabinet (juce::String::fromUTF8 (path.data(), (int) length), false);
                    }

                    if (turn % handOverEvery == 0)
                    {
                        const std::lock_guard<std::mutex> lock (amplifier.nonRealtime);
                        amplifier.amplifier.midiControl.handOver();
                    }

                    wait (pollMs);
                }
            }

            Lv2Amplifier& amplifier;
        };

        static void freePath (const LV2_Feature* const* features, char* path)
        {
            if (const auto* free = findFeature<LV2_State_Free_Path> (features, LV2_STATE__freePath))
                free->free_path (free->handle, path);
            else
                std::free (path);
        }

        // Takes a restored state's sound and set-up; answers the cabinet it names, empty for none.
        juce::String restoreState (const juce::XmlElement& xml)
        {
            const auto parts = SavedState::split (juce::ValueTree::fromXml (xml));

            // A state without a part of the set-up leaves that part as it is.
            if (parts.setUp.otherSlot.isValid())
                restoreOtherSlot (parts.setUp.otherSlot);

            if (parts.setUp.midiBindings.isValid())
                amplifier.midiControl.restore (parts.setUp.midiBindings);

            if (parts.setUp.tunerChoices.isValid())
                amplifier.tuner.restore (parts.setUp.tunerChoices);

            amplifier.setOversamplingMode (parts.setUp.oversampling);
            restoreSound (parts.sound, {});
            return parts.impulseResponse.value_or (juce::String());
        }

        // With nonRealtime held: the other of A and B comes in, and the set that played becomes
        // the other, as the A/B footswitch asks.
        void switchSlots()
        {
            ParameterMapping::Values playing;

            for (size_t row = 0; row < numParameters; ++row)
                playing[row] = parameters.value (row).load();

            if (otherSlot.has_value())
                for (size_t row = 0; row < numParameters; ++row)
                    if (parameters.write (row, (*otherSlot)[row]))
                        amplifier.midiControl.valueWritten (row);

            otherSlot = playing;
            bActive = ! bActive;
            publishOtherSlot();
        }

        // A slot that does not name every value takes the rest from the set playing.
        void restoreOtherSlot (const juce::ValueTree& slot)
        {
            ParameterMapping::Values values;

            for (size_t row = 0; row < numParameters; ++row)
            {
                const auto child = slot.getChildWithProperty (SavedState::idProperty, ParameterTable::rows[row].id);
                const auto saved = child.isValid() ? ParameterTable::parseValue (child[SavedState::valueProperty]) : std::nullopt;
                values[row] = saved.has_value() ? parameters.legal (row, (float) *saved) : parameters.value (row).load();
            }

            otherSlot = values;
            bActive = slot[slotNameProperty].toString() == "A";
            publishOtherSlot();
        }

        juce::ValueTree otherSlotState() const
        {
            if (! otherSlot.has_value())
                return {};

            juce::ValueTree slot (SavedState::slotType, { { slotNameProperty, bActive ? "A" : "B" } });

            for (size_t row = 0; row < numParameters; ++row)
                slot.appendChild (juce::ValueTree (SavedState::parameterType, { { SavedState::idProperty, ParameterTable::rows[row].id }, { SavedState::valueProperty, (*otherSlot)[row] } }), nullptr);

            return slot;
        }

        // The footswitch plays the other set from the block its press arrives in.
        void publishOtherSlot()
        {
            ParameterMapping::Values values;
            values.fill (std::numeric_limits<float>::quiet_NaN());
            amplifier.midiControl.setOtherSlot (otherSlot.value_or (values), amplifier.midiControl.slotSwitchesDone());
        }

        // A parameter the sound does not mention, or one MIDI keeps, keeps its value; one that is
        // no finite number takes its default.
        void restoreSound (juce::ValueTree restored, const MidiControl::Rows& keep)
        {
            for (size_t row = 0; row < numParameters; ++row)
            {
                const auto* id = ParameterTable::rows[row].id;

                for (auto kept = restored.getChildWithProperty (SavedState::idProperty, id); keep[row] && kept.isValid(); kept = restored.getChildWithProperty (SavedState::idProperty, id))
                    restored.removeChild (kept, nullptr);

                auto child = restored.getChildWithProperty (SavedState::idProperty, id);

                if (! child.isValid())
                {
                    child = juce::ValueTree (SavedState::parameterType, { { SavedState::idProperty, id } });
                    restored.appendChild (child, nullptr);
                }
                else
                {
                    const auto saved = ParameterTable::parseValue (child[SavedState::valueProperty]);

                    if (parameters.write (row, saved.has_value() ? (float) *saved : ParameterTable::rows[row].defaultValue))
                        amplifier.midiControl.valueWritten (row);
                }

                child.setProperty (SavedState::valueProperty, parameters.value (row).load(), nullptr);
            }

            sound = restored;
        }

        // A restored state's cabinet: a path that is not absolute leaves the cabinet as it is.
        // Before audio runs the file is read and installed at once, so that the first block
        // plays it; while audio runs it is read in the background and fades in.
        void restoreCabinet (const juce::String& path)
        {
            if (! juce::File::isAbsolutePath (path))
                return;

            const auto beforeAudio = ! audioRunning.load();
            chooseCabinet (path, beforeAudio);

            if (beforeAudio && amplifier.isImpulseResponseLoaded() && amplifier.isPrepared())
            {
                const std::lock_guard<std::mutex> lock (installing);
                amplifier.installReadImpulseResponse();
            }
        }

        juce::String absoluteCabinetPath (LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, const LV2_Feature* const* features) const
        {
            size_t size = 0;
            uint32_t type = 0, flags = 0;
            const auto* stored = static_cast<const char*> (retrieve (handle, uris->cabinet, &size, &type, &flags));

            if (stored == nullptr || (type != uris->atomPath && type != uris->atomString) || size == 0)
                return {};

            const auto text = juce::String::fromUTF8 (stored, (int) juce::jmin (strnlen (stored, size), longestPath));
            const auto* mapPath = findFeature<LV2_State_Map_Path> (features, LV2_STATE__mapPath);
            auto* absolute = mapPath != nullptr ? mapPath->absolute_path (mapPath->handle, text.toRawUTF8()) : nullptr;

            if (absolute == nullptr)
                return text;

            const auto result = juce::String::fromUTF8 (absolute);
            freePath (features, absolute);
            return result;
        }

        // With nonRealtime held. An empty path chooses the built-in cabinet; a relative one
        // means nothing here.
        void chooseCabinet (const juce::String& path, bool readNow)
        {
            if (path.isNotEmpty() && ! juce::File::isAbsolutePath (path))
                return;

            chosenCabinet = path.isEmpty() ? juce::File() : juce::File (path);

            if (isOutOfReach (chosenCabinet))
                amplifier.useBuiltInCabinet();
            else
                amplifier.loadImpulseResponse (chosenCabinet, sampleRate, readNow);

            announceCabinet();
        }

        // With nonRealtime held, or before the instance is shared.
        void announceCabinet() noexcept { announcedCabinet.write (chosenCabinet.getFullPathName().toRawUTF8()); }

        // With nonRealtime held: a program loads the preset's sound, and its cabinet when it
        // names one, but for the rows MIDI keeps.
        void playProgram (int program, const MidiControl::Rows& keep)
        {
            if (! juce::isPositiveAndBelow (program, (int) midiPresets.size()))
                return;

            juce::MemoryBlock state;
            std::optional<juce::File> cabinet;

            // A user preset whose file has gone since the list was made leaves the settings alone.
            if (PresetLibrary::readState (midiPresets[(size_t) program], state, cabinet).failed())
                return;

            const auto xml = SavedState::fromBlock (state.getData(), (int) state.getSize());

            if (xml == nullptr)
                return;

            restoreSound (SavedState::split (juce::ValueTree::fromXml (*xml)).sound, keep);

            if (cabinet.has_value())
                chooseCabinet (cabinet->getFullPathName(), false);

            amplifier.midiControl.setCurrentProgram (program);
        }

        // The presets' values as MIDI's programs play them from the block a change arrives in,
        // NaN where a preset names none.
        std::vector<ParameterMapping::Values> programValues() const
        {
            std::vector<ParameterMapping::Values> programs;

            for (const auto& preset : midiPresets)
            {
                ParameterMapping::Values values;
                values.fill (std::numeric_limits<float>::quiet_NaN());
                juce::MemoryBlock state;

                if (PresetLibrary::readState (preset, state).wasOk())
                    if (const auto xml = SavedState::fromBlock (state.getData(), (int) state.getSize()))
                        for (size_t row = 0; row < values.size(); ++row)
                            if (const auto* child = xml->getChildByAttribute (SavedState::idProperty.toString(), ParameterTable::rows[row].id))
                                if (const auto value = ParameterTable::parseValue (child->getStringAttribute (SavedState::valueProperty)))
                                    values[row] = (float) juce::jlimit ((double) ParameterTable::rows[row].minimum, (double) ParameterTable::rows[row].maximum, *value);

                programs.push_back (values);
            }

            return programs;
        }

        void readParameterPorts() noexcept
        {
            // A port the host has not moved leaves the value where a restore, a program or MIDI
            // put it.
            for (size_t row = 0; row < numParameters; ++row)
            {
                const auto* port = parameterPorts[row];

                if (port == nullptr || ! std::isfinite (*port) || *port == seenPortValues[row])
                    continue;

                seenPortValues[row] = *port;
                parameters.write (row, *port);
                amplifier.midiControl.noteWrite ((int) row);
            }
        }

        void prepareNotifications() noexcept
        {
            if (notifyPort == nullptr)
                return;

            if (! uris.has_value())
            {
                notifyPort->atom.size = sizeof (LV2_Atom_Sequence_Body);
                return;
            }

            // A buffer too small for the sequence's header gets nothing written.
            const auto capacity = notifyPort->atom.size;
            lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (notifyPort), capacity);
            notifyOpen = lv2_atom_forge_sequence_head (&forge, &notifyFrame, 0) != 0;
        }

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

                if (announcedCabinet.read (path, length, version) && forgePathSet (path.data(), (uint32_t) length))
                    sentCabinetVersion = version;
            }

            lv2_atom_forge_pop (&forge, &notifyFrame);
        }

        bool forgePathSet (const char* path, uint32_t length) noexcept
        {
            LV2_Atom_Forge_Frame frame;

            if (lv2_atom_forge_frame_time (&forge, 0) == 0 || lv2_atom_forge_object (&forge, &frame, 0, uris->patchSet) == 0)
                return false;

            lv2_atom_forge_key (&forge, uris->patchProperty);
            lv2_atom_forge_urid (&forge, uris->cabinet);
            lv2_atom_forge_key (&forge, uris->patchValue);
            const auto written = lv2_atom_forge_path (&forge, path, length);
            lv2_atom_forge_pop (&forge, &frame);
            return written != 0;
        }

        void runBlock (uint32_t offset, uint32_t length, bool lastBlock, bool mayProcess) noexcept
        {
            std::array<float*, numChannels> channels { scratch.getWritePointer (0), scratch.getWritePointer (1) };

            for (size_t c = 0; c < channels.size(); ++c)
            {
                if (audioIn[c] != nullptr)
                    std::copy (audioIn[c] + offset, audioIn[c] + offset + length, channels[c]);
                else
                    std::fill (channels[c], channels[c] + length, 0.0f);
            }

            juce::AudioBuffer<float> buffer (channels.data(), numChannels, (int) length);

            if (mayProcess)
            {
                collectMidi (offset, length, lastBlock);

                // The host's bypass fades to the input, delayed as the amplifier's output is.
                if (enabledPort != nullptr && *enabledPort < 0.5f)
                    bypass.requestBypass();

                amplifier.process (buffer, numChannels, numChannels, midi, [&] (bool powerOn, auto&& amplify) {
                    if (! bypass.startBlock (buffer, numChannels, powerOn))
                        return false;

                    amplify();
                    bypass.finishBlock (buffer, numChannels, numChannels);
                    return true;
                });
            }
            else
            {
                buffer.clear();
            }

            midi.clear();

            for (size_t c = 0; c < channels.size(); ++c)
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

        void readPatchMessages() noexcept
        {
            if (controlPort == nullptr || ! uris.has_value())
                return;

            for (auto* event = lv2_atom_sequence_begin (&controlPort->body); ! lv2_atom_sequence_is_end (&controlPort->body, controlPort->atom.size, event); event = lv2_atom_sequence_next (event))
                if (lv2_atom_forge_is_object_type (&forge, event->body.type))
                    patchMessage (reinterpret_cast<const LV2_Atom_Object*> (&event->body));
        }

        void patchMessage (const LV2_Atom_Object* object) noexcept
        {
            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            lv2_atom_object_get (object, uris->patchProperty, &property, uris->patchValue, &value, 0);

            const auto isCabinet = property != nullptr && property->type == uris->atomUrid && reinterpret_cast<const LV2_Atom_URID*> (property)->body == uris->cabinet;

            if (object->body.otype == uris->patchGet && (property == nullptr || isCabinet))
            {
                sentCabinetVersion = 0;
                return;
            }

            if (object->body.otype != uris->patchSet || ! isCabinet || value == nullptr || (value->type != uris->atomPath && value->type != uris->atomString))
                return;

            const auto* path = static_cast<const char*> (LV2_ATOM_BODY_CONST (value));
            const auto length = (uint32_t) strnlen (path, juce::jmin ((size_t) value->size, longestPath));

            if (schedule != nullptr)
                schedule->schedule_work (schedule->handle, length, path);
            else
                requestedCabinet.write ({ path, length });
        }

        const double sampleRate;
        const LV2_URID_Map* const map;
        const LV2_Worker_Schedule* const schedule;
        std::optional<Uris> uris;
        LV2_Atom_Forge forge {};
        LV2_Atom_Forge_Frame notifyFrame {};
        bool notifyOpen = false;
        int maxBlock = defaultMaxBlock;

        const std::vector<PresetLibrary::Preset> midiPresets = PresetLibrary().list();
        PortParameters parameters;
        Amplifier amplifier { parameters };
        LatencyAlignedBypass bypass;

        // Set by the first run after activate: from then on a restored session's cabinet is read
        // in the background, so the audio thread never waits for a file.
        std::atomic<bool> audioRunning { false };

        std::array<const float*, numChannels> audioIn {};
        std::array<float*, numChannels> audioOut {};
        std::array<const float*, numParameters> parameterPorts {};
        std::array<float, numParameters> seenPortValues {};
        const float* enabledPort = nullptr;
        float* latencyPort = nullptr;
        const LV2_Atom_Sequence* controlPort = nullptr;
        LV2_Atom_Sequence* notifyPort = nullptr;

        juce::AudioBuffer<float> scratch;
        juce::MidiBuffer midi;

        // Save, restore and the cabinet's requests may come from different host threads; the
        // sound, the other of A and B and the chosen cabinet are theirs.
        std::mutex nonRealtime;
        juce::ValueTree sound { ParameterTable::stateType };
        std::optional<ParameterMapping::Values> otherSlot; // the set not playing, once B was used
        bool bActive = false;
        juce::File chosenCabinet;

        // Held while a restore installs a cabinet the audio thread has not started to play.
        std::mutex installing;
        SeqLockedText<longestPath> requestedCabinet, announcedCabinet;
        uint32_t sentCabinetVersion = 0;
        std::unique_ptr<Housekeeping> housekeeping;
    };

    Lv2Amplifier& amplifierOf (LV2_Handle handle) { return *static_cast<Lv2Amplifier*> (handle); }

    const LV2_State_Interface stateInterface {
        [] (LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle storeHandle, uint32_t, const LV2_Feature* const* features) {
            return amplifierOf (handle).save (store, storeHandle, features);
        },
        [] (LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle retrieveHandle, uint32_t, const LV2_Feature* const* features) {
            return amplifierOf (handle).restore (retrieve, retrieveHandle, features);
        }
    };

    const LV2_Worker_Interface workerInterface {
        [] (LV2_Handle handle, LV2_Worker_Respond_Function, LV2_Worker_Respond_Handle, uint32_t size, const void* data) {
            return amplifierOf (handle).work (size, data);
        },
        [] (LV2_Handle, uint32_t, const void*) { return LV2_WORKER_SUCCESS; },
        nullptr
    };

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

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    return index == 0 ? &descriptor : nullptr;
}

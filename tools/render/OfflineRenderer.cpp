#include "OfflineRenderer.h"

#include "RenderInput.h"
#include "session/StateFile.h"
#include "session/presets/PresetLibrary.h"

#include <filesystem>

namespace
{
    // A little over a second at 48 kHz: 512 KiB of stereo floats.
    constexpr int samplesPerChunk = 65536;

    juce::String quoted (const juce::File& file)
    {
        return "'" + file.getFullPathName() + "'";
    }

    juce::Result checkOutputLocation (const RenderRequest& request)
    {
        const auto& output = request.output;

        if (output.isDirectory())
            return juce::Result::fail ("output " + quoted (output) + " is a folder");

        if (! output.getParentDirectory().isDirectory())
            return juce::Result::fail ("cannot write output " + quoted (output) + ": its folder does not exist");

        // Compares the files themselves, so links and other spellings of the input's path count too.
        std::error_code error;

        if (std::filesystem::equivalent (request.input.getFullPathName().toStdString(), output.getFullPathName().toStdString(), error))
            return juce::Result::fail ("output " + quoted (output) + " is the input file; choose another name");

        return juce::Result::ok();
    }
}

OfflineRenderer::OfflineRenderer (const RenderRequest& requestToRun)
    : request (requestToRun),
      output (request.output)
{
    formatManager.registerBasicFormats();

    // Offline, the processor reads an impulse response before loadImpulseResponse returns.
    processor.setNonRealtime (true);
}

OfflineRenderer::~OfflineRenderer() = default;

juce::Result OfflineRenderer::run (const std::function<void (double)>& onProgress)
{
    using Step = juce::Result (OfflineRenderer::*)();

    for (const Step step : { &OfflineRenderer::openInput,
                             &OfflineRenderer::applyStateFile,
                             &OfflineRenderer::applyPreset,
                             &OfflineRenderer::applySettings,
                             &OfflineRenderer::loadImpulseResponse,
                             &OfflineRenderer::openWriter,
                             &OfflineRenderer::prepareEngine })
    {
        if (const auto result = (this->*step)(); result.failed())
            return result;
    }

    return processAll (onProgress);
}

juce::Result OfflineRenderer::openInput()
{
    return RenderInput::open (request.input, formatManager, reader);
}

juce::Result OfflineRenderer::applyStateFile()
{
    if (request.stateFile == juce::File())
        return juce::Result::ok();

    // The engine ignores blocks it cannot use; the same rules decide here, but out loud.
    StateFile::Contents contents;

    if (const auto result = StateFile::read (request.stateFile, "state file", contents); result.failed())
        return result;

    processor.setStateInformation (contents.block.getData(), (int) contents.block.getSize());
    return juce::Result::ok();
}

juce::Result OfflineRenderer::applyPreset()
{
    if (request.preset.isEmpty())
        return juce::Result::ok();

    PresetLibrary::Preset preset;
    preset.file = request.presetFile;

    if (! request.presetFile.exists())
    {
        const PresetLibrary library;
        const auto found = library.find (request.preset);

        if (! found.has_value())
        {
            // A damaged preset is left out of the list; the file of that name tells what is wrong.
            for (const auto& file : library.findFilesNamed (request.preset))
            {
                StateFile::Contents contents;

                if (const auto damaged = StateFile::read (file, "preset file", contents); damaged.failed())
                    return juce::Result::fail ("the preset '" + request.preset + "' is damaged: " + damaged.getErrorMessage());
            }

            return juce::Result::fail ("no preset is named '" + request.preset + "' and no file " + quoted (request.presetFile)
                                       + " exists (see --list-presets)");
        }

        preset = *found;
    }

    juce::MemoryBlock state;
    std::optional<juce::File> impulseResponse;

    if (const auto result = PresetLibrary::readState (preset, state, impulseResponse); result.failed())
        return result;

    processor.setStateInformation (state.getData(), (int) state.getSize());
    presetImpulseResponse = impulseResponse.value_or (juce::File());
    return juce::Result::ok();
}

juce::Result OfflineRenderer::applySettings()
{
    if (request.oversampling.has_value())
        processor.setOversamplingMode (*request.oversampling);

    for (const auto& setting : request.settings)
    {
        auto* parameter = processor.parameters.getParameter (setting.id);

        if (parameter == nullptr)
        {
            juce::StringArray ids;

            for (auto* each : processor.getParameters())
                if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (each))
                    ids.add (withId->paramID);

            return juce::Result::fail ("unknown parameter '" + setting.id + "'; valid IDs are " + ids.joinIntoString (", "));
        }

        // The parameter snaps the value to its grid and limits it to its range.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (setting.value));
    }

    return juce::Result::ok();
}

juce::Result OfflineRenderer::loadImpulseResponse()
{
    // --ir wins over the cabinet a preset was saved with.
    const auto fromPreset = request.impulseResponse == juce::File();
    const auto& file = fromPreset ? presetImpulseResponse : request.impulseResponse;

    if (file == juce::File())
        return juce::Result::ok();

    const auto named = "impulse response " + quoted (file) + (fromPreset ? " (named by the preset)" : "");

    if (file.isDirectory())
        return juce::Result::fail (named + " is a folder");

    if (! file.existsAsFile())
        return juce::Result::fail (named + " does not exist" + (fromPreset ? "; give --ir to choose a cabinet" : ""));

    // The engine would quietly fall back to a unit response; say so instead.
    ImpulseResponseLoader::Response response;

    if (const auto result = ImpulseResponseLoader::read (file, response); result.failed())
        return juce::Result::fail (named + " cannot be read as audio: " + result.getErrorMessage());

    // Loaded before prepareToPlay: preparing the convolution installs the response read here,
    // so it is in use from the first sample on.
    processor.loadImpulseResponse (file);
    return juce::Result::ok();
}

juce::Result OfflineRenderer::openWriter()
{
    if (const auto result = checkOutputLocation (request); result.failed())
        return result;

    if (const auto result = output.open(); result.failed())
        return juce::Result::fail ("cannot write output " + quoted (request.output) + ": " + result.getErrorMessage().fromLastOccurrenceOf (": ", false, false));

    auto stream = output.createStream();
    writer.reset (juce::WavAudioFormat().createWriterFor (stream.get(), reader->sampleRate, reader->numChannels, 32, {}, 0));

    if (writer == nullptr)
        return juce::Result::fail ("cannot write output " + quoted (request.output) + ": WAV writer refused the format");

    stream.release(); // the writer owns it now
    return juce::Result::ok();
}

juce::Result OfflineRenderer::prepareEngine()
{
    const auto channels = reader->numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (channels);
    layout.outputBuses.add (channels);

    if (! processor.setBusesLayout (layout))
        return juce::Result::fail ("the amplifier does not accept a " + channels.getDescription() + " layout");

    processor.setRateAndBufferSizeDetails (reader->sampleRate, request.blockSize);
    processor.prepareToPlay (reader->sampleRate, request.blockSize);
    return juce::Result::ok();
}

juce::Result OfflineRenderer::processAll (const std::function<void (double)>& onProgress)
{
    const auto numChannels = (int) reader->numChannels;
    const auto length = reader->lengthInSamples;
    // A failed write is the output's, which knows the system's reason.
    const auto writeFailure = [this] (const juce::Result& written) {
        return juce::Result::fail ("cannot write output " + quoted (request.output) + ": " + written.getErrorMessage().fromLastOccurrenceOf (": ", false, false));
    };

    // Read, measured and written a chunk of many blocks at a time: every read and write is a
    // system call, and the reader and writer convert whole chunks in one go. The engine still
    // gets blocks of the requested size, so the output does not depend on the chunk.
    const auto blocksPerChunk = juce::jmax (1, samplesPerChunk / request.blockSize);
    const auto chunkSize = (int) juce::jmin ((juce::int64) (blocksPerChunk * request.blockSize), juce::jmax ((juce::int64) 1, length));
    juce::AudioBuffer<float> chunk (numChannels, chunkSize);
    juce::MidiBuffer midi;
    float peak = 0.0f;
    const auto started = juce::Time::getMillisecondCounterHiRes();

    for (juce::int64 position = 0; position < length;)
    {
        const auto n = (int) juce::jmin ((juce::int64) chunkSize, length - position);

        if (! reader->read (chunk.getArrayOfWritePointers(), numChannels, position, n))
            return juce::Result::fail ("cannot read input " + quoted (request.input) + " at sample " + juce::String (position));

        for (int start = 0; start < n; start += request.blockSize)
        {
            juce::AudioBuffer<float> block (chunk.getArrayOfWritePointers(), numChannels, start, juce::jmin (request.blockSize, n - start));
            processor.processBlock (block, midi);
        }

        for (int channel = 0; channel < numChannels; ++channel)
            peak = juce::jmax (peak, chunk.getMagnitude (channel, 0, n));

        if (! writer->writeFromAudioSampleBuffer (chunk, 0, n))
        {
            writer.reset();
            return writeFailure (output.commit());
        }

        position += n;
        onProgress ((double) position / (double) length);
    }

    // The header is completed as the writer goes; the output then replaces OUTPUT in one step,
    // so readers see the old or the new file.
    writer.reset();

    if (const auto committed = output.commit(); committed.failed())
        return writeFailure (committed);

    summary.audioSeconds = (double) length / reader->sampleRate;
    summary.processingSeconds = (juce::Time::getMillisecondCounterHiRes() - started) * 0.001;
    summary.peak = peak;
    return juce::Result::ok();
}

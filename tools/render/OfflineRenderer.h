#pragma once

#include "RenderRequest.h"
#include "plugin/VirtualAmplifierProcessor.h"
#include "session/AtomicFileWriter.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>

/** Runs one audio file through a VirtualAmplifierProcessor, block by block and as fast as the
    machine allows, into a 32-bit float WAV file. The output is written through an
    AtomicFileWriter, so a failure leaves an existing OUTPUT as it was and never leaves a
    partial one.
*/
class OfflineRenderer
{
public:
    struct Summary
    {
        double audioSeconds = 0.0;
        double processingSeconds = 0.0;
        float peak = 0.0f;
    };

    explicit OfflineRenderer (const RenderRequest& request);
    ~OfflineRenderer();

    /** Checks everything the request names, then renders; the callback hears the fraction done
        after every chunk of a second or so of audio. The message of a failure is one line naming the problem.
    */
    juce::Result run (const std::function<void (double)>& onProgress);

    /** Where the output is written until it is complete. */
    juce::File getTemporaryFile() const { return output.getTemporaryFile(); }

    /** Durations and output peak of the last successful run. */
    const Summary& getSummary() const noexcept { return summary; }

private:
    juce::Result openInput();
    juce::Result applyStateFile();
    juce::Result applyPreset();
    juce::Result applySettings();
    juce::Result loadImpulseResponse();
    juce::Result openWriter();
    juce::Result prepareEngine();
    juce::Result processAll (const std::function<void (double)>& onProgress);

    const RenderRequest& request;
    juce::File presetImpulseResponse; // the cabinet the preset was saved with, if it names one
    // Deletes the unfinished output, if any, when the renderer goes.
    AtomicFileWriter output;
    juce::AudioFormatManager formatManager;
    std::unique_ptr<juce::AudioFormatReader> reader;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    VirtualAmplifierProcessor processor;
    Summary summary;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OfflineRenderer)
};

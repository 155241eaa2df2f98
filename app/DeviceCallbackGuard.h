#pragma once

#include "DeviceLayoutView.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <vector>

/** Stands between an audio device and the callback that feeds the engine, and hands that
    callback only complete, usable blocks.

    Some device layers deliver fewer channels than they announced when starting, or null
    channel pointers (the framework's JACK device drops a port whose buffer PipeWire does not
    provide, so the channels after it go missing), and a JACK device can start with inputs
    but no output while its ports connect. The callback fed is shown the device through a
    DeviceLayoutView, so always with an output; every missing or null input channel is replaced
    by silence, every missing or null output channel by a scratch channel whose content is
    dropped. A callback longer than the block size the device announced is cut into pieces no
    longer than that.

    The scratch channels are allocated when the device is about to start, on the message
    thread; the audio callback allocates nothing.
*/
class DeviceCallbackGuard : public juce::AudioIODeviceCallback
{
public:
    explicit DeviceCallbackGuard (juce::AudioIODeviceCallback& callbackToFeed);

    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceIOCallbackWithContext (const float* const* inputChannelData,
                                           int numInputChannels,
                                           float* const* outputChannelData,
                                           int numOutputChannels,
                                           int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceStopped() override;
    void audioDeviceError (const juce::String& errorMessage) override;

private:
    juce::AudioIODeviceCallback& inner;
    std::unique_ptr<DeviceLayoutView> deviceView;

    int maximumBlockSize = 0;
    juce::AudioBuffer<float> silentInputs, scratchOutputs;
    std::vector<const float*> inputPointers;
    std::vector<float*> outputPointers;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceCallbackGuard)
};

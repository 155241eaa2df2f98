/*
 * Wraps a device callback so that it always gets a full set of channel pointers. When the device
 * is about to start, it records the active channel counts and the buffer size, and sizes two
 * buffers to them: a silent input buffer and a scratch output buffer. It then hands a
 * DeviceLayoutView to the wrapped callback. Each audio callback clears the device outputs beyond
 * the recorded count, then fills two pointer tables for each piece and forwards it, using device
 * channels where they exist and the buffers otherwise. Before the first start the block size is
 * zero, so every device output is only cleared.
 */
#include "DeviceCallbackGuard.h"

DeviceCallbackGuard::DeviceCallbackGuard (juce::AudioIODeviceCallback& callbackToFeed)
    : inner (callbackToFeed)
{
}

void DeviceCallbackGuard::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    // The view is kept as a member so that the pointer passed to the inner callback below stays
    // valid until the next start replaces it.
    deviceView = std::make_unique<DeviceLayoutView> (*device);
    // The counts come from the view, so the output count is never zero. For example, a device with
    // 2 inputs and no outputs gives numInputs 2 and numOutputs 1.
    const auto numInputs = deviceView->getActiveInputChannels().countNumberOfSetBits();
    const auto numOutputs = deviceView->getActiveOutputChannels().countNumberOfSetBits();
    // A negative reported size becomes 0, which stops the callback below from feeding anything.
    maximumBlockSize = juce::jmax (0, device->getCurrentBufferSizeSamples());

    silentInputs.setSize (numInputs, maximumBlockSize);
    // Cleared once here and never written afterwards, because the inner callback only gets const
    // pointers into it.
    silentInputs.clear();
    scratchOutputs.setSize (numOutputs, maximumBlockSize);
    // Sizing the tables here means the audio callback only overwrites entries.
    inputPointers.assign ((size_t) numInputs, nullptr);
    outputPointers.assign ((size_t) numOutputs, nullptr);

    inner.audioDeviceAboutToStart (deviceView.get());
}

void DeviceCallbackGuard::audioDeviceIOCallbackWithContext (const float* const* inputChannelData,
                                                            int numInputChannels,
                                                            float* const* outputChannelData,
                                                            int numOutputChannels,
                                                            int numSamples,
                                                            const juce::AudioIODeviceCallbackContext& context)
{
    const auto deviceInput = [&] (size_t channel) -> const float* {
        // A null table yields null for every channel, so every channel falls back to the buffers
        // below.
        return (int) channel < numInputChannels && inputChannelData != nullptr ? inputChannelData[channel] : nullptr;
    };
    const auto deviceOutput = [&] (size_t channel) -> float* {
        return (int) channel < numOutputChannels && outputChannelData != nullptr ? outputChannelData[channel] : nullptr;
    };

    // Device channels beyond those announced get nothing from the callback fed; all of them
    // do while no block size has been announced.
    const auto numFed = maximumBlockSize > 0 ? outputPointers.size() : 0;
    // For example, 1 fed channel and 4 device outputs clears channels 1 to 3; with no block size
    // all 4 are cleared.
    for (auto channel = numFed; channel < (size_t) juce::jmax (0, numOutputChannels); ++channel)
        if (auto* output = deviceOutput (channel))
            juce::FloatVectorOperations::clear (output, numSamples);

    if (maximumBlockSize == 0)
        return;

    for (int position = 0; position < numSamples;)
    {
        // For example, a block size of 256 and 600 samples gives pieces of 256, 256 and 88.
        const auto blockLength = juce::jmin (maximumBlockSize, numSamples - position);

        // The scratch channels are as long as one piece, so they are not offset.
        for (size_t channel = 0; channel < inputPointers.size(); ++channel)
        {
            const auto* input = deviceInput (channel);
            // Device channels span the whole callback, so they are offset by the samples already
            // fed.
            inputPointers[channel] = input != nullptr ? input + position : silentInputs.getReadPointer ((int) channel);
        }

        for (size_t channel = 0; channel < outputPointers.size(); ++channel)
        {
            auto* output = deviceOutput (channel);
            outputPointers[channel] = output != nullptr ? output + position : scratchOutputs.getWritePointer ((int) channel);
        }

        inner.audioDeviceIOCallbackWithContext (inputPointers.data(),
                                                (int) inputPointers.size(),
                                                outputPointers.data(),
                                                (int) outputPointers.size(),
                                                blockLength,
                                                context);
        position += blockLength;
    }
}

void DeviceCallbackGuard::audioDeviceStopped()
{
    inner.audioDeviceStopped();
}

void DeviceCallbackGuard::audioDeviceError (const juce::String& errorMessage)
{
    inner.audioDeviceError (errorMessage);
}

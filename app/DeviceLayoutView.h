#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

/** A running device as the callback path behind a DeviceCallbackGuard sees it: the device
    itself in every respect but one, at least one active output channel.

    A JACK device restarts with the ports connected at the moment, and on PipeWire its outputs
    connect a little after its inputs: for a moment it has inputs and no output. The
    framework's processor player cannot give a processor with outputs a layout without any, so
    it keeps the old one and hands the processor a buffer with fewer channels than that layout
    has. Shown one output, which the guard backs with a scratch channel, the player prepares
    the processor for a layout it can take.
*/
class DeviceLayoutView : public juce::AudioIODevice
{
public:
    explicit DeviceLayoutView (juce::AudioIODevice& deviceToShow);

    juce::BigInteger getActiveOutputChannels() const override;
    juce::BigInteger getActiveInputChannels() const override;

    juce::StringArray getOutputChannelNames() override;
    juce::StringArray getInputChannelNames() override;
    juce::Array<double> getAvailableSampleRates() override;
    juce::Array<int> getAvailableBufferSizes() override;
    int getDefaultBufferSize() override;
    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels, double sampleRate, int bufferSizeSamples) override;
    void close() override;
    bool isOpen() override;
    void start (juce::AudioIODeviceCallback* callback) override;
    void stop() override;
    bool isPlaying() override;
    juce::String getLastError() override;
    int getCurrentBufferSizeSamples() override;
    double getCurrentSampleRate() override;
    int getCurrentBitDepth() override;
    int getOutputLatencyInSamples() override;
    int getInputLatencyInSamples() override;
    int getXRunCount() const noexcept override;

private:
    juce::AudioIODevice& device;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceLayoutView)
};

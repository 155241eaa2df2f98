/*
 * Forwards every AudioIODevice query and command to the wrapped device, except that the active
 * output set is never reported empty. The name and type name are copied into the base class once,
 * at construction. Everything else is read from the device on each call, so the view follows the
 * device's current state. The device is held by reference and must outlive the view.
 */
#include "DeviceLayoutView.h"

DeviceLayoutView::DeviceLayoutView (juce::AudioIODevice& deviceToShow)
    : juce::AudioIODevice (deviceToShow.getName(), deviceToShow.getTypeName()),
      device (deviceToShow)
{
}

juce::BigInteger DeviceLayoutView::getActiveOutputChannels() const
{
    auto channels = device.getActiveOutputChannels();
    // With no active output, bit 0 is set, so an input-only device reports exactly one output. A
    // non-empty set is returned unchanged.
    if (channels.isZero())
        channels.setBit (0);
    return channels;
}

// Inputs pass through unchanged, even when empty; the guard fills in for missing ones with
// silence.
juce::BigInteger DeviceLayoutView::getActiveInputChannels() const { return device.getActiveInputChannels(); }

juce::StringArray DeviceLayoutView::getOutputChannelNames() { return device.getOutputChannelNames(); }

juce::StringArray DeviceLayoutView::getInputChannelNames() { return device.getInputChannelNames(); }

juce::Array<double> DeviceLayoutView::getAvailableSampleRates() { return device.getAvailableSampleRates(); }

juce::Array<int> DeviceLayoutView::getAvailableBufferSizes() { return device.getAvailableBufferSizes(); }

int DeviceLayoutView::getDefaultBufferSize() { return device.getDefaultBufferSize(); }

juce::String DeviceLayoutView::open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels, double sampleRate, int bufferSizeSamples)
{
    return device.open (inputChannels, outputChannels, sampleRate, bufferSizeSamples);
}

void DeviceLayoutView::close() { device.close(); }

bool DeviceLayoutView::isOpen() { return device.isOpen(); }

// The callback goes straight to the device, so the device itself calls it.
void DeviceLayoutView::start (juce::AudioIODeviceCallback* callback) { device.start (callback); }

void DeviceLayoutView::stop() { device.stop(); }

bool DeviceLayoutView::isPlaying() { return device.isPlaying(); }

juce::String DeviceLayoutView::getLastError() { return device.getLastError(); }

int DeviceLayoutView::getCurrentBufferSizeSamples() { return device.getCurrentBufferSizeSamples(); }

double DeviceLayoutView::getCurrentSampleRate() { return device.getCurrentSampleRate(); }

int DeviceLayoutView::getCurrentBitDepth() { return device.getCurrentBitDepth(); }

int DeviceLayoutView::getOutputLatencyInSamples() { return device.getOutputLatencyInSamples(); }

int DeviceLayoutView::getInputLatencyInSamples() { return device.getInputLatencyInSamples(); }

int DeviceLayoutView::getXRunCount() const noexcept { return device.getXRunCount(); }

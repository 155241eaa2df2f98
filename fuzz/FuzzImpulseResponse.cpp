// Reads any bytes as an impulse response: either a reason, or a bounded, finite response.
#include "engine/ImpulseResponseLoader.h"

#include <cmath>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const juce::uint8* data, size_t size)
{
    ImpulseResponseLoader::Response response;
    const auto result = ImpulseResponseLoader::read (std::make_unique<juce::MemoryInputStream> (data, size, false), response);

    // A refused input is an accepted outcome; only a successful read must pass the checks below.
    if (result.failed())
        return 0;

    const auto& samples = response.samples;

    // A success must hold one or two channels, and between one sample and longestSeconds at the
    // response's own rate, rounded up.
    if (samples.getNumChannels() < 1 || samples.getNumChannels() > 2 || samples.getNumSamples() < 1
        || samples.getNumSamples() > (int) std::ceil (ImpulseResponseLoader::longestSeconds * response.sampleRate))
        std::abort();

    // Every sample in every channel must be a finite number.
    for (int c = 0; c < samples.getNumChannels(); ++c)
        for (int i = 0; i < samples.getNumSamples(); ++i)
            if (! std::isfinite (samples.getSample (c, i)))
                std::abort();

    return 0;
}

// Reads any bytes as a capture file: either a reason naming the file, or a capture that prepares
// and plays a few blocks.
#include "engine/capture/Capture.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    for (const auto choice : { CaptureSize::full, CaptureSize::lite })
    {
        auto loaded = Capture::loadText (std::string_view (reinterpret_cast<const char*> (data), size), "fuzz.nam", choice);

        if (loaded.capture == nullptr)
        {
            if (loaded.error.rfind ("fuzz.nam: ", 0) != 0 || loaded.error.size() <= 10)
                std::abort();
            continue;
        }

        const auto& info = loaded.capture->getInfo();
        if (! (info.sampleRate >= 8000.0 && info.sampleRate <= 768000.0) || info.numSizes < 1)
            std::abort();

        // Warming up a receptive field of a million samples takes longer than a run may.
        if (info.warmUpSamples > 20000)
            continue;

        loaded.capture->prepare (37);
        std::vector<float> samples (100);

        for (int block = 0; block < 3; ++block)
        {
            for (size_t i = 0; i < samples.size(); ++i)
                samples[i] = 0.5f * std::sin (0.05f * (float) (i + 100 * (size_t) block));
            loaded.capture->process (samples.data(), samples.size());
        }

        loaded.capture->reset();
    }

    return 0;
}

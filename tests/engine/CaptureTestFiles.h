#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

/*  The captures' reference set: models and renders of the format's reference library, kept outside
    the project in ../shared/nam beside the checkout (CMake passes its path). Tests and benchmarks
    read it from there and skip where it is missing.
*/
namespace CaptureTestFiles
{
    /** The reference set's folder, or empty where it is missing. */
    inline std::string captureFolder()
    {
        const std::string folder = KESTRUN_CAPTURE_REFERENCES;
        struct stat info;
        return stat ((folder + "/input.wav").c_str(), &info) == 0 ? folder : std::string();
    }

    /** The samples of a mono 32-bit float WAV file. */
    inline std::vector<float> readFloatWav (const std::string& path)
    {
        std::ifstream file (path, std::ios::binary);
        const std::string bytes ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());

        if (bytes.size() < 12 || bytes.compare (0, 4, "RIFF") != 0 || bytes.compare (8, 4, "WAVE") != 0)
            throw std::runtime_error (path + " is not a WAV file");

        for (size_t chunk = 12; chunk + 8 <= bytes.size();)
        {
            std::uint32_t length;
            std::memcpy (&length, bytes.data() + chunk + 4, 4);

            if (bytes.compare (chunk, 4, "data") == 0)
            {
                std::vector<float> samples (std::min<size_t> (length, bytes.size() - chunk - 8) / 4);
                std::memcpy (samples.data(), bytes.data() + chunk + 8, samples.size() * 4);
                return samples;
            }

            chunk += 8 + length + (length & 1);
        }

        throw std::runtime_error (path + " has no data chunk");
    }
}

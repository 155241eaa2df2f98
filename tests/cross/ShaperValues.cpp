// The drive section's shapers over every 257th float bit pattern, in runs of 1 to 67 samples so
// that every position in a chunk and every padding occurs. Built for the build machine from the
// plain formulas with its C library, it writes the results to standard output; built for the
// target with the engine's shapers, it reads those from standard input and counts the results
// that differ in any bit.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#if KESTRUN_WRITE_REFERENCE
#include "reference/ReferenceShapers.h"
#else
#include "engine/dsp/native/Shapers.h"
#endif

namespace
{
    constexpr std::uint64_t step = 257;

    struct Shaper
    {
        const char* name;
#if KESTRUN_WRITE_REFERENCE
        float (*shape) (float);
#else
        void (*shape) (float*, size_t);
#endif
    };

#if KESTRUN_WRITE_REFERENCE
    const Shaper shapers[] = { { "biasedTanh", ReferenceShapers::biasedTanh },
                               { "exponentialSoftClip", ReferenceShapers::exponentialSoftClip },
                               { "asymmetricTanh", ReferenceShapers::asymmetricTanh } };
#else
    const Shaper shapers[] = { { "biasedTanh", Shapers::biasedTanh },
                               { "exponentialSoftClip", Shapers::exponentialSoftClip },
                               { "asymmetricTanh", Shapers::asymmetricTanh } };
#endif
}

int main()
{
    std::vector<float> inputs, outputs, expected;
    std::uint64_t compared = 0, mismatches = 0;
    size_t runLength = 1;

    for (std::uint64_t bits = 0; bits <= 0xffffffffu;)
    {
        inputs.clear();
        for (; bits <= 0xffffffffu && inputs.size() < runLength; bits += step)
        {
            const auto pattern = (std::uint32_t) bits;
            float x;
            std::memcpy (&x, &pattern, sizeof (x));
            inputs.push_back (x);
        }

        runLength = runLength % 67 + 1;

        for (const auto& shaper : shapers)
        {
            outputs = inputs;
#if KESTRUN_WRITE_REFERENCE
            for (auto& value : outputs)
                value = shaper.shape (value);

            if (std::fwrite (outputs.data(), sizeof (float), outputs.size(), stdout) != outputs.size())
                return 1;
#else
            shaper.shape (outputs.data(), outputs.size());
            expected.resize (outputs.size());

            if (std::fread (expected.data(), sizeof (float), expected.size(), stdin) != expected.size())
            {
                std::fprintf (stderr, "the build machine's values ended early\n");
                return 1;
            }

            for (size_t i = 0; i < outputs.size(); ++i)
                if (std::memcmp (&outputs[i], &expected[i], sizeof (float)) != 0 && mismatches++ < 10)
                    std::printf ("%s (%a): %a here, %a on the build machine\n", shaper.name, (double) inputs[i], (double) outputs[i], (double) expected[i]);

            compared += outputs.size();
#endif
        }
    }

#if ! KESTRUN_WRITE_REFERENCE
    if (std::fgetc (stdin) != EOF)
    {
        std::fprintf (stderr, "the build machine wrote more values than were compared\n");
        return 1;
    }

    std::printf ("%llu of %llu results differ from the build machine's\n", (unsigned long long) mismatches, (unsigned long long) compared);
    return mismatches == 0 && compared > 0 ? 0 : 1;
#else
    return std::fflush (stdout) == 0 ? 0 : 1;
#endif
}

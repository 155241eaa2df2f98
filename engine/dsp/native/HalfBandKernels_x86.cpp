// The half-band filters' sums on x86: eight outputs in two SSE2 registers, or sixteen in two AVX
// registers where allowed.
#include "HalfBandKernels.h"

#if KESTRUN_X86_SIMD

#include "SimdLevel.h"

#include <cstring>

namespace
{
    typedef float Floats4 __attribute__ ((vector_size (16)));
    typedef float Floats8 __attribute__ ((vector_size (32)));

    // Consecutive outputs from the first given on, two vectors of them at a time; returns the
    // first output left over. Vector is a generic vector of floats, compiled for the instruction
    // set of the function it is inlined into; loads and stores go through memcpy, so no vector is
    // passed in a call.
    template <typename Vector>
    [[gnu::always_inline]] inline size_t filterInVectors (const float* taps, size_t numTaps, const float* history, float* output, size_t first, size_t numOutputs) noexcept
    {
        constexpr size_t lanes = sizeof (Vector) / sizeof (float);
        const auto newest = 2 * numTaps - 1;
        auto i = first;

        for (; i + 2 * lanes <= numOutputs; i += 2 * lanes)
        {
            Vector sums[2] {};

            for (size_t m = 0; m < numTaps; ++m)
            {
                const auto t = taps[m];
                Vector tap;
                if constexpr (lanes == 4)
                    tap = Vector { t, t, t, t };
                else
                    tap = Vector { t, t, t, t, t, t, t, t };

                for (size_t v = 0; v < 2; ++v)
                {
                    Vector older, newer;
                    std::memcpy (&older, history + i + m + lanes * v, sizeof (Vector));
                    std::memcpy (&newer, history + i + newest - m + lanes * v, sizeof (Vector));
                    sums[v] = sums[v] + (older + newer) * tap;
                }
            }

            std::memcpy (output + i, &sums[0], sizeof (Vector));
            std::memcpy (output + i + lanes, &sums[1], sizeof (Vector));
        }

        return i;
    }

    // No fused multiply-adds: AVX alone.
    __attribute__ ((target ("avx"))) size_t filterSixteenAtATime (const float* taps, size_t numTaps, const float* history, float* output, size_t numOutputs) noexcept
    {
        return filterInVectors<Floats8> (taps, numTaps, history, output, 0, numOutputs);
    }
}

size_t HalfBandKernels::filter (const float* taps, size_t numTaps, const float* history, float* output, size_t numOutputs) noexcept
{
    const auto first = SimdLevel::allows (SimdLevel::Set::avx) ? filterSixteenAtATime (taps, numTaps, history, output, numOutputs) : 0;
    return filterInVectors<Floats4> (taps, numTaps, history, output, first, numOutputs);
}

#endif

// DriveChain's three filters of a channel in the lanes of one SSE2 register.
#include "DriveChainKernels.h"

#if KESTRUN_X86_SIMD

#include "FilterLanes.h"

namespace
{
    // The coefficients as SSE registers, loaded unaligned once per call.
    struct Registers
    {
        __m128 g, h, gPlusR2;
    };

    template <size_t numChannels>
    void filterChannels (const Registers& r, float* const* runs, DriveChainKernels::ChannelStates* states, size_t length) noexcept
    {
        // The states are held in registers across the whole run and stored back only at the end,
        // so consecutive calls continue each filter's recursion.
        __m128 s1[numChannels], s2[numChannels];

        for (size_t c = 0; c < numChannels; ++c)
        {
            s1[c] = _mm_loadu_ps (states[c].s1);
            s2[c] = _mm_loadu_ps (states[c].s2);
        }

        for (size_t i = 0; i < length; ++i)
        {
            for (size_t c = 0; c < numChannels; ++c)
            {
                // _mm_setr_ps fills lanes in order: high-pass run in lane 0, the two low-pass runs
                // in lanes 1 and 2, and zero in the spare lane 3.
                const auto input = _mm_setr_ps (runs[3 * c][i], runs[3 * c + 1][i], runs[3 * c + 2][i], 0.0f);

                const FilterLanes::StateVariable y (input, r.g, r.h, r.gPlusR2, s1[c], s2[c]);

                // _mm_cvtss_f32 reads lane 0, so upper first moves lane 1 down for the first
                // low-pass, and movehl moves lanes 2 and 3 down so lane 2 comes out for the
                // second.
                runs[3 * c][i] = _mm_cvtss_f32 (y.highPass);
                runs[3 * c + 1][i] = _mm_cvtss_f32 (FilterLanes::upper (y.lowPass));
                runs[3 * c + 2][i] = _mm_cvtss_f32 (_mm_movehl_ps (y.lowPass, y.lowPass));
            }
        }

        for (size_t c = 0; c < numChannels; ++c)
        {
            _mm_storeu_ps (states[c].s1, s1[c]);
            _mm_storeu_ps (states[c].s2, s2[c]);
        }
    }
}

size_t DriveChainKernels::filter (const Coefficients& coefficients, float* const* runs, ChannelStates* states, size_t numChannels, size_t length) noexcept
{
    // No SimdLevel check is made here, and the function returns length for any input, so the
    // scalar loop gets nothing after it.
    const Registers r { _mm_loadu_ps (coefficients.g), _mm_loadu_ps (coefficients.h), _mm_loadu_ps (coefficients.gPlusR2) };

    // A numChannels other than 2 is treated as one channel.
    if (numChannels == 2)
        filterChannels<2> (r, runs, states, length);
    else
        filterChannels<1> (r, runs, states, length);

    return length;
}

#endif

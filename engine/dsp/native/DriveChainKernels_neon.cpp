// DriveChain's three filters of a channel in the lanes of one NEON register.
#include "DriveChainKernels.h"

#if KESTRUN_NEON_SIMD

#include "FilterLanesNeon.h"
#include "SimdLevel.h"

namespace
{
    // The three coefficient vectors, loaded once per call so that every sample's step reads them
    // from registers.
    struct Registers
    {
        float32x4_t g, h, gPlusR2;
    };

    template <size_t numChannels>
    void filterChannels (const Registers& r, float* const* runs, DriveChainKernels::ChannelStates* states, size_t length) noexcept
    {
        // Each channel's two states stay in registers for the whole run and go back to states only
        // after the last sample, so the next call carries each recursion on from where this one
        // stopped.
        float32x4_t s1[numChannels], s2[numChannels];

        for (size_t c = 0; c < numChannels; ++c)
        {
            s1[c] = vld1q_f32 (states[c].s1);
            s2[c] = vld1q_f32 (states[c].s2);
        }

        for (size_t i = 0; i < length; ++i)
        {
            for (size_t c = 0; c < numChannels; ++c)
            {
                // Lanes 0 to 2 take sample i of the channel's three runs; lane 3 gets zero, and
                // its state, written back with the others, feeds no run.
                const float in[4] { runs[3 * c][i], runs[3 * c + 1][i], runs[3 * c + 2][i], 0.0f };
                const FilterLanesNeon::StateVariable<float32x4_t> y (vld1q_f32 (in), r.g, r.h, r.gPlusR2, s1[c], s2[c]);

                // Each run keeps only its own filter's output: lane 0 of the high-pass result, and
                // lanes 1 and 2 of the low-pass result.
                runs[3 * c][i] = vgetq_lane_f32 (y.highPass, 0);
                runs[3 * c + 1][i] = vgetq_lane_f32 (y.lowPass, 1);
                runs[3 * c + 2][i] = vgetq_lane_f32 (y.lowPass, 2);
            }
        }

        for (size_t c = 0; c < numChannels; ++c)
        {
            vst1q_f32 (states[c].s1, s1[c]);
            vst1q_f32 (states[c].s2, s2[c]);
        }
    }
}

size_t DriveChainKernels::filter (const Coefficients& coefficients, float* const* runs, ChannelStates* states, size_t numChannels, size_t length) noexcept
{
    if (! SimdLevel::allows (SimdLevel::Set::neon))
        return 0;

    const Registers r { vld1q_f32 (coefficients.g), vld1q_f32 (coefficients.h), vld1q_f32 (coefficients.gPlusR2) };

    // Any count other than 2 is filtered as one channel.
    if (numChannels == 2)
        filterChannels<2> (r, runs, states, length);
    else
        filterChannels<1> (r, runs, states, length);

    // All length samples are done here, so no tail is left for the scalar loop.
    return length;
}

#endif

// CabinetVoicing's two channels in the two lanes of a NEON register.
#include "CabinetKernels.h"

#if KESTRUN_NEON_SIMD

#include "FilterLanesNeon.h"
#include "SimdLevel.h"

using FilterLanesNeon::pair;

namespace
{
    // Broadcasts one filter's coefficients to both lanes, since both channels share the cabinet's
    // coefficients.
    struct StateVariable
    {
        float32x2_t g, h, gPlusR2;

        // c holds g, h and g + R2 in that order, as laid out in Coefficients.
        explicit StateVariable (const float* c) noexcept
            : g (vdup_n_f32 (c[0])), h (vdup_n_f32 (c[1])), gPlusR2 (vdup_n_f32 (c[2])) {}

        // The high-pass output serves the low cut, and the low-pass output serves the two top
        // cuts.
        template <bool highPass>
        float32x2_t step (float32x2_t input, float32x2_t& s1, float32x2_t& s2) const noexcept
        {
            const FilterLanesNeon::StateVariable<float32x2_t> y (input, g, h, gPlusR2, s1, s2);
            return highPass ? y.highPass : y.lowPass;
        }
    };
}

size_t CabinetKernels::processPair (const Coefficients& coefficients, float* left, float* right, ChannelStates& leftStates, ChannelStates& rightStates, size_t numSamples) noexcept
{
    // Returning 0 when NEON is not allowed leaves all the samples to the scalar code.
    if (! SimdLevel::allows (SimdLevel::Set::neon))
        return 0;

    const StateVariable lowCut (coefficients.lowCut), topCut1 (coefficients.topCut1), topCut2 (coefficients.topCut2);
    // Coefficients go into both lanes, and states are paired with left in lane 0 and right in lane
    // 1.
    float32x2_t peak[4][5], peakState[4][2];

    for (size_t p = 0; p < 4; ++p)
    {
        for (size_t k = 0; k < 5; ++k)
            peak[p][k] = vdup_n_f32 (coefficients.peaks[p][k]);
        for (size_t k = 0; k < 2; ++k)
            peakState[p][k] = pair (leftStates.peaks[p][k], rightStates.peaks[p][k]);
    }

    // The states stay in registers across the loop and are written back only after it.
    auto lowCut1 = pair (leftStates.lowCut[0], rightStates.lowCut[0]), lowCut2 = pair (leftStates.lowCut[1], rightStates.lowCut[1]);
    auto top1s1 = pair (leftStates.topCut1[0], rightStates.topCut1[0]), top1s2 = pair (leftStates.topCut1[1], rightStates.topCut1[1]);
    auto top2s1 = pair (leftStates.topCut2[0], rightStates.topCut2[0]), top2s2 = pair (leftStates.topCut2[1], rightStates.topCut2[1]);

    // The stage order, low cut then four peaks then two top cuts, must match the scalar path's, or
    // the lanes' results would differ from it.
    for (size_t i = 0; i < numSamples; ++i)
    {
        auto x = lowCut.step<true> (pair (left[i], right[i]), lowCut1, lowCut2);

        for (size_t p = 0; p < 4; ++p)
            x = FilterLanesNeon::biquad (x, peak[p], peakState[p]);

        x = topCut1.step<false> (x, top1s1, top1s2);
        x = topCut2.step<false> (x, top2s1, top2s2);
        left[i] = vget_lane_f32 (x, 0);
        right[i] = vget_lane_f32 (x, 1);
    }

    // Splits a register back into its two channels: lane 0 is left, lane 1 is right.
    const auto store = [] (float32x2_t v, float& l, float& r) {
        l = vget_lane_f32 (v, 0);
        r = vget_lane_f32 (v, 1);
    };

    // Writing the states back lets the next block, scalar or vector, continue each filter. Nothing
    // is flushed here.
    store (lowCut1, leftStates.lowCut[0], rightStates.lowCut[0]);
    store (lowCut2, leftStates.lowCut[1], rightStates.lowCut[1]);
    store (top1s1, leftStates.topCut1[0], rightStates.topCut1[0]);
    store (top1s2, leftStates.topCut1[1], rightStates.topCut1[1]);
    store (top2s1, leftStates.topCut2[0], rightStates.topCut2[0]);
    store (top2s2, leftStates.topCut2[1], rightStates.topCut2[1]);

    for (size_t p = 0; p < 4; ++p)
        for (size_t k = 0; k < 2; ++k)
            store (peakState[p][k], leftStates.peaks[p][k], rightStates.peaks[p][k]);

    // This reports every sample as done, including when numSamples is 0.
    return numSamples;
}

#endif

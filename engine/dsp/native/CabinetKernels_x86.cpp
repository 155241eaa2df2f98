// CabinetVoicing's two channels in the lanes of one SSE2 register.
#include "CabinetKernels.h"

#if KESTRUN_X86_SIMD

#include "FilterLanes.h"

using FilterLanes::pair;
using FilterLanes::upper;

namespace
{
    // Holds one filter's coefficients broadcast to every lane, since both channels share them.
    struct StateVariable
    {
        __m128 g, h, gPlusR2;

        // c holds g, h and g + R2 in that order, as laid out in Coefficients.
        explicit StateVariable (const float* c) noexcept
            : g (_mm_set1_ps (c[0])), h (_mm_set1_ps (c[1])), gPlusR2 (_mm_set1_ps (c[2])) {}

        // The high-pass output serves the low cut, and the low-pass output serves the two top
        // cuts.
        template <bool highPass>
        __m128 step (__m128 input, __m128& s1, __m128& s2) const noexcept
        {
            const FilterLanes::StateVariable y (input, g, h, gPlusR2, s1, s2);
            return highPass ? y.highPass : y.lowPass;
        }
    };
}

// Unlike the NEON build there is no runtime check, so whenever KESTRUN_X86_SIMD is set this path
// runs every sample.
size_t CabinetKernels::processPair (const Coefficients& coefficients, float* left, float* right, ChannelStates& leftStates, ChannelStates& rightStates, size_t numSamples) noexcept
{
    const StateVariable lowCut (coefficients.lowCut), topCut1 (coefficients.topCut1), topCut2 (coefficients.topCut2);
    // Peak coefficients are broadcast, while each state is paired from the left and right
    // channels.
    __m128 peak[4][5], peakState[4][2];

    for (size_t p = 0; p < 4; ++p)
    {
        for (size_t k = 0; k < 5; ++k)
            peak[p][k] = _mm_set1_ps (coefficients.peaks[p][k]);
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
            x = FilterLanes::biquad (x, peak[p], peakState[p]);

        x = topCut1.step<false> (x, top1s1, top1s2);
        x = topCut2.step<false> (x, top2s1, top2s2);
        // _mm_store_ss writes the lowest lane, the left channel's. upper brings the right
        // channel's value down to that lane.
        _mm_store_ss (left + i, x);
        _mm_store_ss (right + i, upper (x));
    }

    const auto store = [] (__m128 v, float& l, float& r) {
        l = _mm_cvtss_f32 (v);
        r = _mm_cvtss_f32 (upper (v));
    };

    // Writing the states back lets the next block continue each filter. Nothing is flushed here.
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

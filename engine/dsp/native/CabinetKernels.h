#pragma once

#include "SimdSwitch.h"

#include <cstddef>

/** The vector part of CabinetVoicing: two channels side by side in the lanes of one register,
    each lane taking every sample through the seven stages with the scalar code's multiplies and
    adds in the same order.
*/
namespace CabinetKernels
{
    /** A state-variable filter's g, h and g + R2; a peak's b0, b1, b2, a1 and a2, normalised. */
    struct Coefficients
    {
        float lowCut[3];
        float peaks[4][5];
        float topCut1[3], topCut2[3];
    };

    struct ChannelStates
    {
        float lowCut[2];
        float peaks[4][2];
        float topCut1[2], topCut2[2];
    };

    /** Runs numSamples samples of two channels through the stages, in place, and returns how many
        it ran: numSamples, or none without vector code.
    */
#if KESTRUN_X86_SIMD || KESTRUN_NEON_SIMD
    size_t processPair (const Coefficients& coefficients, float* left, float* right, ChannelStates& leftStates, ChannelStates& rightStates, size_t numSamples) noexcept;
#else
    inline size_t processPair (const Coefficients&, float*, float*, ChannelStates&, ChannelStates&, size_t) noexcept
    {
        return 0;
    }
#endif
}

#pragma once

#include "SimdSwitch.h"

#include <cstddef>

/** The vector part of ToneFilter's cascades: the cascades of two channels side by side in the
    lanes of one register, each lane taking every sample through its own filters with the scalar
    code's multiplies and adds in the same order.
*/
namespace CascadeKernels
{
    /** The length of the cascades: the tone stack's four bands. */
    constexpr size_t numFilters = 4;

    /** Runs numSamples samples of each channel through its numFilters filters, in place: the
        coefficients c0, c1, c2, c3 and c4 of each filter as IIRFilter keeps them, and its two
        states. Returns how many samples it ran: numSamples, or none without vector code.
    */
#if KESTRUN_X86_SIMD || KESTRUN_NEON_SIMD
    size_t processPair (const float (*leftCoefficients)[5], const float (*rightCoefficients)[5], float (*leftStates)[2], float (*rightStates)[2], float* left, float* right, size_t numSamples) noexcept;
#else
    inline size_t processPair (const float (*)[5], const float (*)[5], float (*)[2], float (*)[2], float*, float*, size_t) noexcept
    {
        return 0;
    }
#endif
}

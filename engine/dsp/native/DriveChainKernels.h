#pragma once

#include "SimdSwitch.h"

#include <cstddef>

/** The vector part of DriveChain's filters: the high-pass and the two low-passes of one channel
    side by side in the lanes of one register, each lane stepping its own filter with the scalar
    step's multiplies and adds in the same order, so that the three recursions take the time of
    one.
*/
namespace DriveChainKernels
{
    /** Lanes 0 to 2 hold the high-pass, the first and the second low-pass; lane 3 is spare. */
    struct Coefficients
    {
        float g[4], h[4], gPlusR2[4];
    };

    struct ChannelStates
    {
        float s1[4], s2[4];
    };

    /** Filters the first length samples of three runs in each of numChannels channels (one or
        two), in place: runs[3 c] through the high-pass of channel c, runs[3 c + 1] and
        runs[3 c + 2] through the first and the second low-pass. Returns how many samples it
        filtered: length, or none without vector code.
    */
#if KESTRUN_X86_SIMD || KESTRUN_NEON_SIMD
    size_t filter (const Coefficients& coefficients, float* const* runs, ChannelStates* states, size_t numChannels, size_t length) noexcept;
#else
    inline size_t filter (const Coefficients&, float* const*, ChannelStates*, size_t, size_t) noexcept
    {
        return 0;
    }
#endif
}

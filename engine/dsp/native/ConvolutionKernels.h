#pragma once

#include "SimdSwitch.h"

#include <cstddef>

/** The vector parts of UniformConvolutionEngine's spectral sums. Each computes the bins from 0 on
    that whole vectors cover, every lane with the scalar code's products summed in its order, and
    returns the first bin left to the scalar code; without vector code, none.
*/
namespace ConvolutionKernels
{
    /** The input spectra of the older segments in the order they are summed: each step goes
        back by the segments a response segment spans, wrapping around the ring of inputs.
    */
    struct SegmentWalk
    {
        const float* inputs;
        const float* responses;
        size_t stride, newest, step, numInputs, numSegments;

        size_t next (size_t index) const noexcept
        {
            index += step;
            return index >= numInputs ? index - numInputs : index;
        }

        template <typename Fn>
        void forEachOlder (Fn&& fn) const noexcept
        {
            auto index = newest;

            for (size_t segment = 1; segment < numSegments; ++segment)
            {
                index = next (index);
                fn (inputs + index * stride, responses + segment * stride);
            }
        }
    };

#if KESTRUN_X86_SIMD || KESTRUN_NEON_SIMD
    /** Sums the older segments' products of the bins below half into sum's real and imaginary
        halves.
    */
    size_t accumulateOlder (float* sum, const SegmentWalk& walk, size_t half) noexcept;

    /** Adds the newest segment's products x h to the older segments' sum, into out. */
    size_t addNewest (const float* x, const float* h, const float* olderSum, float* out, size_t half) noexcept;
#else
    inline size_t accumulateOlder (float*, const SegmentWalk&, size_t) noexcept
    {
        return 0;
    }

    inline size_t addNewest (const float*, const float*, const float*, float*, size_t) noexcept
    {
        return 0;
    }
#endif
}

#pragma once

#include "SimdSwitch.h"

#include <cmath>
#include <complex>
#include <cstddef>

/** The vector parts of MixedRadixFft's passes over split real and imaginary arrays, and the
    complex product that every lane of them computes as the scalar butterflies do. Each pass
    kernel computes the blocks from 0 on that whole vectors cover and returns the first one left
    to the scalar loop; without vector code, none.
*/
namespace FftKernels
{
    // std::complex<float> multiplication as compiled, including its library call that sorts
    // out infinities when both parts of the plain product come out as NaN.
    [[gnu::noinline]] inline std::complex<float> complexProduct (std::complex<float> a, std::complex<float> b) noexcept
    {
        return a * b;
    }

    inline void multiply (float ar, float ai, float br, float bi, float& rr, float& ri) noexcept
    {
        rr = ar * br - ai * bi;
        ri = ar * bi + ai * br;

        if (std::isnan (rr) && std::isnan (ri))
        {
            const auto product = complexProduct ({ ar, ai }, { br, bi });
            rr = product.real();
            ri = product.imag();
        }
    }

#if KESTRUN_X86_SIMD || KESTRUN_NEON_SIMD
    /** A radix-2 pass of butterflies on neighbours (length 1), with the one twiddle w. */
    size_t radix2Neighbours (float* r, float* m, size_t size, float wr, float wi) noexcept;

    /** A radix-4 pass of butterflies length apart, with the pass's twiddles tw. */
    size_t radix4 (float* r, float* m, size_t size, size_t length, const float* tw, bool inverse) noexcept;
#else
    inline size_t radix2Neighbours (float*, float*, size_t, float, float) noexcept
    {
        return 0;
    }

    inline size_t radix4 (float*, float*, size_t, size_t, const float*, bool) noexcept
    {
        return 0;
    }
#endif
}

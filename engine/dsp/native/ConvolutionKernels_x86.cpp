// The convolution's spectral sums on x86: tiles of bins in SSE2, AVX or AVX-512 registers, the
// widest allowed, and the newest segment four bins at a time.
#include "ConvolutionKernels.h"

#if KESTRUN_X86_SIMD

#include "SimdLevel.h"

#include <immintrin.h>

#include <cstring>

namespace
{
    using ConvolutionKernels::SegmentWalk;

    constexpr size_t cacheLineFloats = 64 / sizeof (float);

    // Elementwise vector arithmetic rounds as the scalar operations do, lane by lane, and the
    // sums of a tile stay in registers while all segments are added.
    constexpr size_t prefetchSegments = 8;

    // Asks for the cache lines of a tile of bins in the input and response segments that the
    // walk reaches prefetchSegments after this one: real and imaginary parts of each.
    inline void prefetchTile (const SegmentWalk& walk, size_t ahead, size_t segment, size_t bin, size_t half, size_t tileFloats) noexcept
    {
        if (segment + prefetchSegments >= walk.numSegments)
            return;

        const auto* xa = walk.inputs + ahead * walk.stride + bin;
        const auto* ha = walk.responses + (segment + prefetchSegments) * walk.stride + bin;

        for (size_t line = 0; line < tileFloats; line += cacheLineFloats)
        {
            _mm_prefetch ((const char*) (xa + line), _MM_HINT_T0);
            _mm_prefetch ((const char*) (xa + half + line), _MM_HINT_T0);
            _mm_prefetch ((const char*) (ha + line), _MM_HINT_T0);
            _mm_prefetch ((const char*) (ha + half + line), _MM_HINT_T0);
        }
    }

    // Four, eight and sixteen floats as the compiler's generic vectors, so that one loop serves
    // every instruction set: each function below that instantiates it is compiled for its own.
    typedef float Floats4 __attribute__ ((vector_size (16)));
    typedef float Floats8 __attribute__ ((vector_size (32)));
    typedef float Floats16 __attribute__ ((vector_size (64)));

    // Sums the older segments' products into tiles of four vectors of bins, returning the first
    // bin no whole tile covers. Loads and stores go through memcpy and nothing here takes a
    // vector as an argument, so the loop is inlined into, and compiled for, each caller's set.
    template <typename Vector>
    [[gnu::always_inline]] inline size_t accumulateTiles (float* sum, const SegmentWalk& walk, size_t half) noexcept
    {
        constexpr size_t lanes = sizeof (Vector) / sizeof (float), tile = 4 * lanes;
        size_t bin = 0;

        for (; bin + tile <= half; bin += tile)
        {
            Vector re[4] {}, im[4] {};
            auto index = walk.newest, ahead = walk.newest;

            for (size_t k = 0; k < prefetchSegments; ++k)
                ahead = walk.next (ahead);

            for (size_t segment = 1; segment < walk.numSegments; ++segment)
            {
                index = walk.next (index);
                ahead = walk.next (ahead);
                const auto* x = walk.inputs + index * walk.stride;
                const auto* h = walk.responses + segment * walk.stride;

                prefetchTile (walk, ahead, segment, bin, half, tile);

                for (size_t v = 0; v < 4; ++v)
                {
                    const auto offset = bin + lanes * v;
                    Vector xr, xi, hr, hi;
                    std::memcpy (&xr, x + offset, sizeof (Vector));
                    std::memcpy (&xi, x + half + offset, sizeof (Vector));
                    std::memcpy (&hr, h + offset, sizeof (Vector));
                    std::memcpy (&hi, h + half + offset, sizeof (Vector));
                    re[v] = (re[v] + xr * hr) - xi * hi;
                    im[v] = (im[v] + xr * hi) + xi * hr;
                }
            }

            for (size_t v = 0; v < 4; ++v)
            {
                std::memcpy (sum + bin + lanes * v, &re[v], sizeof (Vector));
                std::memcpy (sum + half + bin + lanes * v, &im[v], sizeof (Vector));
            }
        }

        return bin;
    }

    size_t accumulateTilesSse (float* sum, const SegmentWalk& walk, size_t half) noexcept
    {
        return accumulateTiles<Floats4> (sum, walk, half);
    }

    __attribute__ ((target ("avx"))) size_t accumulateTilesAvx (float* sum, const SegmentWalk& walk, size_t half) noexcept
    {
        return accumulateTiles<Floats8> (sum, walk, half);
    }

    __attribute__ ((target ("avx512f"))) size_t accumulateTilesAvx512 (float* sum, const SegmentWalk& walk, size_t half) noexcept
    {
        return accumulateTiles<Floats16> (sum, walk, half);
    }
}

size_t ConvolutionKernels::accumulateOlder (float* sum, const SegmentWalk& walk, size_t half) noexcept
{
    // A set's tiles cover all bins or, when the spectrum is narrower than one, none.
    size_t bin = 0;

    if (SimdLevel::allows (SimdLevel::Set::avx512))
        bin = accumulateTilesAvx512 (sum, walk, half);

    if (bin == 0 && SimdLevel::allows (SimdLevel::Set::avx))
        bin = accumulateTilesAvx (sum, walk, half);

    if (bin == 0)
        bin = accumulateTilesSse (sum, walk, half);

    return bin;
}

size_t ConvolutionKernels::addNewest (const float* x, const float* h, const float* olderSum, float* out, size_t half) noexcept
{
    size_t bin = 0;

    for (; bin + 4 <= half; bin += 4)
    {
        const auto xr = _mm_loadu_ps (x + bin), xi = _mm_loadu_ps (x + half + bin);
        const auto hr = _mm_loadu_ps (h + bin), hi = _mm_loadu_ps (h + half + bin);
        auto re = _mm_loadu_ps (olderSum + bin), im = _mm_loadu_ps (olderSum + half + bin);
        re = _mm_sub_ps (_mm_add_ps (re, _mm_mul_ps (xr, hr)), _mm_mul_ps (xi, hi));
        im = _mm_add_ps (_mm_add_ps (im, _mm_mul_ps (xr, hi)), _mm_mul_ps (xi, hr));
        _mm_storeu_ps (out + bin, re);
        _mm_storeu_ps (out + half + bin, im);
    }

    return bin;
}

#endif

// The shapers on x86: four lanes in SSE2, tanhf eight in AVX2 or sixteen in AVX-512 where allowed.
#include "SimdSwitch.h"

#if KESTRUN_X86_SIMD

#include "Shapers.h"

#include "ShaperLanes.h"
#include "SimdLevel.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace
{
    // Samples are shaped in chunks of this many, short enough for scratch arrays on the stack.
    constexpr size_t chunkLength = 32;

    inline __m128 select (__m128 mask, __m128 ifSet, __m128 ifClear) noexcept
    {
        return _mm_or_ps (_mm_and_ps (mask, ifSet), _mm_andnot_ps (mask, ifClear));
    }

    // tanhf in place over a chunk padded to whole groups of four, four at a time.
    void tanhOfChunkNarrow (float* values, size_t padded) noexcept
    {
        using namespace ShaperLanes;

        for (size_t i = 0; i < padded; i += 4)
        {
            const auto x = load<Float4> (values + i);
            const auto small = _mm_cmple_ps (_mm_andnot_ps (_mm_set1_ps (-0.0f), (__m128) x), _mm_set1_ps (smallLimit));
            store (values + i, _mm_movemask_ps (small) == 0xf ? tanhOf<true> (x) : tanhOf<false> (x));
        }
    }

    // tanhf in place over the first length values, which are padded to whole groups of four.
    void tanhOfChunk (float* values, size_t, size_t padded) noexcept
    {
        if (SimdLevel::allows (SimdLevel::Set::avx512))
            ShapersAvx512::tanhOfChunk (values, padded);
        else if (SimdLevel::allows (SimdLevel::Set::avx2))
            ShapersAvx2::tanhOfChunk (values, padded);
        else
            tanhOfChunkNarrow (values, padded);
    }

    // Runs a chunk function over the samples, chunk by chunk: in place where a chunk is whole
    // groups of four, through a buffer padded with zeros where it is not.
    template <typename ChunkFunction>
    void inChunks (float* samples, size_t numSamples, ChunkFunction&& shapeChunk) noexcept
    {
        for (size_t start = 0; start < numSamples; start += chunkLength)
        {
            const auto length = std::min (chunkLength, numSamples - start);

            if (length % 4 == 0)
            {
                shapeChunk (samples + start, length, length);
                continue;
            }

            alignas (16) float chunk[chunkLength];
            const auto padded = (length + 3) & ~size_t { 3 };
            std::copy (samples + start, samples + start + length, chunk);
            std::fill (chunk + length, chunk + padded, 0.0f);
            shapeChunk (chunk, length, padded);
            std::copy (chunk, chunk + length, samples + start);
        }
    }
}

void Shapers::biasedTanh (float* samples, size_t numSamples) noexcept
{
    inChunks (samples, numSamples, [] (float* values, size_t length, size_t padded) {
        for (size_t i = 0; i < padded; i += 4)
        {
            const auto x = _mm_loadu_ps (values + i);
            auto t = _mm_mul_ps (_mm_set1_ps (0.1f), x);
            t = _mm_mul_ps (t, x);
            _mm_storeu_ps (values + i, _mm_add_ps (t, x));
        }

        tanhOfChunk (values, length, padded);
    });
}

void Shapers::exponentialSoftClip (float* samples, size_t numSamples) noexcept
{
    inChunks (samples, numSamples, [] (float* values, size_t length, size_t padded) {
        alignas (16) float doubled[chunkLength];
        const auto zero = _mm_setzero_ps();

        // e^(-a) above zero, e^a at and below it; from |a| > 18 on the result is exactly +-1.
        for (size_t i = 0; i < padded; i += 4)
        {
            const auto x = _mm_loadu_ps (values + i);
            const auto a = _mm_add_ps (x, x);
            _mm_store_ps (doubled + i, a);

            const auto positive = _mm_cmpgt_ps (a, zero);
            const auto limited = select (positive, _mm_cmpgt_ps (a, _mm_set1_ps (18.0f)), _mm_cmplt_ps (a, _mm_set1_ps (-18.0f)));
            _mm_storeu_ps (values + i, _mm_andnot_ps (limited, select (positive, _mm_sub_ps (zero, a), a)));
        }

        if (SimdLevel::allows (SimdLevel::Set::avx512))
            ShapersAvx512::expOfChunk (values, padded);
        else
            for (size_t i = 0; i < length; ++i)
                values[i] = std::exp (values[i]);

        const auto one = _mm_set1_ps (1.0f);
        const auto minusOne = _mm_set1_ps (-1.0f);

        for (size_t i = 0; i < padded; i += 4)
        {
            const auto a = _mm_load_ps (doubled + i);
            const auto e = _mm_loadu_ps (values + i);
            const auto positive = _mm_cmpgt_ps (a, zero);
            const auto limited = select (positive, _mm_cmpgt_ps (a, _mm_set1_ps (18.0f)), _mm_cmplt_ps (a, _mm_set1_ps (-18.0f)));
            const auto y = select (positive, _mm_sub_ps (one, e), _mm_sub_ps (e, one));
            _mm_storeu_ps (values + i, select (limited, select (positive, one, minusOne), y));
        }
    });
}

void Shapers::asymmetricTanh (float* samples, size_t numSamples) noexcept
{
    inChunks (samples, numSamples, [] (float* values, size_t length, size_t padded) {
        alignas (16) float positive[chunkLength];

        for (size_t i = 0; i < padded; i += 4)
        {
            const auto u = _mm_mul_ps (_mm_set1_ps (2.5f), _mm_loadu_ps (values + i));
            const auto above = _mm_cmpgt_ps (u, _mm_setzero_ps());
            _mm_store_ps (positive + i, above);
            _mm_storeu_ps (values + i, select (above, u, _mm_mul_ps (u, _mm_set1_ps (0.8f))));
        }

        tanhOfChunk (values, length, padded);

        for (size_t i = 0; i < padded; i += 4)
        {
            const auto y = _mm_loadu_ps (values + i);
            _mm_storeu_ps (values + i, select (_mm_load_ps (positive + i), y, _mm_mul_ps (y, _mm_set1_ps (1.1f))));
        }
    });
}

#endif

#include "Shapers.h"

#include "SimdLevel.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace
{
    // Samples are shaped in chunks of this many, short enough for scratch arrays on the stack.
    constexpr size_t chunkLength = 32;

    constexpr std::array<double, 11> inverseFactorials = [] {
        std::array<double, 11> c {};
        double factorial = 1.0;

        for (size_t n = 0; n < c.size(); ++n)
        {
            factorial *= n > 0 ? (double) n : 1.0;
            c[n] = 1.0 / factorial;
        }

        return c;
    }();

    inline __m128 select (__m128 mask, __m128 ifSet, __m128 ifClear) noexcept
    {
        return _mm_or_ps (_mm_and_ps (mask, ifSet), _mm_andnot_ps (mask, ifClear));
    }

    // Lists, in order, the lanes of a group of four whose bit is set in the mask.
    inline void noteLanes (int mask, size_t first, std::uint8_t* lanes, size_t& numLanes) noexcept
    {
        for (size_t lane = 0; lane < 4; ++lane)
        {
            lanes[numLanes] = (std::uint8_t) (first + lane);
            numLanes += (size_t) ((mask >> lane) & 1);
        }
    }

    // Lanes noted beyond the chunk's samples are its padding.
    inline size_t withoutPadding (const std::uint8_t* lanes, size_t numLanes, size_t length) noexcept
    {
        while (numLanes > 0 && lanes[numLanes - 1] >= length)
            --numLanes;

        return numLanes;
    }

    // expm1f's arguments for tanhf over a chunk, the lanes that need the library, and a zero for
    // the others.
    struct TanhPlan
    {
        alignas (16) float argument[chunkLength];
        alignas (16) float expm1Value[chunkLength];
        std::uint8_t calls[chunkLength];
        size_t numCalls = 0;
    };

    // 2|x| from |x| = 1 on, -2|x| below.
    inline __m128 expm1Argument (__m128 magnitude) noexcept
    {
        const auto twice = _mm_add_ps (magnitude, magnitude);
        return select (_mm_cmpge_ps (magnitude, _mm_set1_ps (1.0f)), twice, _mm_xor_ps (twice, _mm_set1_ps (-0.0f)));
    }

    // Not-greater-or-equal holds for NaN too, which the library passes on.
    inline __m128 needsLibrary (__m128 magnitude) noexcept
    {
        return _mm_cmpnge_ps (magnitude, _mm_set1_ps (10.0f));
    }

    void planTanh (const float* values, size_t length, size_t padded, TanhPlan& plan) noexcept
    {
        // Counted in a local, which the byte stores of the list cannot alias.
        size_t numCalls = 0;

        for (size_t i = 0; i < padded; i += 4)
        {
            const auto magnitude = _mm_andnot_ps (_mm_set1_ps (-0.0f), _mm_loadu_ps (values + i));
            _mm_store_ps (plan.argument + i, expm1Argument (magnitude));
            _mm_store_ps (plan.expm1Value + i, _mm_setzero_ps());
            noteLanes (_mm_movemask_ps (needsLibrary (magnitude)), i, plan.calls, numCalls);
        }

        plan.numCalls = withoutPadding (plan.calls, numCalls, length);
    }

#define KESTRUN_WIDE __attribute__ ((target ("avx2,fma")))

    // e^x for four doubles with |x| <= 80: x = k ln 2 + r with |r| <= ln 2 / 2, e^r from its Taylor
    // series up to r^10 (relative error below 2^-40), scaled by 2^k through the exponent bits.
    KESTRUN_WIDE inline __m256d expOfDoubles (__m256d x) noexcept
    {
        const auto kd = _mm256_round_pd (_mm256_mul_pd (x, _mm256_set1_pd (1.4426950408889634)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        const auto r = _mm256_fnmadd_pd (kd, _mm256_set1_pd (1.90821492927058770002e-10), _mm256_fnmadd_pd (kd, _mm256_set1_pd (6.93147180369123816490e-01), x));

        auto p = _mm256_set1_pd (inverseFactorials.back());
        for (auto n = inverseFactorials.size() - 1; n-- > 0;)
            p = _mm256_fmadd_pd (p, r, _mm256_set1_pd (inverseFactorials[n]));

        const auto biased = _mm_add_epi32 (_mm256_cvtpd_epi32 (kd), _mm_set1_epi32 (1023));
        return _mm256_mul_pd (p, _mm256_castsi256_pd (_mm256_slli_epi64 (_mm256_cvtepi32_epi64 (biased), 52)));
    }

    // tanhf's last steps from |x| = 1 on, for a value of expm1f.
    inline __m128 largeTanh (__m128 t) noexcept
    {
        const auto two = _mm_set1_ps (2.0f);
        return _mm_sub_ps (_mm_set1_ps (1.0f), _mm_div_ps (two, _mm_add_ps (t, two)));
    }

    // As planTanh, but from |x| = 1 to 10 the library's expm1f is needed only where tanhf's last
    // steps might give another result for another float that expm1f could return. Over these
    // arguments expm1f is never more than 0.82 units in the last place from e^a - 1 (the tests
    // check every input), so the candidates are the float nearest a double-precision e^a - 1
    // (accurate to 2^-17 units) and, unless that value lies within an eighth of a unit of it, the
    // neighbour on its side. Where the candidates agree, the nearest stands in for the library's
    // value.
    KESTRUN_WIDE void planTanhWide (const float* values, size_t length, size_t padded, TanhPlan& plan) noexcept
    {
        size_t numCalls = 0;

        for (size_t i = 0; i < padded; i += 4)
        {
            const auto magnitude = _mm_andnot_ps (_mm_set1_ps (-0.0f), _mm_loadu_ps (values + i));
            const auto argument = expm1Argument (magnitude);
            _mm_store_ps (plan.argument + i, argument);

            const auto needed = needsLibrary (magnitude);
            const auto candidates = _mm_and_ps (needed, _mm_cmpge_ps (magnitude, _mm_set1_ps (1.0f)));

            if (_mm_movemask_ps (candidates) == 0)
            {
                _mm_store_ps (plan.expm1Value + i, _mm_setzero_ps());
                noteLanes (_mm_movemask_ps (needed), i, plan.calls, numCalls);
                continue;
            }

            const auto exact = _mm256_sub_pd (expOfDoubles (_mm256_cvtps_pd (argument)), _mm256_set1_pd (1.0));
            const auto nearest = _mm256_cvtpd_ps (exact);
            const auto bits = _mm_castps_si128 (nearest);
            const auto unit = _mm_sub_ps (_mm_castsi128_ps (_mm_add_epi32 (bits, _mm_set1_epi32 (1))), nearest);
            const auto offset = _mm256_sub_pd (exact, _mm256_cvtps_pd (nearest));

            // Above the nearest float, its upper neighbour is the other candidate; below, the lower.
            const auto offsetValue = _mm256_cvtpd_ps (offset);
            const auto up = _mm_castps_si128 (_mm_cmpgt_ps (offsetValue, _mm_setzero_ps()));
            const auto neighbour = _mm_castsi128_ps (_mm_sub_epi32 (_mm_sub_epi32 (bits, _mm_set1_epi32 (1)), _mm_add_epi32 (up, up)));
            const auto alone = _mm_cmplt_ps (_mm_andnot_ps (_mm_set1_ps (-0.0f), offsetValue), _mm_mul_ps (unit, _mm_set1_ps (0.125f)));
            const auto agree = _mm_or_ps (alone, _mm_cmpeq_ps (largeTanh (neighbour), largeTanh (nearest)));
            const auto settled = _mm_and_ps (agree, candidates);

            _mm_store_ps (plan.expm1Value + i, _mm_and_ps (settled, nearest));
            noteLanes (_mm_movemask_ps (_mm_andnot_ps (settled, needed)), i, plan.calls, numCalls);
        }

        plan.numCalls = withoutPadding (plan.calls, numCalls, length);
    }

#undef KESTRUN_WIDE

    // tanhf in place over a chunk padded to whole groups of four. The library's tanhf is, for every
    // input, 1 - 2 / (expm1f (2|x|) + 2) from |x| = 1 on and -t / (t + 2) with t = expm1f (-2|x|)
    // below, with the sign of x, and exactly +-1 from |x| = 10 on (the tests check all 2^32
    // inputs); the library's expm1f is called only where it is needed.
    void tanhOfChunk (float* values, size_t length, size_t padded) noexcept
    {
        TanhPlan plan;

        if (SimdLevel::current() == SimdLevel::Set::avx2)
            planTanhWide (values, length, padded, plan);
        else
            planTanh (values, length, padded, plan);

        for (size_t c = 0; c < plan.numCalls; ++c)
            plan.expm1Value[plan.calls[c]] = std::expm1 (plan.argument[plan.calls[c]]);

        const auto sign = _mm_set1_ps (-0.0f);
        const auto one = _mm_set1_ps (1.0f);
        const auto two = _mm_set1_ps (2.0f);

        for (size_t i = 0; i < padded; i += 4)
        {
            const auto x = _mm_loadu_ps (values + i);
            const auto magnitude = _mm_andnot_ps (sign, x);
            const auto t = _mm_load_ps (plan.expm1Value + i);
            const auto large = _mm_cmpge_ps (magnitude, one);
            const auto quotient = _mm_div_ps (select (large, two, _mm_xor_ps (t, sign)), _mm_add_ps (t, two));
            auto y = select (large, _mm_sub_ps (one, quotient), quotient);
            y = select (_mm_cmpge_ps (magnitude, _mm_set1_ps (10.0f)), one, y);
            _mm_storeu_ps (values + i, _mm_or_ps (_mm_andnot_ps (sign, y), _mm_and_ps (sign, x)));
        }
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

void Shapers::tanh (float* samples, size_t numSamples) noexcept
{
    inChunks (samples, numSamples, tanhOfChunk);
}

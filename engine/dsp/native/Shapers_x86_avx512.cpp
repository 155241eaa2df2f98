// The shapers' AVX-512 code. This file alone is compiled for AVX-512, and it runs only where the
// processor has it. Sixteen lanes take no longer than eight through tanhf's long chain of
// dependent steps, and thirty-two registers hold its constants without reloading them; expf
// runs eight lanes at a time in double precision, as the library runs one.
#include "SimdSwitch.h"

#if KESTRUN_X86_SIMD

#if ! defined(__AVX512F__)
#error "CMake compiles this file with -mavx512f"
#endif

#include "ShaperLanes.h"

#include <immintrin.h>

#include <cmath>
#include <cstdint>

namespace
{
    // The C library's expf on processors with FMA, which is what it runs wherever AVX-512 is:
    // e^x = 2^(k/32) 2^(r/32) with k the nearest integer to 32 x / ln 2, 2^(k/32) from a table of
    // 2^(i/32) and the exponent bits, and 2^(r/32) a cubic in r, all in double precision with
    // the same fused multiply-adds in the same order.
    alignas (64) constexpr std::uint64_t powersOfTwo[32] {
        0x3ff0000000000000,
        0x3fefd9b0d3158574,
        0x3fefb5586cf9890f,
        0x3fef9301d0125b51,
        0x3fef72b83c7d517b,
        0x3fef54873168b9aa,
        0x3fef387a6e756238,
        0x3fef1e9df51fdee1,
        0x3fef06fe0a31b715,
        0x3feef1a7373aa9cb,
        0x3feedea64c123422,
        0x3feece086061892d,
        0x3feebfdad5362a27,
        0x3feeb42b569d4f82,
        0x3feeab07dd485429,
        0x3feea47eb03a5585,
        0x3feea09e667f3bcd,
        0x3fee9f75e8ec5f74,
        0x3feea11473eb0187,
        0x3feea589994cce13,
        0x3feeace5422aa0db,
        0x3feeb737b0cdc5e5,
        0x3feec49182a3f090,
        0x3feed503b23e255d,
        0x3feee89f995ad3ad,
        0x3feeff76f2fb5e47,
        0x3fef199bdd85529c,
        0x3fef3720dcef9069,
        0x3fef5818dcfba487,
        0x3fef7c97337b9b5f,
        0x3fefa4afa2a490da,
        0x3fefd0765b6e4540,
    };

    constexpr double invLn2Scaled = 0x1.71547652b82fep+0 * 32;
    constexpr double shift = 0x1.8p+52;
    constexpr double c0 = 0x1.c6af84b912394p-5 / 32 / 32 / 32;
    constexpr double c1 = 0x1.ebfce50fac4f3p-3 / 32 / 32;
    constexpr double c2 = 0x1.62e42ff0c52d6p-1 / 32;

    // Eight lanes, every one below 88 in magnitude, where the library takes this path.
    __m256 expOfEight (__m256 x) noexcept
    {
        const auto xd = _mm512_cvtps_pd (x);
        const auto invLn2 = _mm512_set1_pd (invLn2Scaled);
        const auto shifted = _mm512_fmadd_pd (invLn2, xd, _mm512_set1_pd (shift));
        const auto ki = _mm512_castpd_si512 (shifted);
        const auto kd = _mm512_sub_pd (shifted, _mm512_set1_pd (shift));
        const auto r = _mm512_fmsub_pd (invLn2, xd, kd);

        const auto* table = reinterpret_cast<const __m512i*> (powersOfTwo);
        const auto lower = _mm512_permutex2var_epi64 (_mm512_load_si512 (table), ki, _mm512_load_si512 (table + 1));
        const auto upper = _mm512_permutex2var_epi64 (_mm512_load_si512 (table + 2), ki, _mm512_load_si512 (table + 3));
        const auto t = _mm512_mask_blend_epi64 (_mm512_test_epi64_mask (ki, _mm512_set1_epi64 (16)), lower, upper);
        const auto scale = _mm512_castsi512_pd (_mm512_add_epi64 (t, _mm512_slli_epi64 (ki, 47)));

        const auto z = _mm512_fmadd_pd (r, _mm512_set1_pd (c0), _mm512_set1_pd (c1));
        const auto r2 = _mm512_mul_pd (r, r);
        auto y = _mm512_fmadd_pd (r, _mm512_set1_pd (c2), _mm512_set1_pd (1.0));
        y = _mm512_fmadd_pd (z, r2, y);
        return _mm512_cvtpd_ps (_mm512_mul_pd (y, scale));
    }
}

void ShapersAvx512::tanhOfChunk (float* values, size_t padded) noexcept
{
    using namespace ShaperLanes;

    size_t i = 0;

    for (; i + 16 <= padded; i += 16)
    {
        const auto x = load<Float16> (values + i);
        const auto allSmall = _mm512_cmp_ps_mask (_mm512_abs_ps ((__m512) x), _mm512_set1_ps (smallLimit), _CMP_LE_OQ) == 0xffff;
        store (values + i, allSmall ? tanhOf<true> (x) : tanhOf<false> (x));
    }

    if (i + 8 <= padded)
    {
        store (values + i, tanhOf<false> (load<Float8> (values + i)));
        i += 8;
    }

    if (i < padded)
        store (values + i, tanhOf<false> (load<Float4> (values + i)));
}

void ShapersAvx512::expOfChunk (float* values, size_t padded) noexcept
{
    size_t i = 0;

    for (; i + 8 <= padded; i += 8)
    {
        const auto x = _mm256_loadu_ps (values + i);
        const auto magnitude = _mm256_castps_si256 (_mm256_andnot_ps (_mm256_set1_ps (-0.0f), x));

        // Large, infinite or NaN inputs take the library's own path, as in the library.
        if (_mm256_movemask_ps (_mm256_castsi256_ps (_mm256_cmpgt_epi32 (magnitude, _mm256_set1_epi32 (0x42afffff)))) == 0)
            _mm256_storeu_ps (values + i, expOfEight (x));
        else
            for (size_t j = i; j < i + 8; ++j)
                values[j] = std::exp (values[j]);
    }

    for (; i < padded; ++i)
        values[i] = std::exp (values[i]);
}

#endif

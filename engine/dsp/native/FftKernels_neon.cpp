// The FFT's butterflies on 64-bit ARM: four at a time in NEON lanes.
#include "FftKernels.h"

#if KESTRUN_NEON_SIMD

#include "SimdLevel.h"

#include <arm_neon.h>

namespace
{
    using FftKernels::multiply;

    // One complex value per lane: real parts in r, imaginary parts in i, matching the split arrays
    // the passes work on.
    struct Vector
    {
        float32x4_t r, i;
    };

    // Separate multiplies and adds, as the scalar butterflies round: no fused multiply-add.
    inline Vector multiply (const Vector& a, const Vector& w) noexcept
    {
        // The plain product, lane by lane: real part ar br minus ai bi, imaginary part ar bi plus
        // ai br.
        Vector p { vsubq_f32 (vmulq_f32 (a.r, w.r), vmulq_f32 (a.i, w.i)),
                   vaddq_f32 (vmulq_f32 (a.r, w.i), vmulq_f32 (a.i, w.r)) };

        // vceqq_f32 of a value with itself is all ones unless the value is NaN, so a lane of
        // eitherOrdered is zero only where both parts of the product are NaN.
        const auto eitherOrdered = vorrq_u32 (vceqq_f32 (p.r, p.r), vceqq_f32 (p.i, p.i));

        // vminvq_u32 gives the smallest lane, which is zero if any lane has both parts NaN; only
        // then are all four lanes redone one at a time.
        if (vminvq_u32 (eitherOrdered) == 0)
        {
            float ar[4], ai[4], br[4], bi[4], rr[4], ri[4];
            vst1q_f32 (ar, a.r);
            vst1q_f32 (ai, a.i);
            vst1q_f32 (br, w.r);
            vst1q_f32 (bi, w.i);

            // The scalar multiply recomputes the same plain product and calls complexProduct only
            // for a lane whose two parts are both NaN.
            for (int lane = 0; lane < 4; ++lane)
                multiply (ar[lane], ai[lane], br[lane], bi[lane], rr[lane], ri[lane]);

            p = { vld1q_f32 (rr), vld1q_f32 (ri) };
        }

        return p;
    }

    inline Vector add (const Vector& a, const Vector& b) noexcept { return { vaddq_f32 (a.r, b.r), vaddq_f32 (a.i, b.i) }; }
    inline Vector subtract (const Vector& a, const Vector& b) noexcept { return { vsubq_f32 (a.r, b.r), vsubq_f32 (a.i, b.i) }; }

    /** Four radix-4 butterflies side by side, each lane as the scalar butterfly in MixedRadixFft. */
    inline void butterfly4 (Vector& d0, Vector& d1, Vector& d2, Vector& d3, const Vector& w1, const Vector& w2, const Vector& w3, bool inverse) noexcept
    {
        // The legs d1, d2 and d3 are turned by their twiddles; d0 is used as it is.
        const auto s0 = multiply (d1, w1), s1 = multiply (d2, w2), s2 = multiply (d3, w3);
        const auto s3 = add (s0, s2), s4 = subtract (s0, s2), s5 = subtract (d0, s1), t = add (d0, s1);

        // d0 and d2 become t plus and minus s3, the sum and difference of the turned legs.
        d2 = subtract (t, s3);
        d0 = add (t, s3);

        // With s4 = a + ib, s5 - i s4 has real part s5.r + b and imaginary part s5.i - a; these
        // four sums give both s5 - i s4 and s5 + i s4.
        const auto plusR = vaddq_f32 (s5.r, s4.i), minusR = vsubq_f32 (s5.r, s4.i);
        const auto plusI = vaddq_f32 (s5.i, s4.r), minusI = vsubq_f32 (s5.i, s4.r);
        // The forward pass puts s5 - i s4 into d1 and s5 + i s4 into d3; the inverse pass swaps
        // them.
        d1 = inverse ? Vector { minusR, plusI } : Vector { plusR, minusI };
        d3 = inverse ? Vector { plusR, minusI } : Vector { minusR, plusI };
    }

    // Four consecutive elements starting at k, real parts from r and imaginary parts from m.
    inline Vector load (const float* r, const float* m, size_t k) noexcept { return { vld1q_f32 (r + k), vld1q_f32 (m + k) }; }

    inline void store (float* r, float* m, size_t k, const Vector& v) noexcept
    {
        vst1q_f32 (r + k, v.r);
        vst1q_f32 (m + k, v.i);
    }

    // The same twiddle in every lane, for steps where all four butterflies share it.
    inline Vector broadcast (float r, float i) noexcept { return { vdupq_n_f32 (r), vdupq_n_f32 (i) }; }

    // The low halves of a and b, and their high halves.
    inline float32x4_t lows (float32x4_t a, float32x4_t b) noexcept { return vcombine_f32 (vget_low_f32 (a), vget_low_f32 (b)); }
    inline float32x4_t highs (float32x4_t a, float32x4_t b) noexcept { return vcombine_f32 (vget_high_f32 (a), vget_high_f32 (b)); }

    // Rows become columns.
    inline void transpose (float32x4_t& a, float32x4_t& b, float32x4_t& c, float32x4_t& d) noexcept
    {
        // vtrn1q_f32 interleaves lanes 0 and 2 of its inputs, vtrn2q_f32 lanes 1 and 3: ab0 is a0
        // b0 a2 b2 and ab1 is a1 b1 a3 b3.
        const auto ab0 = vtrn1q_f32 (a, b), ab1 = vtrn2q_f32 (a, b);
        const auto cd0 = vtrn1q_f32 (c, d), cd1 = vtrn2q_f32 (c, d);
        // The low halves of ab0 and cd0 give a0 b0 c0 d0, the first column; the high halves give
        // the third, and ab1 with cd1 give the second and fourth.
        a = lows (ab0, cd0);
        b = lows (ab1, cd1);
        c = highs (ab0, cd0);
        d = highs (ab1, cd1);
    }

    // Real and imaginary parts are transposed separately, so afterwards lane j of dk holds what
    // was lane k of row j.
    inline void transpose (Vector& d0, Vector& d1, Vector& d2, Vector& d3) noexcept
    {
        transpose (d0.r, d1.r, d2.r, d3.r);
        transpose (d0.i, d1.i, d2.i, d3.i);
    }
}

size_t FftKernels::radix2Neighbours (float* r, float* m, size_t size, float wr, float wi) noexcept
{
    if (! SimdLevel::allows (SimdLevel::Set::neon))
        return 0;

    const auto w = broadcast (wr, wi);
    size_t block = 0;

    // Four pairs per step.
    for (; block + 8 <= size; block += 8)
    {
        // Eight elements hold four pairs: elements block and block + 1, up to block + 6 and block
        // + 7.
        const auto lowR = vld1q_f32 (r + block), highR = vld1q_f32 (r + block + 4);
        const auto lowI = vld1q_f32 (m + block), highI = vld1q_f32 (m + block + 4);
        // vuzp1q_f32 picks the even-indexed elements and vuzp2q_f32 the odd ones: for block 0, a
        // holds elements 0, 2, 4 and 6, and b holds 1, 3, 5 and 7.
        const Vector a { vuzp1q_f32 (lowR, highR), vuzp1q_f32 (lowI, highI) };
        const Vector b { vuzp2q_f32 (lowR, highR), vuzp2q_f32 (lowI, highI) };
        const auto product = multiply (b, w);
        // Each pair becomes a + b w in its first element and a - b w in its second.
        const auto first = add (a, product), second = subtract (a, product);
        // vzip interleaves first and second back into place, so elements 0 to 3 receive first0,
        // second0, first1, second1.
        vst1q_f32 (r + block, vzip1q_f32 (first.r, second.r));
        vst1q_f32 (r + block + 4, vzip2q_f32 (first.r, second.r));
        vst1q_f32 (m + block, vzip1q_f32 (first.i, second.i));
        vst1q_f32 (m + block + 4, vzip2q_f32 (first.i, second.i));
    }

    // The first element no whole step of eight covers: for size 12 it is 8, and elements 8 to 11
    // go to the scalar loop; below 8 it is 0.
    return block;
}

size_t FftKernels::radix4 (float* r, float* m, size_t size, size_t length, const float* tw, bool inverse) noexcept
{
    if (! SimdLevel::allows (SimdLevel::Set::neon))
        return 0;

    size_t block = 0;

    if (length >= 4)
    {
        // Each step moves on by a whole block of 4 length elements with no check for a partial
        // one, and the result is the first block start at or past size.
        for (; block < size; block += 4 * length)
        {
            for (size_t i = 0; i < length; i += 4)
            {
                // The four legs of a butterfly lie length apart: with length 8, block 0 and i 4,
                // k0 to k3 are 4, 12, 20 and 28.
                const auto k0 = block + i, k1 = k0 + length, k2 = k1 + length, k3 = k2 + length;
                auto d0 = load (r, m, k0), d1 = load (r, m, k1), d2 = load (r, m, k2), d3 = load (r, m, k3);
                // tw holds six arrays of length floats, the real then the imaginary parts of w1,
                // of w2 and of w3, each indexed by i just as the elements are.
                butterfly4 (d0, d1, d2, d3, load (tw, tw + length, i), load (tw + 2 * length, tw + 3 * length, i), load (tw + 4 * length, tw + 5 * length, i), inverse);
                store (r, m, k0, d0);
                store (r, m, k1, d1);
                store (r, m, k2, d2);
                store (r, m, k3, d3);
            }
        }
    }
    else if (length == 2)
    {
        // Two blocks of eight per step; lanes hold both butterflies of each block.
        const auto twiddle = [tw] (size_t leg) {
            // With length 2 each twiddle array is two floats, so a leg's real parts start at tw +
            // 4 leg and its imaginary parts two floats later.
            const auto* legRe = tw + 4 * leg;
            const auto* legIm = legRe + 2;
            const auto re = vld1_f32 (legRe), im = vld1_f32 (legIm);
            // The leg's two twiddles fill lanes 0 and 1 and are repeated in lanes 2 and 3, which
            // belong to the second block of the step.
            return Vector { vcombine_f32 (re, re), vcombine_f32 (im, im) };
        };
        const auto w1 = twiddle (0), w2 = twiddle (1), w3 = twiddle (2);

        // Each step handles two blocks of eight, one at block and one at block + 8; a final part
        // shorter than sixteen is left to the scalar loop.
        for (; block + 16 <= size; block += 16)
        {
            const auto v0 = load (r, m, block), v1 = load (r, m, block + 4), v2 = load (r, m, block + 8), v3 = load (r, m, block + 12);
            // Each leg is two elements: the low halves of v0 and v2 give d0 for both blocks, the
            // high halves give d1, and v1 with v3 give d2 and d3 in the same way.
            Vector d0 { lows (v0.r, v2.r), lows (v0.i, v2.i) };
            Vector d1 { highs (v0.r, v2.r), highs (v0.i, v2.i) };
            Vector d2 { lows (v1.r, v3.r), lows (v1.i, v3.i) };
            Vector d3 { highs (v1.r, v3.r), highs (v1.i, v3.i) };
            butterfly4 (d0, d1, d2, d3, w1, w2, w3, inverse);
            // The stores undo the gathering: the low halves of d0 and d1 refill the first four
            // elements of the first block, the high halves those of the second.
            store (r, m, block, { lows (d0.r, d1.r), lows (d0.i, d1.i) });
            store (r, m, block + 8, { highs (d0.r, d1.r), highs (d0.i, d1.i) });
            store (r, m, block + 4, { lows (d2.r, d3.r), lows (d2.i, d3.i) });
            store (r, m, block + 12, { highs (d2.r, d3.r), highs (d2.i, d3.i) });
        }
    }
    else
    {
        // Four blocks of four per step, transposed so that each lane is one block.
        const auto w1 = broadcast (tw[0], tw[1]), w2 = broadcast (tw[2], tw[3]), w3 = broadcast (tw[4], tw[5]);

        // With length 1 a block is four consecutive elements, one per leg, and every block shares
        // the three twiddles read as real and imaginary pairs from tw[0] to tw[5].
        for (; block + 16 <= size; block += 16)
        {
            auto d0 = load (r, m, block), d1 = load (r, m, block + 4), d2 = load (r, m, block + 8), d3 = load (r, m, block + 12);
            // After the transpose d0 holds element 0 of four blocks, d1 element 1, and so on, so
            // each lane computes one block's butterfly.
            transpose (d0, d1, d2, d3);
            butterfly4 (d0, d1, d2, d3, w1, w2, w3, inverse);
            // Transposing back returns each block's four results to its own elements.
            transpose (d0, d1, d2, d3);
            store (r, m, block, d0);
            store (r, m, block + 4, d1);
            store (r, m, block + 8, d2);
            store (r, m, block + 12, d3);
        }
    }

    // For lengths 2 and 1 this is the first element past the last whole step of sixteen; for
    // length 4 or more it is where the block loop stopped.
    return block;
}

#endif

// The FFT's butterflies on x86: four at a time in SSE2 lanes.
#include "FftKernels.h"

#if KESTRUN_X86_SIMD

#include <emmintrin.h>

namespace
{
    using FftKernels::multiply;

    // One complex value per lane, real parts in r and imaginary parts in i, as the split arrays
    // hold them.
    struct Vector
    {
        __m128 r, i;
    };

    inline Vector multiply (const Vector& a, const Vector& w) noexcept
    {
        // The plain product lane by lane, separate multiplies and adds: real part ar br minus ai
        // bi, imaginary part ar bi plus ai br.
        Vector p { _mm_sub_ps (_mm_mul_ps (a.r, w.r), _mm_mul_ps (a.i, w.i)),
                   _mm_add_ps (_mm_mul_ps (a.r, w.i), _mm_mul_ps (a.i, w.r)) };

        // _mm_cmpunord_ps of a value with itself sets a lane where it is NaN, so bothNaN is set
        // only where both parts of the product are NaN.
        const auto bothNaN = _mm_and_ps (_mm_cmpunord_ps (p.r, p.r), _mm_cmpunord_ps (p.i, p.i));

        // _mm_movemask_ps gathers the lanes' sign bits, so any lane with both parts NaN makes it
        // nonzero and sends all four lanes through the scalar multiply.
        if (_mm_movemask_ps (bothNaN) != 0)
        {
            // _mm_store_ps and _mm_load_ps need 16-byte aligned addresses, hence alignas on the
            // scratch arrays.
            alignas (16) float ar[4], ai[4], br[4], bi[4], rr[4], ri[4];
            _mm_store_ps (ar, a.r);
            _mm_store_ps (ai, a.i);
            _mm_store_ps (br, w.r);
            _mm_store_ps (bi, w.i);

            // Each lane gets the same plain product again, with complexProduct called only for a
            // lane whose two parts are both NaN.
            for (int lane = 0; lane < 4; ++lane)
                multiply (ar[lane], ai[lane], br[lane], bi[lane], rr[lane], ri[lane]);

            p = { _mm_load_ps (rr), _mm_load_ps (ri) };
        }

        return p;
    }

    inline Vector add (const Vector& a, const Vector& b) noexcept { return { _mm_add_ps (a.r, b.r), _mm_add_ps (a.i, b.i) }; }
    inline Vector subtract (const Vector& a, const Vector& b) noexcept { return { _mm_sub_ps (a.r, b.r), _mm_sub_ps (a.i, b.i) }; }

    /** Four radix-4 butterflies side by side, each lane as the scalar butterfly in MixedRadixFft. */
    inline void butterfly4 (Vector& d0, Vector& d1, Vector& d2, Vector& d3, const Vector& w1, const Vector& w2, const Vector& w3, bool inverse) noexcept
    {
        // The legs d1, d2 and d3 are multiplied by their twiddles; d0 needs none.
        const auto s0 = multiply (d1, w1), s1 = multiply (d2, w2), s2 = multiply (d3, w3);
        const auto s3 = add (s0, s2), s4 = subtract (s0, s2), s5 = subtract (d0, s1), t = add (d0, s1);

        // d2 and d0 are the difference and sum of t and s3.
        d2 = subtract (t, s3);
        d0 = add (t, s3);

        // With s4 = a + ib, s5 - i s4 is (s5.r + b, s5.i - a) and s5 + i s4 is (s5.r - b, s5.i +
        // a); these four sums cover both.
        const auto plusR = _mm_add_ps (s5.r, s4.i), minusR = _mm_sub_ps (s5.r, s4.i);
        const auto plusI = _mm_add_ps (s5.i, s4.r), minusI = _mm_sub_ps (s5.i, s4.r);
        // The forward pass sets d1 to s5 - i s4 and d3 to s5 + i s4; the inverse pass swaps the
        // two.
        d1 = inverse ? Vector { minusR, plusI } : Vector { plusR, minusI };
        d3 = inverse ? Vector { plusR, minusI } : Vector { minusR, plusI };
    }

    // Unaligned loads, so k need not fall on a 16-byte boundary.
    inline Vector load (const float* r, const float* m, size_t k) noexcept { return { _mm_loadu_ps (r + k), _mm_loadu_ps (m + k) }; }

    inline void store (float* r, float* m, size_t k, const Vector& v) noexcept
    {
        _mm_storeu_ps (r + k, v.r);
        _mm_storeu_ps (m + k, v.i);
    }

    inline Vector broadcast (float r, float i) noexcept { return { _mm_set1_ps (r), _mm_set1_ps (i) }; }
}

// No SimdLevel check is made here; the pairs are always done with SSE.
size_t FftKernels::radix2Neighbours (float* r, float* m, size_t size, float wr, float wi) noexcept
{
    const auto w = broadcast (wr, wi);
    size_t block = 0;

    // Four pairs per step.
    for (; block + 8 <= size; block += 8)
    {
        const auto lowR = _mm_loadu_ps (r + block), highR = _mm_loadu_ps (r + block + 4);
        const auto lowI = _mm_loadu_ps (m + block), highI = _mm_loadu_ps (m + block + 4);
        // _MM_SHUFFLE (2, 0, 2, 0) takes lanes 0 and 2 of lowR, then of highR: for block 0, a
        // holds elements 0, 2, 4 and 6, and b, with (3, 1, 3, 1), holds 1, 3, 5 and 7.
        const Vector a { _mm_shuffle_ps (lowR, highR, _MM_SHUFFLE (2, 0, 2, 0)), _mm_shuffle_ps (lowI, highI, _MM_SHUFFLE (2, 0, 2, 0)) };
        const Vector b { _mm_shuffle_ps (lowR, highR, _MM_SHUFFLE (3, 1, 3, 1)), _mm_shuffle_ps (lowI, highI, _MM_SHUFFLE (3, 1, 3, 1)) };
        const auto product = multiply (b, w);
        // Each pair becomes a + b w in its first element and a - b w in its second.
        const auto first = add (a, product), second = subtract (a, product);
        // _mm_unpacklo_ps interleaves lanes 0 and 1 of first and second, and _mm_unpackhi_ps lanes
        // 2 and 3, putting each result back beside its partner.
        _mm_storeu_ps (r + block, _mm_unpacklo_ps (first.r, second.r));
        _mm_storeu_ps (r + block + 4, _mm_unpackhi_ps (first.r, second.r));
        _mm_storeu_ps (m + block, _mm_unpacklo_ps (first.i, second.i));
        _mm_storeu_ps (m + block + 4, _mm_unpackhi_ps (first.i, second.i));
    }

    // The first element past the last whole step of eight, for example 8 for size 12; below size 8
    // it is 0 and the scalar loop does everything.
    return block;
}

size_t FftKernels::radix4 (float* r, float* m, size_t size, size_t length, const float* tw, bool inverse) noexcept
{
    size_t block = 0;

    if (length >= 4)
    {
        // The loop adds whole blocks of 4 length elements while block < size, so the value
        // returned is the first block start at or past size.
        for (; block < size; block += 4 * length)
        {
            for (size_t i = 0; i < length; i += 4)
            {
                // The legs lie length apart, and lanes run along i within each leg, four elements
                // at a time.
                const auto k0 = block + i, k1 = k0 + length, k2 = k1 + length, k3 = k2 + length;
                auto d0 = load (r, m, k0), d1 = load (r, m, k1), d2 = load (r, m, k2), d3 = load (r, m, k3);
                // The twiddles come from six arrays of length floats in tw: real and imaginary
                // parts of w1, then w2, then w3, read at i like the data.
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
            // For length 2 a leg's real twiddles are tw[4 leg] and tw[4 leg + 1], its imaginary
            // ones the next two floats.
            const auto* legRe = tw + 4 * leg;
            const auto* legIm = legRe + 2;
            // Lanes 2 and 3 repeat lanes 0 and 1 because they hold the second block of the step.
            return Vector { _mm_setr_ps (legRe[0], legRe[1], legRe[0], legRe[1]), _mm_setr_ps (legIm[0], legIm[1], legIm[0], legIm[1]) };
        };
        const auto w1 = twiddle (0), w2 = twiddle (1), w3 = twiddle (2);

        for (; block + 16 <= size; block += 16)
        {
            const auto v0 = load (r, m, block), v1 = load (r, m, block + 4), v2 = load (r, m, block + 8), v3 = load (r, m, block + 12);
            // _mm_movelh_ps joins the low halves of v0 and v2, giving d0 for both blocks;
            // _mm_movehl_ps (v2, v0) joins their high halves, giving d1.
            Vector d0 { _mm_movelh_ps (v0.r, v2.r), _mm_movelh_ps (v0.i, v2.i) };
            Vector d1 { _mm_movehl_ps (v2.r, v0.r), _mm_movehl_ps (v2.i, v0.i) };
            Vector d2 { _mm_movelh_ps (v1.r, v3.r), _mm_movelh_ps (v1.i, v3.i) };
            Vector d3 { _mm_movehl_ps (v3.r, v1.r), _mm_movehl_ps (v3.i, v1.i) };
            butterfly4 (d0, d1, d2, d3, w1, w2, w3, inverse);
            // The stores reverse the gathering: the low halves of d0 and d1 go back to the first
            // block, the high halves to the one at block + 8.
            store (r, m, block, { _mm_movelh_ps (d0.r, d1.r), _mm_movelh_ps (d0.i, d1.i) });
            store (r, m, block + 8, { _mm_movehl_ps (d1.r, d0.r), _mm_movehl_ps (d1.i, d0.i) });
            store (r, m, block + 4, { _mm_movelh_ps (d2.r, d3.r), _mm_movelh_ps (d2.i, d3.i) });
            store (r, m, block + 12, { _mm_movehl_ps (d3.r, d2.r), _mm_movehl_ps (d3.i, d2.i) });
        }
    }
    else
    {
        // Four blocks of four per step, transposed so that each lane is one block.
        const auto w1 = broadcast (tw[0], tw[1]), w2 = broadcast (tw[2], tw[3]), w3 = broadcast (tw[4], tw[5]);

        // Four blocks of four elements per step; a final part shorter than sixteen stays with the
        // scalar loop.
        for (; block + 16 <= size; block += 16)
        {
            auto d0 = load (r, m, block), d1 = load (r, m, block + 4), d2 = load (r, m, block + 8), d3 = load (r, m, block + 12);
            // _MM_TRANSPOSE4_PS transposes the four registers in place, so each lane becomes one
            // block and dk holds element k of all four.
            _MM_TRANSPOSE4_PS (d0.r, d1.r, d2.r, d3.r);
            _MM_TRANSPOSE4_PS (d0.i, d1.i, d2.i, d3.i);
            butterfly4 (d0, d1, d2, d3, w1, w2, w3, inverse);
            // Transposing again restores each block's results to its own four elements.
            _MM_TRANSPOSE4_PS (d0.r, d1.r, d2.r, d3.r);
            _MM_TRANSPOSE4_PS (d0.i, d1.i, d2.i, d3.i);
            store (r, m, block, d0);
            store (r, m, block + 4, d1);
            store (r, m, block + 8, d2);
            store (r, m, block + 12, d3);
        }
    }

    // For length 4 or more it is where the block loop stopped; for lengths 2 and 1 it is the first
    // element past the last whole step of sixteen.
    return block;
}

#endif

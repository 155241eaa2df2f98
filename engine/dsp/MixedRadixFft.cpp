#include "MixedRadixFft.h"

#include <complex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
    // std::complex<float> multiplication as compiled, including its library call that sorts
    // out infinities when both parts of the plain product come out as NaN.
    __attribute__ ((noinline)) std::complex<float> complexProduct (std::complex<float> a, std::complex<float> b) noexcept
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

    struct Butterfly4
    {
        float r0, i0, r1, i1, r2, i2, r3, i3;
    };

    inline Butterfly4 butterfly4 (const Butterfly4& d, const float* tw, size_t i, size_t length, bool inverse) noexcept
    {
        float s0r, s0i, s1r, s1i, s2r, s2i;
        multiply (d.r1, d.i1, tw[i], tw[length + i], s0r, s0i);
        multiply (d.r2, d.i2, tw[2 * length + i], tw[3 * length + i], s1r, s1i);
        multiply (d.r3, d.i3, tw[4 * length + i], tw[5 * length + i], s2r, s2i);

        const auto s3r = s0r + s2r, s3i = s0i + s2i;
        const auto s4r = s0r - s2r, s4i = s0i - s2i;
        const auto s5r = d.r0 - s1r, s5i = d.i0 - s1i;
        const auto tr = d.r0 + s1r, ti = d.i0 + s1i;

        Butterfly4 out;
        out.r2 = tr - s3r;
        out.i2 = ti - s3i;
        out.r0 = tr + s3r;
        out.i0 = ti + s3i;

        if (inverse)
        {
            out.r1 = s5r - s4i;
            out.i1 = s5i + s4r;
            out.r3 = s5r + s4i;
            out.i3 = s5i - s4r;
        }
        else
        {
            out.r1 = s5r + s4i;
            out.i1 = s5i - s4r;
            out.r3 = s5r - s4i;
            out.i3 = s5i + s4r;
        }

        return out;
    }

#if defined(__SSE2__)
    struct Vector
    {
        __m128 r, i;
    };

    inline Vector multiply (const Vector& a, const Vector& w) noexcept
    {
        Vector p { _mm_sub_ps (_mm_mul_ps (a.r, w.r), _mm_mul_ps (a.i, w.i)),
                   _mm_add_ps (_mm_mul_ps (a.r, w.i), _mm_mul_ps (a.i, w.r)) };

        const auto bothNaN = _mm_and_ps (_mm_cmpunord_ps (p.r, p.r), _mm_cmpunord_ps (p.i, p.i));

        if (_mm_movemask_ps (bothNaN) != 0)
        {
            alignas (16) float ar[4], ai[4], br[4], bi[4], rr[4], ri[4];
            _mm_store_ps (ar, a.r);
            _mm_store_ps (ai, a.i);
            _mm_store_ps (br, w.r);
            _mm_store_ps (bi, w.i);

            for (int lane = 0; lane < 4; ++lane)
                multiply (ar[lane], ai[lane], br[lane], bi[lane], rr[lane], ri[lane]);

            p = { _mm_load_ps (rr), _mm_load_ps (ri) };
        }

        return p;
    }

    inline Vector add (const Vector& a, const Vector& b) noexcept { return { _mm_add_ps (a.r, b.r), _mm_add_ps (a.i, b.i) }; }
    inline Vector subtract (const Vector& a, const Vector& b) noexcept { return { _mm_sub_ps (a.r, b.r), _mm_sub_ps (a.i, b.i) }; }

    /** Four radix-4 butterflies side by side, each lane as butterfly4 above. */
    inline void butterfly4 (Vector& d0, Vector& d1, Vector& d2, Vector& d3, const Vector& w1, const Vector& w2, const Vector& w3, bool inverse) noexcept
    {
        const auto s0 = multiply (d1, w1), s1 = multiply (d2, w2), s2 = multiply (d3, w3);
        const auto s3 = add (s0, s2), s4 = subtract (s0, s2), s5 = subtract (d0, s1), t = add (d0, s1);

        d2 = subtract (t, s3);
        d0 = add (t, s3);

        const auto plusR = _mm_add_ps (s5.r, s4.i), minusR = _mm_sub_ps (s5.r, s4.i);
        const auto plusI = _mm_add_ps (s5.i, s4.r), minusI = _mm_sub_ps (s5.i, s4.r);
        d1 = inverse ? Vector { minusR, plusI } : Vector { plusR, minusI };
        d3 = inverse ? Vector { plusR, minusI } : Vector { minusR, plusI };
    }

    inline Vector load (const float* r, const float* m, size_t k) noexcept { return { _mm_loadu_ps (r + k), _mm_loadu_ps (m + k) }; }

    inline void store (float* r, float* m, size_t k, const Vector& v) noexcept
    {
        _mm_storeu_ps (r + k, v.r);
        _mm_storeu_ps (m + k, v.i);
    }

    inline Vector broadcast (float r, float i) noexcept { return { _mm_set1_ps (r), _mm_set1_ps (i) }; }
#endif
}

MixedRadixFft::MixedRadixFft (int order)
    : size (1 << order), permutation ((size_t) size), re ((size_t) size), im ((size_t) size)
{
    jassert (order >= 2);

    // Radix 4 while it divides, then 2: the framework's factoring of a power of two.
    for (auto n = size; n > 1;)
    {
        const auto radix = n % 4 == 0 ? 4 : 2;
        n /= radix;
        factors.emplace_back (radix, n);
    }

    // Where the recursion's leaves read their input from.
    std::function<void (int, int, int, size_t)> place = [&] (int in, int out, int stride, size_t level) {
        const auto [radix, length] = factors[level];

        for (int p = 0; p < radix; ++p)
        {
            if (length == 1)
                permutation[(size_t) (out + p)] = in + p * stride;
            else
                place (in + p * stride, out + p * length, stride * radix, level + 1);
        }
    };

    place (0, 0, 1, 0);

    forward = makeDirection (false);
    backward = makeDirection (true);
}

MixedRadixFft::Direction MixedRadixFft::makeDirection (bool inverse) const
{
    // The table as the framework builds it: a quarter from the maths library, the rest by
    // symmetry, including the sign of zero in the conjugates.
    std::vector<std::complex<float>> table ((size_t) size);
    const auto factor = (inverse ? 2.0 : -2.0) * juce::MathConstants<double>::pi / (double) size;
    const auto fromLibrary = [&] (int i) { return std::complex<float> ((float) std::cos (i * factor), (float) std::sin (i * factor)); };

    if (size <= 4)
    {
        for (int i = 0; i < size; ++i)
            table[(size_t) i] = fromLibrary (i);
    }
    else
    {
        for (int i = 0; i < size / 4; ++i)
            table[(size_t) i] = fromLibrary (i);

        for (int i = size / 4; i < size / 2; ++i)
        {
            const auto other = table[(size_t) (i - size / 4)];
            table[(size_t) i] = { inverse ? -other.imag() : other.imag(), inverse ? other.real() : -other.real() };
        }

        table[(size_t) size / 2] = { -1.0f, 0.0f };

        for (int i = size / 2; i < size; ++i)
            table[(size_t) i] = std::conj (table[(size_t) (size / 2 - (i - size / 2))]);
    }

    Direction direction;
    auto stride = 1;

    for (const auto& [radix, length] : factors)
    {
        Pass pass { radix, length, std::vector<float> ((size_t) (2 * (radix - 1) * length)) };

        for (int leg = 1; leg < radix; ++leg)
        {
            for (int i = 0; i < length; ++i)
            {
                const auto value = table[(size_t) (leg * i * stride)];
                pass.twiddles[(size_t) (2 * (leg - 1) * length + i)] = value.real();
                pass.twiddles[(size_t) ((2 * (leg - 1) + 1) * length + i)] = value.imag();
            }
        }

        direction.passes.push_back (std::move (pass));
        stride *= radix;
    }

    // The recursion combines the smallest transforms first.
    std::reverse (direction.passes.begin(), direction.passes.end());
    return direction;
}

void MixedRadixFft::radix2 (const Pass& pass) noexcept
{
    const auto length = (size_t) pass.length;
    const auto* tw = pass.twiddles.data();
    auto* r = re.data();
    auto* m = im.data();
    size_t block = 0;

#if defined(__SSE2__)
    // Pairs of neighbours, as in the last pass of an odd order: four pairs per step.
    if (length == 1)
    {
        const auto w = broadcast (tw[0], tw[1]);

        for (; block + 8 <= (size_t) size; block += 8)
        {
            const auto lowR = _mm_loadu_ps (r + block), highR = _mm_loadu_ps (r + block + 4);
            const auto lowI = _mm_loadu_ps (m + block), highI = _mm_loadu_ps (m + block + 4);
            const Vector a { _mm_shuffle_ps (lowR, highR, _MM_SHUFFLE (2, 0, 2, 0)), _mm_shuffle_ps (lowI, highI, _MM_SHUFFLE (2, 0, 2, 0)) };
            const Vector b { _mm_shuffle_ps (lowR, highR, _MM_SHUFFLE (3, 1, 3, 1)), _mm_shuffle_ps (lowI, highI, _MM_SHUFFLE (3, 1, 3, 1)) };
            const auto product = multiply (b, w);
            const auto first = add (a, product), second = subtract (a, product);
            _mm_storeu_ps (r + block, _mm_unpacklo_ps (first.r, second.r));
            _mm_storeu_ps (r + block + 4, _mm_unpackhi_ps (first.r, second.r));
            _mm_storeu_ps (m + block, _mm_unpacklo_ps (first.i, second.i));
            _mm_storeu_ps (m + block + 4, _mm_unpackhi_ps (first.i, second.i));
        }
    }
#endif

    for (; block < (size_t) size; block += 2 * length)
    {
        for (size_t i = 0; i < length; ++i)
        {
            const auto a = block + i, b = a + length;
            float sr, si;
            multiply (r[b], m[b], tw[i], tw[length + i], sr, si);
            r[b] = r[a] - sr;
            m[b] = m[a] - si;
            r[a] = r[a] + sr;
            m[a] = m[a] + si;
        }
    }
}

void MixedRadixFft::radix4 (const Pass& pass, bool inverse) noexcept
{
    const auto length = (size_t) pass.length;
    const auto* tw = pass.twiddles.data();
    auto* r = re.data();
    auto* m = im.data();
    size_t block = 0;

#if defined(__SSE2__)
    if (length >= 4)
    {
        for (; block < (size_t) size; block += 4 * length)
        {
            for (size_t i = 0; i < length; i += 4)
            {
                const auto k0 = block + i, k1 = k0 + length, k2 = k1 + length, k3 = k2 + length;
                auto d0 = load (r, m, k0), d1 = load (r, m, k1), d2 = load (r, m, k2), d3 = load (r, m, k3);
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
            const auto* legRe = tw + 4 * leg;
            const auto* legIm = legRe + 2;
            return Vector { _mm_setr_ps (legRe[0], legRe[1], legRe[0], legRe[1]), _mm_setr_ps (legIm[0], legIm[1], legIm[0], legIm[1]) };
        };
        const auto w1 = twiddle (0), w2 = twiddle (1), w3 = twiddle (2);

        for (; block + 16 <= (size_t) size; block += 16)
        {
            const auto v0 = load (r, m, block), v1 = load (r, m, block + 4), v2 = load (r, m, block + 8), v3 = load (r, m, block + 12);
            Vector d0 { _mm_movelh_ps (v0.r, v2.r), _mm_movelh_ps (v0.i, v2.i) };
            Vector d1 { _mm_movehl_ps (v2.r, v0.r), _mm_movehl_ps (v2.i, v0.i) };
            Vector d2 { _mm_movelh_ps (v1.r, v3.r), _mm_movelh_ps (v1.i, v3.i) };
            Vector d3 { _mm_movehl_ps (v3.r, v1.r), _mm_movehl_ps (v3.i, v1.i) };
            butterfly4 (d0, d1, d2, d3, w1, w2, w3, inverse);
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

        for (; block + 16 <= (size_t) size; block += 16)
        {
            auto d0 = load (r, m, block), d1 = load (r, m, block + 4), d2 = load (r, m, block + 8), d3 = load (r, m, block + 12);
            _MM_TRANSPOSE4_PS (d0.r, d1.r, d2.r, d3.r);
            _MM_TRANSPOSE4_PS (d0.i, d1.i, d2.i, d3.i);
            butterfly4 (d0, d1, d2, d3, w1, w2, w3, inverse);
            _MM_TRANSPOSE4_PS (d0.r, d1.r, d2.r, d3.r);
            _MM_TRANSPOSE4_PS (d0.i, d1.i, d2.i, d3.i);
            store (r, m, block, d0);
            store (r, m, block + 4, d1);
            store (r, m, block + 8, d2);
            store (r, m, block + 12, d3);
        }
    }
#endif

    for (; block < (size_t) size; block += 4 * length)
    {
        for (size_t i = 0; i < length; ++i)
        {
            const auto k0 = block + i, k1 = k0 + length, k2 = k1 + length, k3 = k2 + length;
            const auto out = butterfly4 ({ r[k0], m[k0], r[k1], m[k1], r[k2], m[k2], r[k3], m[k3] }, tw, i, length, inverse);
            r[k0] = out.r0;
            m[k0] = out.i0;
            r[k1] = out.r1;
            m[k1] = out.i1;
            r[k2] = out.r2;
            m[k2] = out.i2;
            r[k3] = out.r3;
            m[k3] = out.i3;
        }
    }
}

void MixedRadixFft::run (const Direction& direction, bool inverse) noexcept
{
    for (const auto& pass : direction.passes)
    {
        if (pass.radix == 4)
            radix4 (pass, inverse);
        else
            radix2 (pass);
    }
}

void MixedRadixFft::forwardPacked (const float* input, float* packed) noexcept
{
    for (size_t j = 0; j < (size_t) size; ++j)
    {
        re[j] = input[permutation[j]];
        im[j] = 0.0f;
    }

    run (forward, false);

    const auto half = (size_t) size / 2;
    std::copy (re.begin(), re.begin() + (std::ptrdiff_t) half, packed);
    packed[half] = 0.0f;

    for (size_t i = 1; i < half; ++i)
        packed[half + i] = -im[(size_t) size - i];

    packed[size] = re[half];
}

float MixedRadixFft::inversePacked (const float* packed, float middleImaginary, float* output) noexcept
{
    // Bin 0 with a zero imaginary part, the lower bins as given (their mirror images negated
    // twice), the middle bin conjugated, and the upper bins as conjugates of the lower.
    const auto half = size / 2;

    for (size_t j = 0; j < (size_t) size; ++j)
    {
        const auto p = permutation[j];

        if (p == 0)
        {
            re[j] = packed[0];
            im[j] = 0.0f;
        }
        else if (p < half)
        {
            re[j] = packed[p];
            im[j] = packed[half + p];
        }
        else if (p == half)
        {
            re[j] = packed[size];
            im[j] = -middleImaginary;
        }
        else
        {
            re[j] = packed[size - p];
            im[j] = -packed[half + size - p];
        }
    }

    run (backward, true);

    const auto scale = 1.0f / (float) size;

    for (size_t j = 0; j < (size_t) size; ++j)
        output[j] = re[j] * scale;

    return im[1] * scale;
}

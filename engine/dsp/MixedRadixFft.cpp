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

    inline Vector multiply (const Vector& a, const float* twRe, const float* twIm) noexcept
    {
        const auto br = _mm_loadu_ps (twRe), bi = _mm_loadu_ps (twIm);
        Vector p { _mm_sub_ps (_mm_mul_ps (a.r, br), _mm_mul_ps (a.i, bi)),
                   _mm_add_ps (_mm_mul_ps (a.r, bi), _mm_mul_ps (a.i, br)) };

        const auto bothNaN = _mm_and_ps (_mm_cmpunord_ps (p.r, p.r), _mm_cmpunord_ps (p.i, p.i));

        if (_mm_movemask_ps (bothNaN) != 0)
        {
            alignas (16) float ar[4], ai[4], rr[4], ri[4];
            _mm_store_ps (ar, a.r);
            _mm_store_ps (ai, a.i);

            for (int lane = 0; lane < 4; ++lane)
                multiply (ar[lane], ai[lane], twRe[lane], twIm[lane], rr[lane], ri[lane]);

            p = { _mm_load_ps (rr), _mm_load_ps (ri) };
        }

        return p;
    }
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
        Pass pass { radix, length, stride, std::vector<float> ((size_t) (2 * (radix - 1) * length)) };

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

    for (size_t block = 0; block < (size_t) size; block += 2 * length)
    {
        for (size_t i = 0; i < length; ++i)
        {
            const auto a = block + i, b = a + length;
            float sr, si;
            multiply (re[b], im[b], tw[i], tw[length + i], sr, si);
            re[b] = re[a] - sr;
            im[b] = im[a] - si;
            re[a] = re[a] + sr;
            im[a] = im[a] + si;
        }
    }
}

void MixedRadixFft::radix4 (const Pass& pass, bool inverse) noexcept
{
    const auto length = (size_t) pass.length;
    const auto* tw = pass.twiddles.data();
    auto* r = re.data();
    auto* m = im.data();

    for (size_t block = 0; block < (size_t) size; block += 4 * length)
    {
        size_t i = 0;

#if defined(__SSE2__)
        for (; i + 4 <= length; i += 4)
        {
            const auto k0 = block + i, k1 = k0 + length, k2 = k1 + length, k3 = k2 + length;
            const Vector d0 { _mm_loadu_ps (r + k0), _mm_loadu_ps (m + k0) };
            const Vector d1 { _mm_loadu_ps (r + k1), _mm_loadu_ps (m + k1) };
            const Vector d2 { _mm_loadu_ps (r + k2), _mm_loadu_ps (m + k2) };
            const Vector d3 { _mm_loadu_ps (r + k3), _mm_loadu_ps (m + k3) };

            const auto s0 = multiply (d1, tw + i, tw + length + i);
            const auto s1 = multiply (d2, tw + 2 * length + i, tw + 3 * length + i);
            const auto s2 = multiply (d3, tw + 4 * length + i, tw + 5 * length + i);

            const Vector s3 { _mm_add_ps (s0.r, s2.r), _mm_add_ps (s0.i, s2.i) };
            const Vector s4 { _mm_sub_ps (s0.r, s2.r), _mm_sub_ps (s0.i, s2.i) };
            const Vector s5 { _mm_sub_ps (d0.r, s1.r), _mm_sub_ps (d0.i, s1.i) };
            const Vector t { _mm_add_ps (d0.r, s1.r), _mm_add_ps (d0.i, s1.i) };

            _mm_storeu_ps (r + k2, _mm_sub_ps (t.r, s3.r));
            _mm_storeu_ps (m + k2, _mm_sub_ps (t.i, s3.i));
            _mm_storeu_ps (r + k0, _mm_add_ps (t.r, s3.r));
            _mm_storeu_ps (m + k0, _mm_add_ps (t.i, s3.i));

            const auto plusR = _mm_add_ps (s5.r, s4.i), minusR = _mm_sub_ps (s5.r, s4.i);
            const auto plusI = _mm_add_ps (s5.i, s4.r), minusI = _mm_sub_ps (s5.i, s4.r);
            _mm_storeu_ps (r + k1, inverse ? minusR : plusR);
            _mm_storeu_ps (m + k1, inverse ? plusI : minusI);
            _mm_storeu_ps (r + k3, inverse ? plusR : minusR);
            _mm_storeu_ps (m + k3, inverse ? minusI : plusI);
        }
#endif

        for (; i < length; ++i)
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

void MixedRadixFft::performRealOnlyForwardTransform (float* data) noexcept
{
    for (size_t j = 0; j < (size_t) size; ++j)
    {
        re[j] = data[permutation[j]];
        im[j] = 0.0f;
    }

    run (forward, false);

    for (size_t j = 0; j < (size_t) size; ++j)
    {
        data[2 * j] = re[j];
        data[2 * j + 1] = im[j];
    }
}

void MixedRadixFft::performRealOnlyInverseTransform (float* data) noexcept
{
    // The upper half of the spectrum is taken as the conjugate of the lower, the middle bin
    // conjugated too.
    const auto half = size / 2;

    for (size_t j = 0; j < (size_t) size; ++j)
    {
        const auto p = permutation[j];

        if (p < half)
        {
            re[j] = data[2 * p];
            im[j] = data[2 * p + 1];
        }
        else
        {
            re[j] = data[2 * (size - p)];
            im[j] = -data[2 * (size - p) + 1];
        }
    }

    run (backward, true);

    const auto scale = 1.0f / (float) size;

    for (size_t j = 0; j < (size_t) size; ++j)
    {
        data[j] = re[j] * scale;
        data[j + (size_t) size] = im[j] * scale;
    }
}

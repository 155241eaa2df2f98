/*
 * Computes power-of-two FFTs over split real and imaginary arrays using radix-4 and radix-2
 * passes. The constructor factors the size, records where each input sample is read from and
 * builds twiddle tables for both directions. forwardPacked transforms real input into a packed
 * half-spectrum of size + 1 floats. inversePacked rebuilds the conjugate-symmetric spectrum from
 * that layout, runs the inverse passes and scales by 1 / size. re and im are shared scratch, so
 * one object serves one transform at a time.
 */
#include "MixedRadixFft.h"

#include "native/FftKernels.h"

namespace
{
    using FftKernels::multiply;

    struct Butterfly4
    {
        float r0, i0, r1, i1, r2, i2, r3, i3;
    };

    inline Butterfly4 butterfly4 (const Butterfly4& d, const float* tw, size_t i, size_t length, bool inverse) noexcept
    {
        float s0r, s0i, s1r, s1i, s2r, s2i;
        // The twiddles come as six blocks of length floats: real then imaginary for legs 1, 2 and
        // 3.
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

        // The two directions differ only in which way s4 is turned by a quarter circle to form
        // outputs 1 and 3.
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
}

MixedRadixFft::MixedRadixFft (int order)
    : size (1 << order), permutation ((size_t) size), re ((size_t) size), im ((size_t) size)
{
    jassert (order >= 2);

    // Radix 4 while it divides, then 2: the framework's factoring of a power of two.
    for (auto n = size; n > 1;)
    {
        // For example, size 32 factors as (4, 8), (4, 2), (2, 1); a radix-2 factor can appear only
        // last, for odd orders.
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

    // Each level splits the input by stride and the output into radix blocks of length. For size 8
    // with factors (4, 2), (2, 1), permutation becomes 0, 4, 1, 5, 2, 6, 3, 7.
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
            // The second quarter is the first quarter turned by a quarter circle: (im, -re)
            // forward and (-im, re) inverse.
            table[(size_t) i] = { inverse ? -other.imag() : other.imag(), inverse ? other.real() : -other.real() };
        }

        table[(size_t) size / 2] = { -1.0f, 0.0f };

        // Entries come from table[size - i]. The loop starts at size / 2, so that entry becomes
        // its own conjugate: -1 with an imaginary part of negative zero.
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
                // Leg l at position i takes table[l * i * stride], where stride is the product of
                // the earlier radices. For example, size 8's (2, 1) pass has stride 4 and uses
                // only table[0].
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
    // Pairs of neighbours, as in the last pass of an odd order.
    auto block = length == 1 ? FftKernels::radix2Neighbours (r, m, (size_t) size, tw[0], tw[1]) : 0;

    for (; block < (size_t) size; block += 2 * length)
    {
        for (size_t i = 0; i < length; ++i)
        {
            const auto a = block + i, b = a + length;
            float sr, si;
            multiply (r[b], m[b], tw[i], tw[length + i], sr, si);
            // r[b] and m[b] are written before r[a] and m[a], so both results use the old value at
            // a.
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
    // The kernel returns the first block it has not done, and the scalar loop covers the rest.
    auto block = FftKernels::radix4 (r, m, (size_t) size, length, tw, inverse);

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
        // Reading through the permutation lets the passes work in place and leaves bin k in re[k]
        // and im[k].
        re[j] = input[permutation[j]];
        im[j] = 0.0f;
    }

    run (forward, false);

    const auto half = (size_t) size / 2;
    // The packed layout holds the real parts of bins 0 to half - 1, a zero, the imaginary parts of
    // bins 1 to half - 1, then the real part of bin half. For real input, bin size - i is the
    // conjugate of bin i, so its negated imaginary part is bin i's. For example, size 8 fills
    // packed[0] to packed[8].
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
        // p is the bin that position j must hold, in the same reading order the forward transform
        // uses.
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

    // Besides filling output, the call returns the scaled imaginary part left at index 1.
    return im[1] * scale;
}

#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

/*  The shapers' kernels over lanes of floats: expm1f and tanhf exactly as the C library computes
    them, for four lanes in the engine's baseline code, eight in its AVX2 code and sixteen in its
    AVX-512 code. Each translation
    unit that includes this is compiled for its own instruction set, so every function here has
    internal linkage, and nothing here calls an inline function of another header: the linker must
    never hand one unit's copy of a function to the other.
*/
namespace
{
    namespace ShaperLanes
    {
        // Four and eight lanes as the compiler's generic vectors, so that one kernel serves both.
        typedef float Float4 __attribute__ ((vector_size (16)));
        typedef std::int32_t Int4 __attribute__ ((vector_size (16)));
        typedef std::uint32_t Bits4 __attribute__ ((vector_size (16)));
        typedef float Float8 __attribute__ ((vector_size (32)));
        typedef std::int32_t Int8 __attribute__ ((vector_size (32)));
        typedef std::uint32_t Bits8 __attribute__ ((vector_size (32)));
        typedef float Float16 __attribute__ ((vector_size (64)));
        typedef std::int32_t Int16 __attribute__ ((vector_size (64)));
        typedef std::uint32_t Bits16 __attribute__ ((vector_size (64)));

        // Signed lanes for comparisons and masks, unsigned ones for shifts and sums of bit patterns.
        template <typename Float>
        struct IntegerLanes;

        template <>
        struct IntegerLanes<Float4>
        {
            using Int = Int4;
            using Bits = Bits4;
        };

        template <>
        struct IntegerLanes<Float8>
        {
            using Int = Int8;
            using Bits = Bits8;
        };

        template <>
        struct IntegerLanes<Float16>
        {
            using Int = Int16;
            using Bits = Bits16;
        };

        // Every lane set to the value; adding it to a zero vector would turn -0 into +0.
        template <typename Vector>
        [[gnu::always_inline]] inline Vector splat (float value) noexcept
        {
            Vector v;
            for (size_t i = 0; i < sizeof (Vector) / sizeof (float); ++i)
                v[i] = value;
            return v;
        }

        template <typename Float, typename Int = typename IntegerLanes<Float>::Int>
        [[gnu::always_inline]] inline Float choose (Int mask, Float ifSet, Float ifClear) noexcept
        {
            return (Float) ((mask & (Int) ifSet) | (~mask & (Int) ifClear));
        }

        // expm1f's rational approximation on the reduced argument r, |r| <= ln 2 / 2: e^r - 1 is
        // r - (r e - r^2 / 2) and what follows it in the reconstruction.
        template <typename Float>
        struct Approximation
        {
            Float hxs, e;

            [[gnu::always_inline]] explicit Approximation (Float r) noexcept
            {
                const Float hfx = 0.5f * r;
                hxs = r * hfx;
                const Float r1 = 1.0f + hxs * (-3.3333335072e-02f + hxs * (1.5873016091e-03f + hxs * (-7.9365076090e-05f + hxs * (4.0082177293e-06f + hxs * -2.0109921195e-07f))));
                const Float t = 3.0f - r1 * hfx;
                e = hxs * ((r1 - t) / (6.0f - r * t));
            }

            [[gnu::always_inline]] Float unreduced (Float r) const noexcept { return r - (r * e - hxs); }
        };

        // Arguments below 2^-25 are their own result, less a zero that the compiler cannot fold away:
        // the subtraction flushes denormals when the processor is told to, as the library's does.
        template <typename Float, typename Int = typename IntegerLanes<Float>::Int>
        [[gnu::always_inline]] inline Float tinyOrElse (Float x, Int hx, Float y) noexcept
        {
            const Float hugePlusX = 1.0e+30f + x;
            return choose (hx < 0x33000000, x - (hugePlusX - hugePlusX), y);
        }

        // expm1f where every lane's |x| is at most ln 2 / 2 and so needs no reduction.
        template <typename Float>
        [[gnu::always_inline]] inline Float expm1OfSmall (Float x) noexcept
        {
            using Int = typename IntegerLanes<Float>::Int;
            return tinyOrElse (x, (Int) x & 0x7fffffff, Approximation<Float> (x).unreduced (x));
        }

        // expm1f, bit for bit the C library's: the same reduction by multiples of ln 2, the same
        // rational approximation and the same reconstruction, in single precision and in the same
        // order. Every branch is computed and each lane takes its own.
        template <typename Float>
        [[gnu::always_inline]] inline Float expm1Of (Float x) noexcept
        {
            using Int = typename IntegerLanes<Float>::Int;
            using Bits = typename IntegerLanes<Float>::Bits;

            const Int hx = (Int) x & 0x7fffffff;
            const Int negative = (Int) x < 0;
            const Int overflows = hx > 0x42b17217;
            const auto one = splat<Float> (1.0f);
            const auto half = splat<Float> (0.5f);

            // k = 0 up to ln 2 / 2, +-1 up to 1.5 ln 2, beyond that x / ln 2 plus a half with x's sign,
            // truncated; lanes beyond the overflow, whose results are set below, convert a zero.
            const auto signedHalf = (Float) ((Int) half | (negative & (Int) splat<Float> (-0.0f)));
            const auto scaled = __builtin_convertvector((Float) (~overflows & (Int) (1.4426950216e+00f * x + signedHalf)), Int);
            const Int nearOne = hx < 0x3f851592;
            Int k = (nearOne & (negative | 1)) | (~nearOne & scaled);
            k &= hx > 0x3eb17218;

            // x - k ln 2 in a high and a low part; k ln 2's high part is exact.
            const auto kf = __builtin_convertvector(k, Float);
            const Float hi = x - kf * 6.9313812256e-01f;
            const Float lo = kf * 9.0580006145e-06f;
            const Float r = hi - lo;
            const Float c = (hi - r) - lo;

            const Approximation<Float> approximation (r);
            const auto e = approximation.e;
            const auto hxs = approximation.hxs;
            const Float forZero = approximation.unreduced (r);

            const Float ec = (r * (e - c) - c) - hxs;
            const Float forMinusOne = 0.5f * (r - ec) - 0.5f;
            const Float forOne = choose (r < -0.25f, -2.0f * (ec - (r + 0.5f)), one + 2.0f * (r - ec));

            // Larger k: 2^k (1 + e^r - 1) - 1, the power of two added to the exponent bits; a k from 2
            // to 56 first takes 2^-k off, below 23 from 1 and from 23 on from r.
            const auto exponent = (Bits) k << 23;
            const auto scale = [exponent] (Float y) { return (Float) ((Bits) y + exponent); };
            const auto powerMinusK = (Float) ((0x7fu - (Bits) k) << 23);
            const Float forFar = scale (one - (ec - r)) - one;
            const Float forMiddle = scale ((one - powerMinusK) - (ec - r));
            const Float forHigh = scale ((r - (ec + powerMinusK)) + one);

            auto y = choose (k > 22, forHigh, forMiddle);
            y = choose ((k < -1) | (k > 56), forFar, y);
            y = choose (k == 1, forOne, y);
            y = choose (k == -1, forMinusOne, y);
            y = choose (k == 0, forZero, y);

            // From 27 ln 2 down the result is -1, beyond 88.72 up it overflows, and NaN passes through
            // quietened.
            y = tinyOrElse (x, hx, y);
            y = choose (negative & (hx > 0x4195b843), splat<Float> (-1.0f), y);
            y = choose (~negative & overflows, splat<Float> (__builtin_huge_valf()), y);
            return choose (hx > 0x7f800000, x + x, y);
        }

        // tanhf over the lanes. The library's tanhf is, for every input, 1 - 2 / (expm1f (2|x|) + 2)
        // from |x| = 1 on and -t / (t + 2) with t = expm1f (-2|x|) below, with the sign of x, and
        // exactly +-1 from |x| = 10 on (the tests check all 2^32 inputs). Where every lane is small
        // enough for expm1f's argument to need no reduction, the reduction is left out.
        template <bool allSmall, typename Float>
        [[gnu::always_inline]] inline Float tanhOf (Float x) noexcept
        {
            using Int = typename IntegerLanes<Float>::Int;

            const auto sign = (Int) splat<Float> (-0.0f);
            const auto magnitude = (Float) ((Int) x & ~sign);
            const Float twice = magnitude + magnitude;
            Float y;

            if constexpr (allSmall)
            {
                const auto t = expm1OfSmall ((Float) ((Int) twice ^ sign));
                y = (Float) ((Int) t ^ sign) / (t + 2.0f);
            }
            else
            {
                const Int large = magnitude >= 1.0f;
                const auto t = expm1Of (choose (large, twice, (Float) ((Int) twice ^ sign)));
                const Float quotient = choose (large, splat<Float> (2.0f), (Float) ((Int) t ^ sign)) / (t + 2.0f);
                y = choose (large, 1.0f - quotient, quotient);
                y = choose (magnitude >= 10.0f, splat<Float> (1.0f), y);
            }

            return (Float) (((Int) y & ~sign) | ((Int) x & sign));
        }

        template <typename Vector>
        [[gnu::always_inline]] inline Vector load (const float* p) noexcept
        {
            Vector v;
            std::memcpy (&v, p, sizeof (v));
            return v;
        }

        template <typename Vector>
        [[gnu::always_inline]] inline void store (float* p, Vector v) noexcept
        {
            std::memcpy (p, &v, sizeof (v));
        }

        // Where 2|x| needs no reduction in expm1f: up to ln 2 / 4.
        constexpr float smallLimit = 0x1.62e43p-3f;
    }
}

namespace ShapersAvx2
{
    /** tanhf in place over values padded to whole groups of four, eight at a time; only where
        the processor has AVX2.
    */
    void tanhOfChunk (float* values, size_t padded) noexcept;
}

namespace ShapersAvx512
{
    /** tanhf in place over values padded to whole groups of four, sixteen at a time; only where
        the processor has AVX-512.
    */
    void tanhOfChunk (float* values, size_t padded) noexcept;

    /** expf in place, bit for bit the C library's, over values padded to whole groups of four;
        only where the processor has AVX-512.
    */
    void expOfChunk (float* values, size_t padded) noexcept;
}

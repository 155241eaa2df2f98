#pragma once

// Steps of the recursive filters in the lanes of an SSE2 register, each lane with the scalar
// code's multiplies and adds in the same order; only the x86 kernels include this.
#include <immintrin.h>

namespace FilterLanes
{
    /** The left value in the bottom lane and the right one above it. */
    inline __m128 pair (float left, float right) noexcept
    {
        return _mm_unpacklo_ps (_mm_set_ss (left), _mm_set_ss (right));
    }

    /** The second lane moved to the bottom. */
    inline __m128 upper (__m128 v) noexcept
    {
        return _mm_shuffle_ps (v, v, _MM_SHUFFLE (1, 1, 1, 1));
    }

    /** TptStateVariableFilter's step, term by term: yHP = h (x - s1 (g + R2) - s2), yBP = yHP g
        + s1, s1 = yHP g + yBP, yLP = yBP g + s2, s2 = yBP g + yLP.
    */
    struct StateVariable
    {
        __m128 highPass, lowPass;

        StateVariable (__m128 input, __m128 g, __m128 h, __m128 gPlusR2, __m128& s1, __m128& s2) noexcept
        {
            highPass = _mm_mul_ps (h, _mm_sub_ps (_mm_sub_ps (input, _mm_mul_ps (s1, gPlusR2)), s2));
            const auto yHPg = _mm_mul_ps (highPass, g);
            const auto yBP = _mm_add_ps (yHPg, s1);
            s1 = _mm_add_ps (yHPg, yBP);
            const auto yBPg = _mm_mul_ps (yBP, g);
            lowPass = _mm_add_ps (yBPg, s2);
            s2 = _mm_add_ps (yBPg, lowPass);
        }
    };

    /** A second-order IIR::Filter or IIRFilter step, in its order of operations: c holds b0, b1,
        b2, a1 and a2, normalised, and s the two states.
    */
    inline __m128 biquad (__m128 input, const __m128 (&c)[5], __m128 (&s)[2]) noexcept
    {
        const auto output = _mm_add_ps (_mm_mul_ps (input, c[0]), s[0]);
        s[0] = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (input, c[1]), _mm_mul_ps (output, c[3])), s[1]);
        s[1] = _mm_sub_ps (_mm_mul_ps (input, c[2]), _mm_mul_ps (output, c[4]));
        return output;
    }
}

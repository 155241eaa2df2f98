#pragma once

// Steps of the recursive filters in the lanes of a NEON register, each lane with the scalar
// code's multiplies and adds in the same order, never fused; only the NEON kernels include this.
#include <arm_neon.h>

namespace FilterLanesNeon
{
    /** TptStateVariableFilter's step, term by term: yHP = h (x - s1 (g + R2) - s2), yBP = yHP g
        + s1, s1 = yHP g + yBP, yLP = yBP g + s2, s2 = yBP g + yLP. Lanes is float32x2_t for two
        channels or float32x4_t for up to four filters.
    */
    template <typename Lanes>
    struct StateVariable
    {
        Lanes highPass, lowPass;

        StateVariable (Lanes input, Lanes g, Lanes h, Lanes gPlusR2, Lanes& s1, Lanes& s2) noexcept
        {
            highPass = h * ((input - s1 * gPlusR2) - s2);
            const auto yHPg = highPass * g;
            const auto yBP = yHPg + s1;
            s1 = yHPg + yBP;
            const auto yBPg = yBP * g;
            lowPass = yBPg + s2;
            s2 = yBPg + lowPass;
        }
    };

    /** A second-order IIR::Filter or IIRFilter step, in its order of operations: c holds b0, b1,
        b2, a1 and a2, normalised, and s the two states.
    */
    inline float32x2_t biquad (float32x2_t input, const float32x2_t (&c)[5], float32x2_t (&s)[2]) noexcept
    {
        const auto output = vadd_f32 (vmul_f32 (input, c[0]), s[0]);
        s[0] = vadd_f32 (vsub_f32 (vmul_f32 (input, c[1]), vmul_f32 (output, c[3])), s[1]);
        s[1] = vsub_f32 (vmul_f32 (input, c[2]), vmul_f32 (output, c[4]));
        return output;
    }

    /** The left value in the bottom lane and the right one above it. */
    inline float32x2_t pair (float left, float right) noexcept
    {
        return vset_lane_f32 (right, vdup_n_f32 (left), 1);
    }
}

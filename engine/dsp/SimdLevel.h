#pragma once

/** The SIMD instruction sets the engine's own DSP classes may use. They take the widest the
    processor offers; narrowing them lets tests check every path on one machine. Every path gives
    the same bits.
*/
class SimdLevel
{
public:
    enum class Set
    {
        /** The x86-64 baseline. */
        sse2,
        /** AVX2 with fused multiply-adds. */
        avx2
    };

    /** The widest set this processor offers. */
    static Set widestAvailable() noexcept;

    /** The set in use, read on the audio thread. */
    static Set current() noexcept;

    /** Narrows the engine to SSE2, or widens it again as far as the processor allows. */
    static void use (Set set) noexcept;
};

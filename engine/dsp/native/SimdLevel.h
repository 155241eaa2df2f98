#pragma once

/** The instruction sets the engine's kernels may use. Each kernel takes the widest set it has
    code for that the processor offers and the engine allows; narrowing what is allowed lets tests
    run every kernel on one machine. Every set gives the same bits. Where no vector kernels are
    compiled (see SimdSwitch.h) the one set is scalar; on 64-bit ARM it is scalar and NEON.
*/
class SimdLevel
{
public:
    enum class Set
    {
        /** Plain C++: the one set of builds without vector kernels, the narrowest on ARM. */
        scalar,
        /** The x86 baseline: four lanes in the shapers, half-band filters, convolution and FFT. */
        sse2,
        /** Eight lanes of floats: the half-band filters and the convolution's sums. */
        avx,
        /** Eight lanes of integers too: the shapers' tanhf. */
        avx2,
        /** Sixteen lanes: the convolution's sums and the shapers' tanhf. */
        avx512,
        /** 64-bit ARM's four lanes: the half-band filters, the convolution's sums, the filters of
            the drive section, the cabinet and the tone stack, and the FFT. */
        neon
    };

    /** Whether this build has the set's kernels and this processor and system can run them. */
    static bool isAvailable (Set set) noexcept;

    /** The narrowest and the widest available sets: scalar, SSE2 up to what the processor
        offers, or scalar and NEON. */
    static Set narrowest() noexcept;
    static Set widestAvailable() noexcept;

    /** Allows the kernels every available set up to this one. */
    static void use (Set widest) noexcept;

    /** Whether a kernel may use this set: it is available and allowed. Read on the audio thread. */
    static bool allows (Set set) noexcept;
};

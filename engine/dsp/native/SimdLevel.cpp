/*
 * Works out once, when the program starts, which instruction sets this build and processor can
 * run, and keeps them as a fixed bit mask with one bit per Set. A second, atomic mask holds what
 * the kernels are allowed; it starts equal to the first, and use can narrow it. allows reads that
 * mask with relaxed ordering on the audio thread. On x86 the scalar bit is never set.
 */
#include "SimdLevel.h"

#include "SimdSwitch.h"

#include <atomic>
#include <initializer_list>

namespace
{
    constexpr unsigned bit (SimdLevel::Set set) noexcept
    {
        return 1u << static_cast<unsigned> (set);
    }

    // Each set needs exactly the features its kernels use: none of them uses FMA but AVX-512's
    // expf, and AVX-512F has it.
    unsigned availableSets() noexcept
    {
#if KESTRUN_X86_SIMD
        __builtin_cpu_init();
        auto sets = bit (SimdLevel::Set::sse2);
        if (__builtin_cpu_supports ("avx"))
            sets |= bit (SimdLevel::Set::avx);
        if (__builtin_cpu_supports ("avx2"))
            sets |= bit (SimdLevel::Set::avx2);
        if (__builtin_cpu_supports ("avx512f"))
            sets |= bit (SimdLevel::Set::avx512);
        return sets;
#elif KESTRUN_NEON_SIMD
        return bit (SimdLevel::Set::scalar) | bit (SimdLevel::Set::neon);
#else
        return bit (SimdLevel::Set::scalar);
#endif
    }

    const unsigned available = availableSets();
    std::atomic<unsigned> allowed { available };
}

bool SimdLevel::isAvailable (Set set) noexcept
{
    return (available & bit (set)) != 0;
}

SimdLevel::Set SimdLevel::narrowest() noexcept
{
    return KESTRUN_X86_SIMD ? Set::sse2 : Set::scalar;
}

SimdLevel::Set SimdLevel::widestAvailable() noexcept
{
    auto widest = narrowest();

    // Later entries overwrite earlier ones, so the result is the last available set in this order.
    // Neon's bit is set only in the NEON build.
    for (const auto set : { Set::avx, Set::avx2, Set::avx512, Set::neon })
        if (isAvailable (set))
            widest = set;

    return widest;
}

void SimdLevel::use (Set widest) noexcept
{
    // bit(widest) * 2 - 1 sets every bit up to and including widest's. For avx2 (3) that is 8 * 2
    // - 1 = 15, which keeps scalar, sse2, avx and avx2; masking with available keeps unavailable
    // sets off.
    allowed.store (available & (bit (widest) * 2 - 1), std::memory_order_relaxed);
}

bool SimdLevel::allows (Set set) noexcept
{
    return (allowed.load (std::memory_order_relaxed) & bit (set)) != 0;
}

/*
 * One atomic holds the set in use, starting from the widest available.
 */
#include "SimdLevel.h"

#include <atomic>

namespace
{
    std::atomic<SimdLevel::Set> setInUse { SimdLevel::widestAvailable() };
}

SimdLevel::Set SimdLevel::widestAvailable() noexcept
{
    // This is needed before __builtin_cpu_supports when it is called during static initialisation,
    // as it is here.
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma") ? Set::avx2 : Set::sse2;
}

SimdLevel::Set SimdLevel::current() noexcept
{
    return setInUse.load (std::memory_order_relaxed);
}

void SimdLevel::use (Set set) noexcept
{
    // Asking for AVX2 on a processor without both AVX2 and FMA still gives SSE2.
    setInUse.store (set == Set::avx2 ? widestAvailable() : Set::sse2, std::memory_order_relaxed);
}

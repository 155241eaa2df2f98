// The shapers' AVX2 code. This file alone is compiled for AVX2, and it runs only where the
// processor has it: in a file of its own, every function that handles eight lanes at once is
// compiled for them, as both GCC and clang require of functions that pass such vectors.
#include "SimdSwitch.h"

#if KESTRUN_X86_SIMD

#if ! defined(__AVX2__)
#error "CMake compiles this file with -mavx2"
#endif

#include "ShaperLanes.h"

#include <immintrin.h>

void ShapersAvx2::tanhOfChunk (float* values, size_t padded) noexcept
{
    using namespace ShaperLanes;

    size_t i = 0;

    for (; i + 8 <= padded; i += 8)
    {
        const auto x = load<Float8> (values + i);
        const auto small = _mm256_cmp_ps (_mm256_andnot_ps (_mm256_set1_ps (-0.0f), (__m256) x), _mm256_set1_ps (smallLimit), _CMP_LE_OQ);
        store (values + i, _mm256_movemask_ps (small) == 0xff ? tanhOf<true> (x) : tanhOf<false> (x));
    }

    if (i < padded)
        store (values + i, tanhOf<false> (load<Float4> (values + i)));
}

#endif

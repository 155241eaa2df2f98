// The shapers' AVX-512 code. This file alone is compiled for AVX-512, and it runs only where the
// processor has it. Sixteen lanes take no longer than eight through tanhf's long chain of
// dependent steps, and thirty-two registers hold its constants without reloading them.
#include "SimdSwitch.h"

#if KESTRUN_X86_SIMD

#if ! defined(__AVX512F__)
#error "CMake compiles this file with -mavx512f"
#endif

#include "ShaperLanes.h"

#include <immintrin.h>

void ShapersAvx512::tanhOfChunk (float* values, size_t padded) noexcept
{
    using namespace ShaperLanes;

    size_t i = 0;

    for (; i + 16 <= padded; i += 16)
    {
        const auto x = load<Float16> (values + i);
        const auto allSmall = _mm512_cmp_ps_mask (_mm512_abs_ps ((__m512) x), _mm512_set1_ps (smallLimit), _CMP_LE_OQ) == 0xffff;
        store (values + i, allSmall ? tanhOf<true> (x) : tanhOf<false> (x));
    }

    if (i + 8 <= padded)
    {
        store (values + i, tanhOf<false> (load<Float8> (values + i)));
        i += 8;
    }

    if (i < padded)
        store (values + i, tanhOf<false> (load<Float4> (values + i)));
}

#endif

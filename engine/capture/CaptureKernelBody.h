#pragma once

#include <cstddef>
#include <cstring>

/*  The matrix kernel over the compiler's generic eight-float vectors, included once by the portable
    code and once by the AVX code, which each compile it for their own instruction set: everything
    here has internal linkage so that the linker never hands one unit's copy to the other.
*/
namespace
{
    namespace CaptureKernelBody
    {
        typedef float Float8 __attribute__ ((vector_size (32)));

        [[gnu::always_inline]] inline Float8 load8 (const float* p) noexcept
        {
            Float8 v;
            std::memcpy (&v, p, sizeof (v));
            return v;
        }

        [[gnu::always_inline]] inline void store8 (float* p, Float8 v) noexcept
        {
            std::memcpy (p, &v, sizeof (v));
        }

        [[gnu::always_inline]] inline Float8 splat8 (float value) noexcept
        {
            return Float8 { value, value, value, value, value, value, value, value };
        }

        // One tile: four rows by eight (lanes == 1) or sixteen (lanes == 2) samples, every sum in
        // a register while the columns stream past. The sum starts from the first product, then
        // the bias joins it, then the addend: (W x + b) + a.
        template <size_t lanes>
        [[gnu::always_inline]] inline void tile (const float* weights,
                                                 const float* bias,
                                                 size_t rows,
                                                 size_t firstRow,
                                                 size_t columns,
                                                 const float* const* in,
                                                 const float* const* add,
                                                 float* const* out,
                                                 size_t t) noexcept
        {
            Float8 sum[4][lanes];

            for (size_t r = 0; r < 4; ++r)
                for (size_t l = 0; l < lanes; ++l)
                    sum[r][l] = splat8 (0.0f);

            for (size_t c = 0; c < columns; ++c, weights += 4)
            {
                Float8 x[lanes];

                for (size_t l = 0; l < lanes; ++l)
                    x[l] = load8 (in[c] + t + 8 * l);

                for (size_t r = 0; r < 4; ++r)
                {
                    const auto w = splat8 (weights[r]);

                    for (size_t l = 0; l < lanes; ++l)
                        sum[r][l] += w * x[l];
                }
            }

            for (size_t r = 0; r < 4 && firstRow + r < rows; ++r)
            {
                const auto row = firstRow + r;

                for (size_t l = 0; l < lanes; ++l)
                {
                    auto value = sum[r][l];
                    if (bias != nullptr)
                        value += bias[row];
                    if (add != nullptr)
                        value = load8 (add[row] + t + 8 * l) + value;
                    store8 (out[row] + t + 8 * l, value);
                }
            }
        }

        [[gnu::always_inline]] inline void multiply (const float* packed,
                                                     const float* bias,
                                                     size_t rows,
                                                     size_t columns,
                                                     const float* const* in,
                                                     const float* const* add,
                                                     float* const* out,
                                                     size_t paddedSamples) noexcept
        {
            for (size_t firstRow = 0; firstRow < rows; firstRow += 4)
            {
                const float* weights = packed + firstRow * columns;
                size_t t = 0;

                for (; t + 16 <= paddedSamples; t += 16)
                    tile<2> (weights, bias, rows, firstRow, columns, in, add, out, t);

                if (t < paddedSamples)
                    tile<1> (weights, bias, rows, firstRow, columns, in, add, out, t);
            }
        }
    }
}

#pragma once

#include <cstddef>
#include <cstring>

/*  The matrix kernel over the compiler's generic eight-float vectors, included once by the portable
    code and once by the AVX2 code, which each compile it for their own instruction set: everything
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
            return Float8 {} + value;
        }

        // One tile: four rows by eight (lanes == 1) or sixteen (lanes == 2) samples, every
        // accumulator in a register while the columns stream past. The columns are summed in
        // groups (a convolution's taps), each group on its own before it joins the total.
        template <size_t lanes>
        [[gnu::always_inline]] inline void tile (const float* weights,
                                                 const float* bias,
                                                 size_t rows,
                                                 size_t firstRow,
                                                 size_t columns,
                                                 size_t groupColumns,
                                                 const float* const* in,
                                                 const float* const* add,
                                                 float* const* out,
                                                 size_t t) noexcept
        {
            Float8 sum[4][lanes];

            for (size_t first = 0; first < columns; first += groupColumns)
            {
                Float8 part[4][lanes];

                for (int r = 0; r < 4; ++r)
                    for (size_t l = 0; l < lanes; ++l)
                        part[r][l] = splat8 (0.0f);

                for (size_t c = first; c < first + groupColumns; ++c, weights += 4)
                {
                    Float8 x[lanes];

                    for (size_t l = 0; l < lanes; ++l)
                        x[l] = load8 (in[c] + t + 8 * l);

                    for (int r = 0; r < 4; ++r)
                    {
                        const auto w = splat8 (weights[r]);

                        for (size_t l = 0; l < lanes; ++l)
                            part[r][l] += w * x[l];
                    }
                }

                for (int r = 0; r < 4; ++r)
                    for (size_t l = 0; l < lanes; ++l)
                        sum[r][l] = first == 0 ? part[r][l] : sum[r][l] + part[r][l];
            }

            // The bias after the products and the addend last: (W x + b) + a, the order in which
            // the networks were trained.
            for (int r = 0; r < 4; ++r)
            {
                const auto row = firstRow + (size_t) r;
                if (row >= rows)
                    break;

                const float b = bias != nullptr ? bias[row] : 0.0f;
                for (size_t l = 0; l < lanes; ++l)
                {
                    auto value = sum[r][l];
                    if (bias != nullptr)
                        value += b;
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
                                                     size_t groupColumns,
                                                     const float* const* in,
                                                     const float* const* add,
                                                     float* const* out,
                                                     size_t paddedSamples) noexcept
        {
            // A single group keeps sixteen samples' sums in registers; with groups, the partial
            // sums take as many registers again, so eight samples at a time.
            const bool wide = groupColumns == columns;

            for (size_t firstRow = 0; firstRow < rows; firstRow += 4)
            {
                const float* weights = packed + firstRow * columns;
                size_t t = 0;

                if (wide)
                    for (; t + 16 <= paddedSamples; t += 16)
                        tile<2> (weights, bias, rows, firstRow, columns, columns, in, add, out, t);

                for (; t < paddedSamples; t += 8)
                    tile<1> (weights, bias, rows, firstRow, columns, groupColumns, in, add, out, t);
            }
        }
    }
}

#pragma once

#include <cstddef>
#include <cstring>
#include <utility>

/*  The matrix kernel over the compiler's generic float vectors, included by the portable code, the
    AVX code and the AVX-512 code, which each compile it for their own instruction set: everything
    here has internal linkage so that the linker never hands one unit's copy to the other. Each lane
    does the same operations in the same order whatever the width, so every set gives the same bits.
*/
namespace
{
    namespace CaptureKernelBody
    {
        typedef float Float8 __attribute__ ((vector_size (32)));
        typedef float Float16 __attribute__ ((vector_size (64)));

        template <typename Vector>
        constexpr size_t width = sizeof (Vector) / sizeof (float);

        template <typename Vector>
        [[gnu::always_inline]] inline Vector load (const float* p) noexcept
        {
            Vector v;
            std::memcpy (&v, p, sizeof (v));
            return v;
        }

        template <typename Vector>
        [[gnu::always_inline]] inline void store (float* p, Vector v) noexcept
        {
            std::memcpy (p, &v, sizeof (v));
        }

        template <typename Vector, size_t... lane>
        [[gnu::always_inline]] inline Vector splat (float value, std::index_sequence<lane...>) noexcept
        {
            return Vector { ((void) lane, value)... };
        }

        // Every lane the value: written as one initialiser, which compilers turn into a broadcast.
        template <typename Vector>
        [[gnu::always_inline]] inline Vector splat (float value) noexcept
        {
            return splat<Vector> (value, std::make_index_sequence<width<Vector>> {});
        }

        // One tile: four rows by `lanes` vectors of samples, every sum in a register while the
        // columns stream past. Grouped, the columns are summed group by group (a convolution's
        // taps), each group from its first product on its own and then added to the groups before.
        // Then the bias and the addend join in the order asked for: (W x + b) + a, or
        // (a + W x) + b.
        template <typename Vector, size_t lanes, bool grouped>
        [[gnu::always_inline]] inline void tile (const float* weights,
                                                 const float* bias,
                                                 bool biasAfterAdd,
                                                 size_t rows,
                                                 size_t firstRow,
                                                 size_t columns,
                                                 size_t groupColumns,
                                                 const float* const* in,
                                                 const float* const* add,
                                                 float* const* out,
                                                 size_t t) noexcept
        {
            constexpr auto w = width<Vector>;
            Vector sum[4][lanes], part[4][lanes];

#pragma GCC unroll 4
            for (size_t r = 0; r < 4; ++r)
#pragma GCC unroll 4
                for (size_t l = 0; l < lanes; ++l)
                    sum[r][l] = splat<Vector> (0.0f);

            for (size_t first = 0; first < columns; first += groupColumns)
            {
                auto& target = grouped ? part : sum;

                if constexpr (grouped)
#pragma GCC unroll 4
                    for (size_t r = 0; r < 4; ++r)
#pragma GCC unroll 4
                        for (size_t l = 0; l < lanes; ++l)
                            part[r][l] = splat<Vector> (0.0f);

                for (size_t c = first; c < first + groupColumns; ++c, weights += 4)
                {
                    Vector x[lanes];

#pragma GCC unroll 4
                    for (size_t l = 0; l < lanes; ++l)
                        x[l] = load<Vector> (in[c] + t + w * l);

#pragma GCC unroll 4
                    for (size_t r = 0; r < 4; ++r)
                    {
                        const auto weight = splat<Vector> (weights[r]);

#pragma GCC unroll 4
                        for (size_t l = 0; l < lanes; ++l)
                            target[r][l] += weight * x[l];
                    }
                }

                if constexpr (grouped)
#pragma GCC unroll 4
                    for (size_t r = 0; r < 4; ++r)
#pragma GCC unroll 4
                        for (size_t l = 0; l < lanes; ++l)
                            sum[r][l] = first == 0 ? part[r][l] : sum[r][l] + part[r][l];
            }

            for (size_t r = 0; r < 4 && firstRow + r < rows; ++r)
            {
                const auto row = firstRow + r;

#pragma GCC unroll 4
                for (size_t l = 0; l < lanes; ++l)
                {
                    auto value = sum[r][l];
                    if (bias != nullptr && ! biasAfterAdd)
                        value += bias[row];
                    if (add != nullptr)
                        value = load<Vector> (add[row] + t + w * l) + value;
                    if (bias != nullptr && biasAfterAdd)
                        value += bias[row];
                    store (out[row] + t + w * l, value);
                }
            }
        }

        // Tiles of `lanes` vectors, then single vectors, then eight samples for the rest; grouped
        // sums take `groupedLanes` vectors at a time, as their partial sums need registers too.
        template <typename Vector, size_t lanes, size_t groupedLanes>
        [[gnu::always_inline]] inline void multiply (const float* packed,
                                                     const float* bias,
                                                     bool biasAfterAdd,
                                                     size_t rows,
                                                     size_t columns,
                                                     size_t groupColumns,
                                                     const float* const* in,
                                                     const float* const* add,
                                                     float* const* out,
                                                     size_t paddedSamples) noexcept
        {
            constexpr auto w = width<Vector>;

            for (size_t firstRow = 0; firstRow < rows; firstRow += 4)
            {
                const float* weights = packed + firstRow * columns;
                size_t t = 0;

                if (groupColumns == columns)
                {
                    for (; t + lanes * w <= paddedSamples; t += lanes * w)
                        tile<Vector, lanes, false> (weights, bias, biasAfterAdd, rows, firstRow, columns, columns, in, add, out, t);

                    for (; t + w <= paddedSamples; t += w)
                        tile<Vector, 1, false> (weights, bias, biasAfterAdd, rows, firstRow, columns, columns, in, add, out, t);

                    if (t < paddedSamples)
                        tile<Float8, 1, false> (weights, bias, biasAfterAdd, rows, firstRow, columns, columns, in, add, out, t);
                }
                else
                {
                    for (; t + groupedLanes * w <= paddedSamples; t += groupedLanes * w)
                        tile<Vector, groupedLanes, true> (weights, bias, biasAfterAdd, rows, firstRow, columns, groupColumns, in, add, out, t);

                    for (; t + w <= paddedSamples; t += w)
                        tile<Vector, 1, true> (weights, bias, biasAfterAdd, rows, firstRow, columns, groupColumns, in, add, out, t);

                    if (t < paddedSamples)
                        tile<Float8, 1, true> (weights, bias, biasAfterAdd, rows, firstRow, columns, groupColumns, in, add, out, t);
                }
            }
        }
    }
}

#pragma once

#include <cstddef>
#include <vector>

/** The arithmetic every capture network is made of, on blocks of samples whose length is padded to
    a whole number of groups of eight (CaptureKernels::padded): each row of a signal is a run of
    samples in time, so every instruction works on eight or more samples at once.

    The processor's widest allowed set (SimdLevel) is chosen at each call: AVX-512 (sixteen lanes),
    AVX (eight), the x86 baseline (four) or portable code. All give the same bits: the sums run in the order the
    networks' reference computes them (products before bias before residual, no fused
    multiply-adds), because near instabilities a trained WaveNet magnifies a difference in the
    last bit of one sum into a difference at -85 dB in its output.
*/
namespace CaptureKernels
{
    /** Rounds a block length up to the padding every kernel works in. */
    constexpr size_t padded (size_t numSamples) noexcept { return (numSamples + 7) & ~size_t { 7 }; }

    /** A matrix of weights, rows x columns, stored in groups of four rows so that the kernel reads
        the four weights of one column together; plus one bias per row (or none).
    */
    class Matrix
    {
    public:
        Matrix() = default;

        /** weights: rows x columns, row-major; bias: one per row or empty. The columns are summed
            in groups of groupColumns (0: all in one), each group's products on their own and then
            added to the groups before, as a convolution computed tap by tap sums.
        */
        Matrix (size_t rows, size_t columns, const std::vector<float>& weights, const std::vector<float>& bias, size_t groupColumns = 0);

        size_t rows() const noexcept { return numRows; }
        size_t columns() const noexcept { return numColumns; }
        size_t columnsPerGroup() const noexcept { return groupColumns; }
        const float* packedWeights() const noexcept { return packed.data(); }
        const float* biasOrNull() const noexcept { return bias.empty() ? nullptr : bias.data(); }

    private:
        size_t numRows = 0, numColumns = 0, groupColumns = 0;
        std::vector<float> packed, bias;
    };

    /** out[i][t] = add[i][t] + (sum over j of W[i][j] in[j][t] + bias[i]) for t below the padded
        length, summed in that order: the products from the first on, then the bias, then the
        addend; or, with biasAfterAdd, (add[i][t] + sum) + bias[i]. Each of in, add and out is one
        pointer per row; add may be null (then nothing is added) and may be the same as out. in
        must not overlap out.
    */
    void multiply (const Matrix& matrix, const float* const* in, const float* const* add, float* const* out, size_t paddedSamples, bool biasAfterAdd = false) noexcept;

    /** tanhf in place over a padded run, bit for bit the C library's in every set. */
    void tanhInPlace (float* values, size_t paddedSamples) noexcept;
}

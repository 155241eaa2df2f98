#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

/** Rows of signal that keep their recent past: a block is written at the current position, and a
    causal convolution reads back up to each row's own lag before it. When the rows fill up, each
    row's last lag samples move back to the start: one copy every many blocks, no ring indexing in
    the kernels.
*/
class CaptureHistory
{
public:
    /** Sizes the rows (allocates) and clears them. */
    void prepare (const std::vector<size_t>& lagOfEachRow, size_t paddedMaxSamples)
    {
        lags = lagOfEachRow;
        maxLag = lags.empty() ? 0 : *std::max_element (lags.begin(), lags.end());
        capacity = maxLag + std::max (maxLag, 16 * paddedMaxSamples);
        values.assign (lags.size() * capacity, 0.0f);
        saved.assign (values.size(), 0.0f);
        clear();
    }

    void clear() noexcept
    {
        std::fill (values.begin(), values.end(), 0.0f);
        position = maxLag;
    }

    void save() noexcept
    {
        std::copy (values.begin(), values.end(), saved.begin());
        savedPosition = position;
    }

    void restore() noexcept
    {
        std::copy (saved.begin(), saved.end(), values.begin());
        position = savedPosition;
    }

    /** Makes room for a block of paddedSamples at the current position. */
    void beginBlock (size_t paddedSamples) noexcept
    {
        if (position + paddedSamples <= capacity)
            return;

        for (size_t r = 0; r < lags.size(); ++r)
        {
            auto* start = values.data() + r * capacity;
            std::memmove (start + maxLag - lags[r], start + position - lags[r], lags[r] * sizeof (float));
        }

        position = maxLag;
    }

    /** Moves past the block's real samples; the padding after them is overwritten next time. */
    void endBlock (size_t numSamples) noexcept { position += numSamples; }

    /** Row r at the current block's first sample; up to its lag before it is its past. */
    float* row (size_t r) noexcept { return values.data() + r * capacity + position; }

    size_t numRows() const noexcept { return lags.size(); }

private:
    std::vector<size_t> lags;
    std::vector<float> values, saved;
    size_t maxLag = 0, capacity = 0, position = 0, savedPosition = 0;
};

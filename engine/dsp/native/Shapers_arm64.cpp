// The shapers on 64-bit ARM: tanhf four lanes at a time through the same lane code as on x86, so
// that ARM gives x86's bits: the arm64 C library's expm1f fuses multiply-adds, and its tanhf
// then rounds some inputs otherwise by a few units in the last place. This is the sound, not a
// speed-up, so it runs in every arm64 build and at every instruction-set level.
#if defined(__aarch64__)

#include "Shapers.h"

#include "ShaperLanes.h"

#include <algorithm>
#include <cmath>

namespace
{
    using namespace ShaperLanes;

    // Samples are shaped in chunks of this many, short enough for scratch arrays on the stack.
    constexpr size_t chunkLength = 32;

    // tanhf in place over a chunk padded to whole groups of four.
    void tanhOfChunk (float* values, size_t padded) noexcept
    {
        for (size_t i = 0; i < padded; i += 4)
        {
            const auto x = load<Float4> (values + i);
            const auto magnitude = (Float4) ((Int4) x & 0x7fffffff);
            const Int4 small = magnitude <= smallLimit;
            const auto allSmall = (small[0] & small[1] & small[2] & small[3]) != 0;
            store (values + i, allSmall ? tanhOf<true> (x) : tanhOf<false> (x));
        }
    }

    // Runs a chunk function over the samples, chunk by chunk: in place where a chunk is whole
    // groups of four, through a buffer padded with zeros where it is not.
    template <typename ChunkFunction>
    void inChunks (float* samples, size_t numSamples, ChunkFunction&& shapeChunk) noexcept
    {
        for (size_t start = 0; start < numSamples; start += chunkLength)
        {
            const auto length = std::min (chunkLength, numSamples - start);

            if (length % 4 == 0)
            {
                shapeChunk (samples + start, length);
                continue;
            }

            alignas (16) float chunk[chunkLength];
            const auto padded = (length + 3) & ~size_t { 3 };
            std::copy (samples + start, samples + start + length, chunk);
            std::fill (chunk + length, chunk + padded, 0.0f);
            shapeChunk (chunk, padded);
            std::copy (chunk, chunk + length, samples + start);
        }
    }
}

void Shapers::biasedTanh (float* samples, size_t numSamples) noexcept
{
    inChunks (samples, numSamples, [] (float* values, size_t padded) {
        for (size_t i = 0; i < padded; i += 4)
        {
            const auto x = load<Float4> (values + i);
            Float4 t = 0.1f * x;
            t = t * x;
            store (values + i, t + x);
        }

        tanhOfChunk (values, padded);
    });
}

// The arm64 library's expf gives x86's bits for every argument from -18 to 0 (all of them compared
// with x86's); below -18 the result rounds to exactly -1 on both.
void Shapers::exponentialSoftClip (float* samples, size_t numSamples) noexcept
{
    for (size_t i = 0; i < numSamples; ++i)
    {
        const float a = samples[i] + samples[i];
        samples[i] = a > 0.0f ? 1.0f - std::exp (-a) : std::exp (a) - 1.0f;
    }
}

void Shapers::asymmetricTanh (float* samples, size_t numSamples) noexcept
{
    inChunks (samples, numSamples, [] (float* values, size_t padded) {
        Int4 positive[chunkLength / 4];

        for (size_t i = 0; i < padded; i += 4)
        {
            const auto u = 2.5f * load<Float4> (values + i);
            positive[i / 4] = u > 0.0f;
            store (values + i, choose (positive[i / 4], u, u * 0.8f));
        }

        tanhOfChunk (values, padded);

        for (size_t i = 0; i < padded; i += 4)
        {
            const auto y = load<Float4> (values + i);
            store (values + i, choose (positive[i / 4], y, y * 1.1f));
        }
    });
}

#endif

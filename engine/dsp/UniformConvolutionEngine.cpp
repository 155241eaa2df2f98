#include "UniformConvolutionEngine.h"

#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace
{
    using FVO = juce::FloatVectorOperations;

    constexpr size_t cacheLineBytes = 64, cacheLineFloats = cacheLineBytes / sizeof (float);

    size_t segmentsFor (size_t length, size_t fftSize, size_t blockSize) noexcept
    {
        return length / (fftSize - blockSize) + 1u;
    }

    /** Sums one segment's products into a bin, as the four separate passes over the arrays
        that the framework makes would: real part plus re*re minus im*im, imaginary part plus
        re*im plus im*re.
    */
    inline void accumulateBin (float& re, float& im, const float* x, const float* h, size_t bin, size_t half) noexcept
    {
        re = re + x[bin] * h[bin];
        re = re - x[half + bin] * h[half + bin];
        im = im + x[bin] * h[half + bin];
        im = im + x[half + bin] * h[bin];
    }

    /** The input spectra of the older segments in the order they are summed: each step goes
        back by the segments a response segment spans, wrapping around the ring of inputs.
    */
    struct SegmentWalk
    {
        const float* inputs;
        const float* responses;
        size_t stride, newest, step, numInputs, numSegments;

        size_t next (size_t index) const noexcept
        {
            index += step;
            return index >= numInputs ? index - numInputs : index;
        }

        template <typename Fn>
        void forEachOlder (Fn&& fn) const noexcept
        {
            auto index = newest;

            for (size_t segment = 1; segment < numSegments; ++segment)
            {
                index = next (index);
                fn (inputs + index * stride, responses + segment * stride);
            }
        }
    };

    void accumulateBinsScalar (float* sum, const SegmentWalk& walk, size_t firstBin, size_t half) noexcept
    {
        for (auto bin = firstBin; bin < half; ++bin)
        {
            auto re = 0.0f, im = 0.0f;
            walk.forEachOlder ([&] (const float* x, const float* h) { accumulateBin (re, im, x, h, bin, half); });
            sum[bin] = re;
            sum[half + bin] = im;
        }
    }

#if defined(__SSE2__)
    // Elementwise vector arithmetic rounds as the scalar operations do, lane by lane, and the
    // sums of a tile stay in registers while all segments are added.
    constexpr size_t prefetchSegments = 8;

    // Asks for the cache lines of a tile of bins in the input and response segments that the
    // walk reaches prefetchSegments after this one: real and imaginary parts of each.
    inline void prefetchTile (const SegmentWalk& walk, size_t ahead, size_t segment, size_t bin, size_t half, size_t tileFloats) noexcept
    {
        if (segment + prefetchSegments >= walk.numSegments)
            return;

        const auto* xa = walk.inputs + ahead * walk.stride + bin;
        const auto* ha = walk.responses + (segment + prefetchSegments) * walk.stride + bin;

        for (size_t line = 0; line < tileFloats; line += cacheLineFloats)
        {
            _mm_prefetch ((const char*) (xa + line), _MM_HINT_T0);
            _mm_prefetch ((const char*) (xa + half + line), _MM_HINT_T0);
            _mm_prefetch ((const char*) (ha + line), _MM_HINT_T0);
            _mm_prefetch ((const char*) (ha + half + line), _MM_HINT_T0);
        }
    }

    // Four, eight and sixteen floats as the compiler's generic vectors, so that one loop serves
    // every instruction set: each function below that instantiates it is compiled for its own.
    typedef float Floats4 __attribute__ ((vector_size (16)));
    typedef float Floats8 __attribute__ ((vector_size (32)));
    typedef float Floats16 __attribute__ ((vector_size (64)));

    // Sums the older segments' products into tiles of four vectors of bins, returning the first
    // bin no whole tile covers. Loads and stores go through memcpy and nothing here takes a
    // vector as an argument, so the loop is inlined into, and compiled for, each caller's set.
    template <typename Vector>
    [[gnu::always_inline]] inline size_t accumulateTiles (float* sum, const SegmentWalk& walk, size_t half) noexcept
    {
        constexpr size_t lanes = sizeof (Vector) / sizeof (float), tile = 4 * lanes;
        size_t bin = 0;

        for (; bin + tile <= half; bin += tile)
        {
            Vector re[4] {}, im[4] {};
            auto index = walk.newest, ahead = walk.newest;

            for (size_t k = 0; k < prefetchSegments; ++k)
                ahead = walk.next (ahead);

            for (size_t segment = 1; segment < walk.numSegments; ++segment)
            {
                index = walk.next (index);
                ahead = walk.next (ahead);
                const auto* x = walk.inputs + index * walk.stride;
                const auto* h = walk.responses + segment * walk.stride;

                prefetchTile (walk, ahead, segment, bin, half, tile);

                for (size_t v = 0; v < 4; ++v)
                {
                    const auto offset = bin + lanes * v;
                    Vector xr, xi, hr, hi;
                    std::memcpy (&xr, x + offset, sizeof (Vector));
                    std::memcpy (&xi, x + half + offset, sizeof (Vector));
                    std::memcpy (&hr, h + offset, sizeof (Vector));
                    std::memcpy (&hi, h + half + offset, sizeof (Vector));
                    re[v] = (re[v] + xr * hr) - xi * hi;
                    im[v] = (im[v] + xr * hi) + xi * hr;
                }
            }

            for (size_t v = 0; v < 4; ++v)
            {
                std::memcpy (sum + bin + lanes * v, &re[v], sizeof (Vector));
                std::memcpy (sum + half + bin + lanes * v, &im[v], sizeof (Vector));
            }
        }

        return bin;
    }

    size_t accumulateTilesSse (float* sum, const SegmentWalk& walk, size_t half) noexcept
    {
        return accumulateTiles<Floats4> (sum, walk, half);
    }

    __attribute__ ((target ("avx"))) size_t accumulateTilesAvx (float* sum, const SegmentWalk& walk, size_t half) noexcept
    {
        return accumulateTiles<Floats8> (sum, walk, half);
    }

    __attribute__ ((target ("avx512f"))) size_t accumulateTilesAvx512 (float* sum, const SegmentWalk& walk, size_t half) noexcept
    {
        return accumulateTiles<Floats16> (sum, walk, half);
    }
#endif
}

UniformConvolutionEngine::AlignedFloats UniformConvolutionEngine::allocateSpectra (size_t count)
{
    static_assert (cacheLineBytes == 64, "FreeAligned frees with the same alignment");
    AlignedFloats spectra (static_cast<float*> (::operator new[] (count * sizeof (float), std::align_val_t (cacheLineBytes))));
    std::fill (spectra.get(), spectra.get() + count, 0.0f);
    return spectra;
}

bool UniformConvolutionEngine::isAvailable (Instructions set) noexcept
{
    switch (set)
    {
        case Instructions::sse2:
            return true;
#if defined(__SSE2__)
        case Instructions::avx:
            return __builtin_cpu_supports ("avx");
        case Instructions::avx512:
            return __builtin_cpu_supports ("avx512f");
#else
        default:
            return false;
#endif
    }

    return false;
}

UniformConvolutionEngine::Instructions UniformConvolutionEngine::widestAvailable() noexcept
{
    for (const auto set : { Instructions::avx512, Instructions::avx })
        if (isAvailable (set))
            return set;

    return Instructions::sse2;
}

UniformConvolutionEngine::UniformConvolutionEngine (const float* response, size_t length, size_t maxBlockSize, Instructions instructionsToUse)
    : instructions (instructionsToUse),
      blockSize ((size_t) juce::nextPowerOfTwo ((int) maxBlockSize)),
      fftSize (blockSize > 128 ? 2 * blockSize : 4 * blockSize),
      halfSize (fftSize / 2),
      spectrumStride (fftSize + cacheLineFloats),
      fft (juce::roundToInt (std::log2 (fftSize))),
      numSegments (segmentsFor (length, fftSize, blockSize)),
      numInputSegments (blockSize > 128 ? numSegments : 3 * numSegments),
      inputData (fftSize),
      spectrum (fftSize + 1),
      outputData (fftSize),
      olderSum (fftSize + 1),
      overlapData (fftSize),
      inputSpectra (allocateSpectra (numInputSegments * spectrumStride)),
      responseSpectra (allocateSpectra (numSegments * spectrumStride))
{
    const auto segmentLength = fftSize - blockSize;
    std::vector<float> segmentSamples (fftSize);
    size_t position = 0;

    for (size_t segment = 0; segment < numSegments; ++segment)
    {
        std::fill (segmentSamples.begin(), segmentSamples.end(), 0.0f);

        if (segment == 0)
            segmentSamples[0] = 1.0f;

        FVO::copy (segmentSamples.data(), response + position, (int) juce::jmin (segmentLength, length - position));
        fft.forwardPacked (segmentSamples.data(), responseSpectra.get() + segment * spectrumStride);
        position += segmentLength;
    }

    reset();
}

UniformConvolutionEngine::UniformConvolutionEngine (const UniformConvolutionEngine& sameResponse)
    : instructions (sameResponse.instructions),
      blockSize (sameResponse.blockSize),
      fftSize (sameResponse.fftSize),
      halfSize (sameResponse.halfSize),
      spectrumStride (sameResponse.spectrumStride),
      fft (sameResponse.fft),
      numSegments (sameResponse.numSegments),
      numInputSegments (sameResponse.numInputSegments),
      inputData (fftSize),
      spectrum (fftSize + 1),
      outputData (fftSize),
      olderSum (fftSize + 1),
      overlapData (fftSize),
      inputSpectra (allocateSpectra (numInputSegments * spectrumStride)),
      responseSpectra (sameResponse.responseSpectra)
{
    reset();
}

std::unique_ptr<UniformConvolutionEngine> UniformConvolutionEngine::withSameResponse() const
{
    return std::unique_ptr<UniformConvolutionEngine> (new UniformConvolutionEngine (*this));
}

void UniformConvolutionEngine::reset() noexcept
{
    std::fill (inputData.begin(), inputData.end(), 0.0f);
    std::fill (overlapData.begin(), overlapData.end(), 0.0f);
    std::fill (olderSum.begin(), olderSum.end(), 0.0f);
    std::fill (outputData.begin(), outputData.end(), 0.0f);
    middleImaginary = 0.0f;
    std::fill (inputSpectra.get(), inputSpectra.get() + numInputSegments * spectrumStride, 0.0f);
    currentSegment = 0;
    inputDataPos = 0;
}

void UniformConvolutionEngine::accumulateOlderSegments() noexcept
{
    const SegmentWalk walk { inputSpectra.get(), responseSpectra.get(), spectrumStride, currentSegment, numInputSegments / numSegments, numInputSegments, numSegments };
    auto* sum = olderSum.data();
    size_t bin = 0;

#if defined(__SSE2__)
    // A set's tiles cover all bins or, when the spectrum is narrower than one, none.
    if (instructions == Instructions::avx512)
        bin = accumulateTilesAvx512 (sum, walk, halfSize);

    if (bin == 0 && instructions != Instructions::sse2)
        bin = accumulateTilesAvx (sum, walk, halfSize);

    if (bin == 0)
        bin = accumulateTilesSse (sum, walk, halfSize);
#endif

    accumulateBinsScalar (sum, walk, bin, halfSize);

    auto top = 0.0f;
    walk.forEachOlder ([&] (const float* x, const float* h) { top = top + x[fftSize] * h[fftSize]; });
    sum[fftSize] = top;
}

void UniformConvolutionEngine::addNewestSegment() noexcept
{
    const auto* x = inputSpectra.get() + currentSegment * spectrumStride;
    const auto* h = responseSpectra.get();
    auto* out = spectrum.data();
    size_t bin = 0;

#if defined(__SSE2__)
    for (; bin + 4 <= halfSize; bin += 4)
    {
        const auto xr = _mm_loadu_ps (x + bin), xi = _mm_loadu_ps (x + halfSize + bin);
        const auto hr = _mm_loadu_ps (h + bin), hi = _mm_loadu_ps (h + halfSize + bin);
        auto re = _mm_loadu_ps (olderSum.data() + bin), im = _mm_loadu_ps (olderSum.data() + halfSize + bin);
        re = _mm_sub_ps (_mm_add_ps (re, _mm_mul_ps (xr, hr)), _mm_mul_ps (xi, hi));
        im = _mm_add_ps (_mm_add_ps (im, _mm_mul_ps (xr, hi)), _mm_mul_ps (xi, hr));
        _mm_storeu_ps (out + bin, re);
        _mm_storeu_ps (out + halfSize + bin, im);
    }
#endif

    for (; bin < halfSize; ++bin)
    {
        auto re = olderSum[bin], im = olderSum[halfSize + bin];
        accumulateBin (re, im, x, h, bin, halfSize);
        out[bin] = re;
        out[halfSize + bin] = im;
    }

    out[fftSize] = olderSum[fftSize] + x[fftSize] * h[fftSize];
}

void UniformConvolutionEngine::processSamples (const float* input, float* output, size_t numSamples) noexcept
{
    size_t numSamplesProcessed = 0;

    while (numSamplesProcessed < numSamples)
    {
        const auto inputDataWasEmpty = inputDataPos == 0;
        const auto numSamplesToProcess = juce::jmin (numSamples - numSamplesProcessed, blockSize - inputDataPos);

        FVO::copy (inputData.data() + inputDataPos, input + numSamplesProcessed, (int) numSamplesToProcess);
        fft.forwardPacked (inputData.data(), inputSpectra.get() + currentSegment * spectrumStride);

        // The older segments' sum changes only when a new block of input begins.
        if (inputDataWasEmpty)
            accumulateOlderSegments();

        addNewestSegment();
        middleImaginary = fft.inversePacked (spectrum.data(), middleImaginary, outputData.data());

        FVO::add (output + numSamplesProcessed, outputData.data() + inputDataPos, overlapData.data() + inputDataPos, (int) numSamplesToProcess);

        inputDataPos += numSamplesToProcess;

        if (inputDataPos == blockSize)
        {
            std::fill (inputData.begin(), inputData.end(), 0.0f);
            inputDataPos = 0;

            // With segments longer than a block, the overlap reaches beyond the next block.
            FVO::add (outputData.data() + blockSize, overlapData.data() + blockSize, (int) (fftSize - 2 * blockSize));
            FVO::copy (overlapData.data(), outputData.data() + blockSize, (int) (fftSize - blockSize));

            currentSegment = currentSegment > 0 ? currentSegment - 1 : numInputSegments - 1;
        }

        numSamplesProcessed += numSamplesToProcess;
    }
}

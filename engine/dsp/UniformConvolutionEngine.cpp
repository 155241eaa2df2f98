#include "UniformConvolutionEngine.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
    using FVO = juce::FloatVectorOperations;

    // Bins summed per pass over the segments; their sums stay in registers meanwhile.
    constexpr size_t tileBins = 16;

    size_t segmentsFor (size_t length, size_t fftSize, size_t blockSize) noexcept
    {
        return length / (fftSize - blockSize) + 1u;
    }

    /** Sums one segment's products into a bin, as four separate passes over the arrays would:
        real part plus re*re minus im*im, imaginary part plus re*im plus im*re.
    */
    inline void accumulateBin (float& re, float& im, const float* x, const float* h, size_t bin, size_t half) noexcept
    {
        re = re + x[bin] * h[bin];
        re = re - x[half + bin] * h[half + bin];
        im = im + x[bin] * h[half + bin];
        im = im + x[half + bin] * h[bin];
    }

#if defined(__SSE2__)
    // Elementwise SSE arithmetic rounds as the scalar operations do, lane by lane.
    inline void accumulateVector (__m128& re, __m128& im, const float* x, const float* h, size_t bin, size_t half) noexcept
    {
        const auto xr = _mm_loadu_ps (x + bin), xi = _mm_loadu_ps (x + half + bin);
        const auto hr = _mm_loadu_ps (h + bin), hi = _mm_loadu_ps (h + half + bin);
        re = _mm_sub_ps (_mm_add_ps (re, _mm_mul_ps (xr, hr)), _mm_mul_ps (xi, hi));
        im = _mm_add_ps (_mm_add_ps (im, _mm_mul_ps (xr, hi)), _mm_mul_ps (xi, hr));
    }
#endif
}

UniformConvolutionEngine::UniformConvolutionEngine (const float* response, size_t length, size_t maxBlockSize)
    : blockSize ((size_t) juce::nextPowerOfTwo ((int) maxBlockSize)),
      fftSize (blockSize > 128 ? 2 * blockSize : 4 * blockSize),
      halfSize (fftSize / 2),
      spectrumStride (fftSize + tileBins),
      fft (juce::roundToInt (std::log2 (fftSize))),
      numSegments (segmentsFor (length, fftSize, blockSize)),
      numInputSegments (blockSize > 128 ? numSegments : 3 * numSegments),
      inputData (fftSize),
      spectrumScratch (2 * fftSize),
      outputData (2 * fftSize),
      olderSum (fftSize + 1),
      overlapData (fftSize),
      inputSpectra (numInputSegments * spectrumStride),
      responseSpectra (numSegments * spectrumStride)
{
    const auto segmentLength = fftSize - blockSize;
    size_t position = 0;

    for (size_t segment = 0; segment < numSegments; ++segment)
    {
        std::fill (spectrumScratch.begin(), spectrumScratch.end(), 0.0f);

        if (segment == 0)
            spectrumScratch[0] = 1.0f;

        FVO::copy (spectrumScratch.data(), response + position, (int) juce::jmin (segmentLength, length - position));
        transformAndStore (spectrumScratch.data(), responseSpectra.data() + segment * spectrumStride);
        position += segmentLength;
    }

    reset();
}

void UniformConvolutionEngine::reset() noexcept
{
    std::fill (inputData.begin(), inputData.end(), 0.0f);
    std::fill (overlapData.begin(), overlapData.end(), 0.0f);
    std::fill (olderSum.begin(), olderSum.end(), 0.0f);
    std::fill (outputData.begin(), outputData.end(), 0.0f);
    std::fill (inputSpectra.begin(), inputSpectra.end(), 0.0f);
    currentSegment = 0;
    inputDataPos = 0;
}

void UniformConvolutionEngine::transformAndStore (float* scratch, float* destination) const noexcept
{
    fft.performRealOnlyForwardTransform (scratch);

    // Packs the non-negative half of the spectrum: real parts first, then the imaginary parts
    // read from the mirrored bins, with the top bin's real part left where it was.
    for (size_t i = 0; i < halfSize; ++i)
        scratch[i] = scratch[i << 1];

    scratch[halfSize] = 0.0f;

    for (size_t i = 1; i < halfSize; ++i)
        scratch[i + halfSize] = -scratch[((fftSize - i) << 1) + 1];

    std::copy (scratch, scratch + fftSize + 1, destination);
}

void UniformConvolutionEngine::accumulateOlderSegments() noexcept
{
    const auto indexStep = numInputSegments / numSegments;
    const auto* inputs = inputSpectra.data();
    const auto* responses = responseSpectra.data();
    auto* sum = olderSum.data();
    size_t bin = 0;

#if defined(__SSE2__)
    for (; bin + tileBins <= halfSize; bin += tileBins)
    {
        __m128 re[4], im[4];

        for (int v = 0; v < 4; ++v)
            re[v] = im[v] = _mm_setzero_ps();

        auto index = currentSegment;

        for (size_t segment = 1; segment < numSegments; ++segment)
        {
            index += indexStep;

            if (index >= numInputSegments)
                index -= numInputSegments;

            const auto* x = inputs + index * spectrumStride;
            const auto* h = responses + segment * spectrumStride;

            for (size_t v = 0; v < 4; ++v)
                accumulateVector (re[v], im[v], x, h, bin + 4 * v, halfSize);
        }

        for (size_t v = 0; v < 4; ++v)
        {
            _mm_storeu_ps (sum + bin + 4 * v, re[v]);
            _mm_storeu_ps (sum + halfSize + bin + 4 * v, im[v]);
        }
    }
#endif

    for (; bin < halfSize; ++bin)
    {
        auto re = 0.0f, im = 0.0f;
        auto index = currentSegment;

        for (size_t segment = 1; segment < numSegments; ++segment)
        {
            index += indexStep;

            if (index >= numInputSegments)
                index -= numInputSegments;

            accumulateBin (re, im, inputs + index * spectrumStride, responses + segment * spectrumStride, bin, halfSize);
        }

        sum[bin] = re;
        sum[halfSize + bin] = im;
    }

    auto top = 0.0f;
    auto index = currentSegment;

    for (size_t segment = 1; segment < numSegments; ++segment)
    {
        index += indexStep;

        if (index >= numInputSegments)
            index -= numInputSegments;

        top = top + inputs[index * spectrumStride + fftSize] * responses[segment * spectrumStride + fftSize];
    }

    sum[fftSize] = top;
}

void UniformConvolutionEngine::addNewestSegment() noexcept
{
    const auto* x = inputSpectra.data() + currentSegment * spectrumStride;
    const auto* h = responseSpectra.data();
    auto* out = outputData.data();
    size_t bin = 0;

#if defined(__SSE2__)
    for (; bin + 4 <= halfSize; bin += 4)
    {
        auto re = _mm_loadu_ps (olderSum.data() + bin);
        auto im = _mm_loadu_ps (olderSum.data() + halfSize + bin);
        accumulateVector (re, im, x, h, bin, halfSize);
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

void UniformConvolutionEngine::mirrorSpectrum() noexcept
{
    // Unpacks into the interleaved layout and fills the negative frequencies with the
    // conjugates, so that the inverse transform yields a real signal.
    auto* samples = outputData.data();

    for (size_t i = 1; i < halfSize; ++i)
    {
        samples[(fftSize - i) << 1] = samples[i];
        samples[((fftSize - i) << 1) + 1] = -samples[halfSize + i];
    }

    samples[1] = 0.0f;

    for (size_t i = 1; i < halfSize; ++i)
    {
        samples[i << 1] = samples[(fftSize - i) << 1];
        samples[(i << 1) + 1] = -samples[((fftSize - i) << 1) + 1];
    }
}

void UniformConvolutionEngine::processSamples (const float* input, float* output, size_t numSamples) noexcept
{
    size_t numSamplesProcessed = 0;

    while (numSamplesProcessed < numSamples)
    {
        const auto inputDataWasEmpty = inputDataPos == 0;
        const auto numSamplesToProcess = juce::jmin (numSamples - numSamplesProcessed, blockSize - inputDataPos);

        FVO::copy (inputData.data() + inputDataPos, input + numSamplesProcessed, (int) numSamplesToProcess);
        FVO::copy (spectrumScratch.data(), inputData.data(), (int) fftSize);
        transformAndStore (spectrumScratch.data(), inputSpectra.data() + currentSegment * spectrumStride);

        // The older segments' sum changes only when a new block of input begins.
        if (inputDataWasEmpty)
            accumulateOlderSegments();

        addNewestSegment();
        mirrorSpectrum();
        fft.performRealOnlyInverseTransform (outputData.data());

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

/*
 * Convolves one channel by uniformly partitioned overlap-add. The constructor splits the response
 * into zero-padded segments and keeps their spectra. Each call copies input into the current block
 * and transforms that partial block. It sums the older inputs' products only when a block begins,
 * adds the newest segment, inverse transforms, and adds the saved overlap. A ring of input
 * spectra, moved backwards by one slot per finished block, supplies the older inputs. Engines made
 * by withSameResponse share the response spectra through a shared_ptr.
 */
#include "UniformConvolutionEngine.h"

#include "native/ConvolutionKernels.h"

namespace
{
    using FVO = juce::FloatVectorOperations;
    using ConvolutionKernels::SegmentWalk;

    // cacheLineFloats is 16, and each spectrum is padded by that many floats.
    constexpr size_t cacheLineBytes = 64, cacheLineFloats = cacheLineBytes / sizeof (float);

    size_t segmentsFor (size_t length, size_t fftSize, size_t blockSize) noexcept
    {
        // Example: fftSize 512 and blockSize 256 give segments of 256 samples, so a length of 1000
        // gives 3 + 1 = 4. An exact multiple such as 1024 gives 5, the last one all zeros. A
        // length of 0 gives 1.
        return length / (fftSize - blockSize) + 1u;
    }

    /** Sums one segment's products into a bin, as the four separate passes over the arrays
        that the framework makes would: real part plus re*re minus im*im, imaginary part plus
        re*im plus im*re.
    */
    inline void accumulateBin (float& re, float& im, const float* x, const float* h, size_t bin, size_t half) noexcept
    {
        // Floating-point addition is not associative, so this exact order keeps each bin
        // bit-identical to the framework's separate passes.
        re = re + x[bin] * h[bin];
        re = re - x[half + bin] * h[half + bin];
        im = im + x[bin] * h[half + bin];
        im = im + x[half + bin] * h[bin];
    }

    // A tile of bins at a time, through all segments, so that each segment's spectra are read
    // once per tile rather than once per bin; each bin's sums keep their order.
    void accumulateBinsScalar (float* sum, const SegmentWalk& walk, size_t firstBin, size_t half) noexcept
    {
        constexpr size_t tile = 16;

        // firstBin is where the vector kernel stopped, so this loop only covers the remaining
        // bins, or none when firstBin equals half.
        for (auto bin = firstBin; bin < half; bin += tile)
        {
            // Example: with half 40 and firstBin 0, the tiles start at 0, 16 and 32 with counts
            // 16, 16 and 8.
            const auto count = std::min (tile, half - bin);
            // Starting from zero matches the framework's cleared accumulation buffer.
            float re[tile] {}, im[tile] {};
            walk.forEachOlder ([&] (const float* x, const float* h) {
                for (size_t k = 0; k < count; ++k)
                    accumulateBin (re[k], im[k], x, h, bin + k, half);
            });
            std::copy (re, re + count, sum + bin);
            std::copy (im, im + count, sum + half + bin);
        }
    }
}

UniformConvolutionEngine::AlignedFloats UniformConvolutionEngine::allocateSpectra (size_t count)
{
    static_assert (cacheLineBytes == 64, "FreeAligned frees with the same alignment");
    // The deleter frees with a fixed alignment of 64, which the static_assert ties to this
    // allocation.
    AlignedFloats spectra (static_cast<float*> (::operator new[] (count * sizeof (float), std::align_val_t (cacheLineBytes))));
    // Zeroing also clears the stride padding, which is never written afterwards.
    std::fill (spectra.get(), spectra.get() + count, 0.0f);
    return spectra;
}

// Example: a maxBlockSize of 100 gives blockSize 128, fftSize 512 and segments of 384 samples.
// Each segment then spans three input blocks, so the ring holds 3 × numSegments spectra. Above
// 128, a segment spans one block.
UniformConvolutionEngine::UniformConvolutionEngine (const float* response, size_t length, size_t maxBlockSize)
    : blockSize ((size_t) juce::nextPowerOfTwo ((int) maxBlockSize)),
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
    // Each segment fills fftSize − blockSize samples and the last blockSize stay zero, so
    // convolving it with a block of input does not wrap around.
    const auto segmentLength = fftSize - blockSize;
    std::vector<float> segmentSamples (fftSize);
    size_t position = 0;

    for (size_t segment = 0; segment < numSegments; ++segment)
    {
        std::fill (segmentSamples.begin(), segmentSamples.end(), 0.0f);

        // This unit impulse survives only when length is 0, since the copy below otherwise
        // overwrites index 0. An empty response therefore passes input through unchanged.
        if (segment == 0)
            segmentSamples[0] = 1.0f;

        FVO::copy (segmentSamples.data(), response + position, (int) juce::jmin (segmentLength, length - position));
        fft.forwardPacked (segmentSamples.data(), responseSpectra.get() + segment * spectrumStride);
        position += segmentLength;
    }

    reset();
}

// Shares responseSpectra by copying the shared_ptr, but allocates its own input spectra and
// buffers.
UniformConvolutionEngine::UniformConvolutionEngine (const UniformConvolutionEngine& sameResponse)
    : blockSize (sameResponse.blockSize),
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
    // The constructor is private, so std::make_unique cannot reach it.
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
    // The walk starts at the newest input and steps forward by numInputSegments / numSegments
    // slots, wrapping around the ring. Because the ring moves backwards, that is the input from
    // step blocks earlier. Example: step 3, 6 inputs, newest 4: the next index is 7 − 6 = 1, the
    // slot written three blocks ago.
    const SegmentWalk walk { inputSpectra.get(), responseSpectra.get(), spectrumStride, currentSegment, numInputSegments / numSegments, numInputSegments, numSegments };
    auto* sum = olderSum.data();
    // The vector kernel sums bins from 0 to its returned index, and the scalar tiles sum the rest.
    accumulateBinsScalar (sum, walk, ConvolutionKernels::accumulateOlder (sum, walk, halfSize), halfSize);

    auto top = 0.0f;
    // The top bin is stored as a real value alone at index fftSize, so its product is a single
    // multiply.
    walk.forEachOlder ([&] (const float* x, const float* h) { top = top + x[fftSize] * h[fftSize]; });
    sum[fftSize] = top;
}

void UniformConvolutionEngine::addNewestSegment() noexcept
{
    // The newest input pairs with response segment 0, which holds the response's first samples.
    const auto* x = inputSpectra.get() + currentSegment * spectrumStride;
    const auto* h = responseSpectra.get();
    auto* out = spectrum.data();
    auto bin = ConvolutionKernels::addNewest (x, h, olderSum.data(), out, halfSize);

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
        // Example: blockSize 256, inputDataPos 200 and 100 samples left give 56 samples now,
        // finishing the block.
        const auto numSamplesToProcess = juce::jmin (numSamples - numSamplesProcessed, blockSize - inputDataPos);

        // The input chunk is read here before the output at the same offsets is written, which is
        // what lets input and output be the same buffer.
        FVO::copy (inputData.data() + inputDataPos, input + numSamplesProcessed, (int) numSamplesToProcess);
        // Each call transforms the whole partial block into the same ring slot, replacing the
        // earlier partial transform, which gives output with no latency.
        fft.forwardPacked (inputData.data(), inputSpectra.get() + currentSegment * spectrumStride);

        // The older segments' sum changes only when a new block of input begins.
        if (inputDataWasEmpty)
            accumulateOlderSegments();

        addNewestSegment();
        // The middle bin's imaginary part comes back from the inverse transform and is carried
        // into the next call.
        middleImaginary = fft.inversePacked (spectrum.data(), middleImaginary, outputData.data());

        FVO::add (output + numSamplesProcessed, outputData.data() + inputDataPos, overlapData.data() + inputDataPos, (int) numSamplesToProcess);

        inputDataPos += numSamplesToProcess;

        if (inputDataPos == blockSize)
        {
            // Zeroing lets the next partial block be transformed with zero padding.
            std::fill (inputData.begin(), inputData.end(), 0.0f);
            inputDataPos = 0;

            // With segments longer than a block, the overlap reaches beyond the next block.
            FVO::add (outputData.data() + blockSize, overlapData.data() + blockSize, (int) (fftSize - 2 * blockSize));
            FVO::copy (overlapData.data(), outputData.data() + blockSize, (int) (fftSize - blockSize));

            // The slot index counts down and wraps from 0 to numInputSegments − 1, which is why
            // the walk's forward steps reach older inputs.
            currentSegment = currentSegment > 0 ? currentSegment - 1 : numInputSegments - 1;
        }

        numSamplesProcessed += numSamplesToProcess;
    }
}

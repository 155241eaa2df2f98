#pragma once

#include "MixedRadixFft.h"

#include <memory>
#include <new>
#include <vector>

/** One channel of a zero-latency, uniformly partitioned overlap-add convolution. It computes
    exactly what the framework's Convolution computes per channel: the same transforms, the
    same spectra, and in every bin the same products summed in the same order. Only the
    spectral multiply-accumulate differs in how it runs: a tile of bins stays in registers
    while every segment is added, instead of four passes over the whole spectrum per segment
    (native/ConvolutionKernels_x86.cpp, in the widest vectors SimdLevel allows).
*/
class UniformConvolutionEngine
{
public:
    /** Cuts the response into segments for blocks of up to maxBlockSize samples. */
    UniformConvolutionEngine (const float* response, size_t length, size_t maxBlockSize);

    /** Another channel with the same response: it shares the response's spectra, which then
        serve both channels from the cache, and has an input history of its own.
    */
    std::unique_ptr<UniformConvolutionEngine> withSameResponse() const;

    /** Clears the input history and the overlap. */
    void reset() noexcept;

    /** Convolves numSamples of input into output; the two may be the same. */
    void processSamples (const float* input, float* output, size_t numSamples) noexcept;

private:
    UniformConvolutionEngine (const UniformConvolutionEngine& sameResponse);

    void accumulateOlderSegments() noexcept;
    void addNewestSegment() noexcept;

    const size_t blockSize;
    const size_t fftSize;
    const size_t halfSize;
    // Spectra are kept packed: real parts, imaginary parts, then the top bin's real part.
    const size_t spectrumStride;
    MixedRadixFft fft;
    const size_t numSegments;
    const size_t numInputSegments;
    size_t currentSegment = 0, inputDataPos = 0;
    // Where the framework's buffer keeps the middle bin's imaginary part between transforms.
    float middleImaginary = 0.0f;

    std::vector<float> inputData, spectrum, outputData, olderSum, overlapData;
    // Each spectrum starts on a cache line, so a tile of bins spans as few lines as it can.
    struct FreeAligned
    {
        void operator() (float* p) const noexcept { ::operator delete[] (p, std::align_val_t (64)); }
    };
    using AlignedFloats = std::unique_ptr<float[], FreeAligned>;
    static AlignedFloats allocateSpectra (size_t count);

    AlignedFloats inputSpectra;
    std::shared_ptr<float[]> responseSpectra;
};

#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

/** Why a capture file cannot be played: the reason, in words a player can act on. */
class CaptureFormatError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/** One network of a capture: a causal, stateful filter from one input signal to one or more
    output signals, computed a padded block at a time (see CaptureKernels).

    Building and prepare() allocate; clear(), save/restoreState() and process() never allocate,
    lock or wait.
*/
class CaptureNetwork
{
public:
    virtual ~CaptureNetwork() = default;

    /** How many signals come out (1 for a capture; more for a condition network). */
    virtual size_t numOutputs() const noexcept = 0;

    /** Samples of silence that bring the network from cleared history to its resting state. */
    virtual size_t warmUpLength() const noexcept = 0;

    /** Sizes every buffer for blocks of up to maxSamples and clears the history. */
    virtual void prepare (size_t maxSamples) = 0;

    /** Empties the history (all zeros, or the file's initial state). */
    virtual void clear() noexcept = 0;

    /** Keeps a copy of the whole history, to go back to with restoreState(). */
    virtual void saveState() noexcept = 0;
    virtual void restoreState() noexcept = 0;

    /** Runs numSamples (at most the prepared maximum) of input; input is readable up to the
        padded length. The outputs then hold the padded block.
    */
    virtual void process (const float* input, size_t numSamples) noexcept = 0;
    virtual const float* output (size_t index) const noexcept = 0;
};

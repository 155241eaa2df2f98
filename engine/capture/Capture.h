#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class CaptureNetwork;
class Capture;

/** What a capture file says about itself beyond the network. Every field may be missing. */
struct CaptureInfo
{
    /** The architecture computed (for a container, the one the size picked). */
    std::string architecture;
    std::string version;
    /** The rate the capture was trained at and must run at; 48 kHz where the file has none. */
    double sampleRate = 48000.0;
    /** How many sizes the file offers (a SlimmableContainer's submodels; otherwise 1). */
    size_t numSizes = 1;
    /** Samples of silence run through the network when it is prepared. */
    size_t warmUpSamples = 0;
    /** The output's loudness (dB RMS) for the trainer's standard test signal. */
    std::optional<double> loudness;
    /** The interface levels (dBu for 0 dBFS) the capture was recorded at. */
    std::optional<double> inputLevelDbu, outputLevelDbu;
    std::string name, modeledBy, gearMake, gearModel, gearType, toneType;
};

/** Which network of a file with several sizes (a SlimmableContainer) is played. */
enum class CaptureSize
{
    /** The largest: the most accurate, the default. */
    full,
    /** The smallest: the cheapest. */
    lite
};

/** A capture file read and built, or why it could not be. */
struct CaptureLoadResult
{
    std::unique_ptr<Capture> capture;
    /** "file name: reason" when capture is null. */
    std::string error;
};

/** A recorded amplifier (a Neural Amp Modeler `.nam` file) as a mono processing stage at the
    capture's own sample rate.

    Loading and prepare() allocate and take time; do them off the audio thread. reset() and
    process() never allocate, lock or wait.
*/
class Capture
{
public:
    ~Capture();

    /** Reads and builds a file. Refuses (with the reason) what it cannot compute exactly. */
    static CaptureLoadResult loadFile (const std::string& path, CaptureSize size = CaptureSize::full);

    /** Builds from the file's text; name is what the messages call it. */
    static CaptureLoadResult loadText (std::string_view text, const std::string& name, CaptureSize size = CaptureSize::full);

    /** Files larger than this are refused before they are read. */
    static constexpr size_t maxFileBytes = 64u << 20;

    const CaptureInfo& getInfo() const noexcept { return info; }

    /** Sizes the buffers for blocks of up to maxSamples, then runs the warm-up: the network starts
        from the resting state it has after silence, not from empty history.
    */
    void prepare (size_t maxSamples);

    /** Back to the resting state prepare() reached (a copy, no computing). */
    void reset() noexcept;

    /** Replaces numSamples samples (any count) with the capture's output. */
    void process (float* samples, size_t numSamples) noexcept;

private:
    Capture (std::unique_ptr<CaptureNetwork>, CaptureInfo);

    std::unique_ptr<CaptureNetwork> network;
    CaptureInfo info;
    float* input = nullptr;
    std::unique_ptr<float[]> inputStorage;
    size_t maxBlock = 0;

    void processBlock (float* samples, size_t numSamples) noexcept;
};

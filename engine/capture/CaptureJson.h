#pragma once

#include "CaptureNetwork.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

/*  What the capture builders share: reading the configuration's fields with bounds, and taking the
    weights in file order. Every failure throws CaptureFormatError with the reason.
*/
namespace CaptureJson
{
    using Json = nlohmann::json;

    /** Limits that keep a hostile file from asking for unbounded memory or time. */
    constexpr size_t maxChannels = 512;
    constexpr size_t maxKernel = 64;
    constexpr size_t maxDilation = 65536;
    constexpr size_t maxLayers = 512;
    constexpr size_t maxReceptiveField = 1 << 20;
    /** Floats of history and working buffers a capture may use, in total. */
    constexpr size_t maxStateFloats = 32 << 20;

    /** What building needs beyond the JSON: the size choice for slimmable models and the budget. */
    struct BuildContext
    {
        float size = 1.0f;
        int nesting = 0;
        size_t stateFloats = 0;

        /** Books floats of state; refuses a capture that would use too much memory. */
        void book (size_t floats);
    };

    /** The flat weight list, taken front to back. */
    class WeightReader
    {
    public:
        explicit WeightReader (const Json& weights);

        std::vector<float> take (size_t count);
        float takeOne() { return take (1)[0]; }
        /** Refuses weights left over after the configuration has taken its own. */
        void expectEnd() const;

    private:
        std::vector<float> values;
        size_t position = 0;
    };

    const Json& member (const Json& object, const char* key, const std::string& where);
    bool has (const Json& object, const char* key) noexcept;
    size_t sizeValue (const Json& value, size_t min, size_t max, const std::string& what);
    size_t sizeField (const Json& object, const char* key, size_t min, size_t max, const std::string& where);
    size_t sizeFieldOr (const Json& object, const char* key, size_t fallback, size_t min, size_t max, const std::string& where);
    bool boolFieldOr (const Json& object, const char* key, bool fallback, const std::string& where);
    float numberValue (const Json& value, const std::string& what);
    std::vector<size_t> sizeList (const Json& value, size_t minCount, size_t maxCount, size_t min, size_t max, const std::string& what);

    /** Whether an optional switch object ({"active": ...}, true/false or null) is on. */
    bool isActive (const Json& object, const char* key, bool fallback, const std::string& where);

    /** Builds any architecture from a model object (top level or nested). */
    std::unique_ptr<CaptureNetwork> buildNetwork (const Json& model, BuildContext& context);

    /** Each architecture's builder. */
    std::unique_ptr<CaptureNetwork> buildWaveNet (const Json& model, BuildContext& context);
    std::unique_ptr<CaptureNetwork> buildLstm (const Json& model, BuildContext& context);
    std::unique_ptr<CaptureNetwork> buildConvNet (const Json& model, BuildContext& context);
    std::unique_ptr<CaptureNetwork> buildLinear (const Json& model, BuildContext& context);

    /** The model's sample rate: its "sample_rate", or 48 kHz where the file has none. */
    double sampleRateOf (const Json& model);
}

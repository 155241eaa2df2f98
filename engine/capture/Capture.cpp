/*
 * Turns capture JSON text into a built network and runs it in blocks. loadFile reads the file with
 * a size limit and hands the text to loadText. loadText refuses oversized or deeply nested text,
 * parses it, has CaptureJson build the network for the chosen size and gathers metadata into
 * CaptureInfo. Format, memory and JSON errors become a "name: reason" message instead of an
 * exception. prepare must come before process: it sizes the input buffer, runs silence through the
 * network and saves the state that reset later restores.
 */
#include "Capture.h"

#include "CaptureJson.h"
#include "CaptureKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace
{
    // Deeper nesting than any capture has; refused before parsing so that nothing recurses on it.
    constexpr int maxJsonDepth = 64;

    // Brackets inside string values are not counted, and a backslash makes the next character
    // literal, so an escaped quote does not end the string: {"a":"[[["} reaches depth 1 only.
    bool nestsTooDeep (std::string_view text) noexcept
    {
        int depth = 0;
        bool inString = false, escaped = false;

        for (const auto c : text)
        {
            if (inString)
            {
                if (escaped)
                    escaped = false;
                else if (c == '\\')
                    escaped = true;
                else if (c == '"')
                    inString = false;
            }
            else if (c == '"')
                inString = true;
            else if (c == '[' || c == '{')
            {
                if (++depth > maxJsonDepth)
                    return true;
            }
            else if (c == ']' || c == '}')
                --depth;
        }

        return false;
    }

    std::optional<double> optionalNumber (const CaptureJson::Json& object, const char* key)
    {
        if (! CaptureJson::has (object, key) || ! object[key].is_number())
            return std::nullopt;

        const auto value = object[key].get<double>();
        // Non-finite values and magnitudes of 1000 or more count as missing rather than failing
        // the load.
        return std::isfinite (value) && std::abs (value) < 1000.0 ? std::optional<double> (value) : std::nullopt;
    }

    std::string optionalText (const CaptureJson::Json& object, const char* key)
    {
        // An absent or non-string value gives an empty string; text is cut to its first 200 bytes.
        return CaptureJson::has (object, key) && object[key].is_string() ? object[key].get<std::string>().substr (0, 200) : std::string();
    }

    // The architecture a size picks, followed through containers.
    const CaptureJson::Json& chosenModel (const CaptureJson::Json& model, float size)
    {
        // Runs after buildNetwork has checked this path, so the fields read here exist; the choice
        // matches pickSubmodel's, the first max_value above the size or else the last.
        if (model["architecture"] != "SlimmableContainer")
            return model;

        const auto& submodels = model["config"]["submodels"];
        for (const auto& entry : submodels)
            if (size < entry["max_value"].get<double>())
                return chosenModel (entry["model"], size);

        return chosenModel (submodels.back()["model"], size);
    }

    // Flushes denormals while a block runs: decaying tails in the recurrent and residual paths
    // would otherwise slow the processor down many times over.
    struct ScopedFlushToZero
    {
#if defined(__SSE__)
        // Adds bits on top of the saved control word; the destructor writes the saved word back,
        // so the caller's settings return unchanged.
        ScopedFlushToZero() noexcept : saved (_mm_getcsr())
        {
            _mm_setcsr (saved | 0x8040);
        }
        ~ScopedFlushToZero() { _mm_setcsr (saved); }
        unsigned saved;
#endif
    };
}

Capture::Capture (std::unique_ptr<CaptureNetwork> n, CaptureInfo i) : network (std::move (n)), info (std::move (i)) {}

Capture::~Capture() = default;

CaptureLoadResult Capture::loadText (std::string_view text, const std::string& name, CaptureSize size)
{
    CaptureLoadResult result;

    try
    {
        if (text.size() > maxFileBytes)
            throw CaptureFormatError ("the file is " + std::to_string (text.size() >> 20) + " MB; a capture is at most " + std::to_string (maxFileBytes >> 20) + " MB");
        // Checked before parsing so the recursive parser never sees the deep nesting.
        if (nestsTooDeep (text))
            throw CaptureFormatError ("the JSON nests more than " + std::to_string (maxJsonDepth) + " levels deep");

        CaptureJson::Json model;
        try
        {
            model = CaptureJson::Json::parse (text.begin(), text.end());
        }
        catch (const CaptureJson::Json::parse_error& error)
        {
            if (text.empty())
                throw CaptureFormatError ("not a JSON file (it is empty)");

            // A byte offset past the text's size means the parser ran out of input.
            throw CaptureFormatError ("not a JSON file (byte " + std::to_string (error.byte) + (error.byte > text.size() ? ", it ends too early" : "") + ")");
        }

        CaptureJson::BuildContext context;
        // With max_values 0.5 and 1.0, lite (0.0) picks the first submodel, and full (1.0) is
        // below neither and falls back to the last.
        context.size = size == CaptureSize::full ? 1.0f : 0.0f;
        auto network = CaptureJson::buildNetwork (model, context);

        CaptureInfo info;
        const auto& chosen = chosenModel (model, context.size);
        info.architecture = chosen["architecture"].get<std::string>();
        info.version = model["version"].get<std::string>();
        info.sampleRate = CaptureJson::sampleRateOf (model);
        info.warmUpSamples = network->warmUpLength();
        if (model["architecture"] == "SlimmableContainer")
            info.numSizes = model["config"]["submodels"].size();

        // The container's metadata describes it as a whole; a plain model has its own.
        if (CaptureJson::has (model, "metadata") && model["metadata"].is_object())
        {
            const auto& metadata = model["metadata"];
            info.loudness = optionalNumber (metadata, "loudness");
            info.inputLevelDbu = optionalNumber (metadata, "input_level_dbu");
            info.outputLevelDbu = optionalNumber (metadata, "output_level_dbu");
            info.name = optionalText (metadata, "name");
            info.modeledBy = optionalText (metadata, "modeled_by");
            info.gearMake = optionalText (metadata, "gear_make");
            info.gearModel = optionalText (metadata, "gear_model");
            info.gearType = optionalText (metadata, "gear_type");
            info.toneType = optionalText (metadata, "tone_type");
        }

        // Checked after building, so a network with the wrong number of outputs is refused rather
        // than played.
        if (network->numOutputs() != 1)
            throw CaptureFormatError ("the model has " + std::to_string (network->numOutputs()) + " outputs; a capture has one");

        result.capture.reset (new Capture (std::move (network), std::move (info)));
    }
    catch (const CaptureFormatError& error)
    {
        result.error = name + ": " + error.what();
    }
    catch (const std::bad_alloc&)
    {
        result.error = name + ": not enough memory to build the capture";
    }
    catch (const CaptureJson::Json::exception& error)
    {
        // A field of an unexpected type that no check above caught.
        result.error = name + ": an unexpected value in the file (" + error.what() + ")";
    }

    // On success capture is set and error is empty; on failure capture is null and error holds the
    // reason.
    return result;
}

CaptureLoadResult Capture::loadFile (const std::string& path, CaptureSize size)
{
    // With no '/', npos + 1 wraps to 0 and the whole path becomes the name.
    const auto name = path.substr (path.find_last_of ('/') + 1);
    // Opened at the end (ate) so tellg gives the length before anything is read.
    std::ifstream file (path, std::ios::binary | std::ios::ate);

    if (! file)
        return { nullptr, name + ": the file cannot be opened" };

    const auto length = (long long) file.tellg();
    if (length < 0)
        return { nullptr, name + ": the file cannot be read" };
    // Refused before the buffer is allocated, so an oversized file costs no memory.
    if ((unsigned long long) length > maxFileBytes)
        return { nullptr, name + ": the file is " + std::to_string (length >> 20) + " MB; a capture is at most " + std::to_string (maxFileBytes >> 20) + " MB" };

    std::string text ((size_t) length, '\0');
    file.seekg (0);
    if (! file.read (text.data(), length))
        return { nullptr, name + ": the file cannot be read" };

    return loadText (text, name, size);
}

void Capture::prepare (size_t maxSamples)
{
    // At least one, so process's maxBlock == 0 test means only "not prepared", and its block loop
    // always advances.
    maxBlock = std::max<size_t> (1, maxSamples);
    network->prepare (maxBlock);
    inputStorage.reset (new float[CaptureKernels::padded (maxBlock)]());
    input = inputStorage.get();

    // The warm-up in whole blocks of 64, as the captures' reference renders do it.
    auto remaining = (info.warmUpSamples + 63) / 64 * 64;
    std::unique_ptr<float[]> silence (new float[maxBlock]);

    // Example: 100 warm-up samples round up to 128; with maxBlock 48 this runs blocks of 48, 48
    // and 32.
    while (remaining > 0)
    {
        const auto n = std::min (remaining, maxBlock);
        // Refilled each pass because process overwrites the buffer with the network's output.
        std::fill_n (silence.get(), n, 0.0f);
        process (silence.get(), n);
        remaining -= n;
    }

    network->saveState();
}

void Capture::reset() noexcept
{
    network->restoreState();
}

void Capture::process (float* samples, size_t numSamples) noexcept
{
    // Not prepared: silence rather than a loop over blocks of nothing.
    if (maxBlock == 0)
    {
        std::fill_n (samples, numSamples, 0.0f);
        return;
    }

    const ScopedFlushToZero flush;

    // Example: 1000 samples with maxBlock 256 run as blocks of 256, 256, 256 and 232.
    for (size_t start = 0; start < numSamples; start += maxBlock)
        processBlock (samples + start, std::min (maxBlock, numSamples - start));
}

void Capture::processBlock (float* samples, size_t numSamples) noexcept
{
    const auto padded = CaptureKernels::padded (numSamples);
    std::copy_n (samples, numSamples, input);
    // The padding after a short block is zeroed, so it holds no samples left from a longer earlier
    // block.
    std::fill (input + numSamples, input + padded, 0.0f);
    network->process (input, numSamples);
    // Output 0 is the only output, as loadText refused any other count.
    std::copy_n (network->output (0), numSamples, samples);
}

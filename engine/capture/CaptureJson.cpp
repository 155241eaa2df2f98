/*
 * Validates parsed capture JSON and builds networks from it. The field helpers return a checked
 * value, or a fallback when an optional field is absent, or throw CaptureFormatError naming where
 * in the file the problem is, so builders read fields without checks of their own. WeightReader
 * converts the weight list once and hands out consecutive runs, and expectEnd confirms the
 * configuration used every weight. buildNetwork checks the version, rate and required members,
 * then dispatches on the architecture, following a SlimmableContainer into the submodel its size
 * picks. A BuildContext shared through the build counts nesting and working memory.
 */
#include "CaptureJson.h"

#include <cmath>
#include <cstdio>
#include <sstream>

namespace
{
    // Trained networks hold weights of a few units at most; beyond this a file is broken and its
    // output would overflow.
    constexpr double maxWeight = 1.0e6;

    // Anything over 24 characters is cut to its first 21 plus "...", so a message stays short
    // however large the bad value is.
    std::string describe (const CaptureJson::Json& value)
    {
        const auto text = value.dump();
        return text.size() <= 24 ? text : text.substr (0, 21) + "...";
    }

    // The network inside a SlimmableContainer that the size picks: the first whose max_value is
    // above the size, else the last (the largest).
    const CaptureJson::Json& pickSubmodel (const CaptureJson::Json& model, float size)
    {
        using namespace CaptureJson;
        const auto& config = member (model, "config", "the container");
        const auto& submodels = member (config, "submodels", "the container's config");

        // An empty list would leave no model for either size.
        if (! submodels.is_array() || submodels.empty() || submodels.size() > 16)
            throw CaptureFormatError ("the container's submodels are not a list of 1 to 16 models");

        double previous = -1.0;
        const Json* chosen = nullptr;

        for (size_t i = 0; i < submodels.size(); ++i)
        {
            const auto where = "the container's submodel " + std::to_string (i + 1);
            const auto& entry = submodels[i];
            if (! entry.is_object())
                throw CaptureFormatError (where + " is not an object");

            const auto maxValue = (double) numberValue (member (entry, "max_value", where), where + " max_value");
            // Strictly ascending, so equal max_values are refused; previous starts at -1, so any
            // first max_value above -1 passes.
            if (maxValue <= previous)
                throw CaptureFormatError ("the container's submodels are not in ascending max_value");
            previous = maxValue;

            const auto& nested = member (entry, "model", where);
            if (! nested.is_object())
                throw CaptureFormatError (where + "'s model is not an object");
            // Every submodel is checked here, not only the chosen one, so these checks fail the
            // same way whichever size is asked for.
            if (sampleRateOf (nested) != sampleRateOf (model))
                throw CaptureFormatError (where + "'s sample rate differs from the container's");

            // The first max_value above the size wins; later entries are still checked.
            if (chosen == nullptr && size < maxValue)
                chosen = &nested;
        }

        if (previous < 1.0)
            throw CaptureFormatError ("the container's last submodel does not reach max_value 1");

        // When no max_value is above the size (full size with a last max_value of exactly 1), the
        // last, largest submodel is used.
        return chosen != nullptr ? *chosen : submodels.back()["model"];
    }

    void checkVersion (const CaptureJson::Json& model)
    {
        const auto& value = CaptureJson::member (model, "version", "the model");
        if (! value.is_string())
            throw CaptureFormatError ("the version is not a string");

        const auto& text = value.get_ref<const std::string&>();
        unsigned major = 0, minor = 0, patch = 0;
        char end = 0;

        // Exactly three conversions means nothing follows the patch number: "0.5.0" gives 3, while
        // "0.5.0b" also fills end, gives 4 and is refused.
        if (text.size() > 32 || std::sscanf (text.c_str(), "%u.%u.%u%c", &major, &minor, &patch, &end) != 3)
            throw CaptureFormatError ("the version \"" + text.substr (0, 32) + "\" is not of the form major.minor.patch");

        // Packs the parts into one comparable number: "0.6.1" gives 6001, so "0.4.9" (4009) and
        // "0.7.1" (7001) fall outside 5000 to 7000; the 999 limits keep a part from spilling into
        // its neighbour.
        const auto number = major * 1000000ull + minor * 1000ull + patch;
        if (major > 999 || minor > 999 || patch > 999 || number < 5000 || number > 7000)
            throw CaptureFormatError ("the file format version " + text + " is not supported (0.5.0 to 0.7.0 are)");
    }
}

void CaptureJson::BuildContext::book (size_t floats)
{
    // Accumulates over the whole build, so the limit covers the sum of every call's floats, not
    // each call alone.
    stateFloats += floats;
    if (stateFloats > maxStateFloats)
        throw CaptureFormatError ("the network would need more than " + std::to_string (maxStateFloats * sizeof (float) >> 20) + " MB of working memory");
}

// Every weight is checked and converted to float here, so a bad one is reported by its 1-based
// position.
CaptureJson::WeightReader::WeightReader (const Json& weights)
{
    if (! weights.is_array())
        throw CaptureFormatError ("the weights are not a list of numbers");

    values.reserve (weights.size());

    for (const auto& weight : weights)
    {
        if (! weight.is_number())
            throw CaptureFormatError ("weight " + std::to_string (values.size() + 1) + " is not a number: " + describe (weight));

        const auto value = weight.get<double>();
        if (! std::isfinite (value) || std::abs (value) > maxWeight)
        {
            std::ostringstream text;
            text << "weight " << values.size() + 1 << " is " << value << ", beyond the largest a network can hold (" << maxWeight << ")";
            throw CaptureFormatError (text.str());
        }

        values.push_back ((float) value);
    }
}

std::vector<float> CaptureJson::WeightReader::take (size_t count)
{
    // Compared against what remains, so a huge count cannot overflow position + count.
    if (count > values.size() - position)
        throw CaptureFormatError ("the file has " + std::to_string (values.size()) + " weights, fewer than its configuration needs");

    std::vector<float> taken (values.begin() + (std::ptrdiff_t) position, values.begin() + (std::ptrdiff_t) (position + count));
    position += count;
    return taken;
}

void CaptureJson::WeightReader::expectEnd() const
{
    // Leftover weights are refused too: the file must supply exactly what its configuration
    // consumes.
    if (position != values.size())
        throw CaptureFormatError ("the file has " + std::to_string (values.size()) + " weights but its configuration needs " + std::to_string (position));
}

const CaptureJson::Json& CaptureJson::member (const Json& object, const char* key, const std::string& where)
{
    // Also throws when object is not an object, so member calls can be chained without type
    // checks.
    if (! object.is_object() || ! object.contains (key))
        throw CaptureFormatError (where + " has no \"" + key + "\"");

    return object[key];
}

bool CaptureJson::has (const Json& object, const char* key) noexcept
{
    return object.is_object() && object.contains (key);
}

size_t CaptureJson::sizeValue (const Json& value, size_t min, size_t max, const std::string& what)
{
    // Whole numbers written as floats ("48000.0" style) are accepted.
    const bool whole = value.is_number_unsigned() || (value.is_number_integer() && value.get<long long>() >= 0)
                       || (value.is_number_float() && std::floor (value.get<double>()) == value.get<double>() && value.get<double>() >= 0.0 && value.get<double>() <= 1.0e9);

    // Example: 48000 and 48000.0 pass, 2.5 and -1 fail, and floats above 1e9 fail before the cast
    // below.
    if (! whole)
        throw CaptureFormatError (what + " is not a whole number: " + describe (value));

    const auto number = value.is_number_float() ? (unsigned long long) value.get<double>() : value.get<unsigned long long>();
    if (number < min || number > max)
        throw CaptureFormatError (what + " is " + std::to_string (number) + ", outside " + std::to_string (min) + " to " + std::to_string (max));

    return (size_t) number;
}

size_t CaptureJson::sizeField (const Json& object, const char* key, size_t min, size_t max, const std::string& where)
{
    return sizeValue (member (object, key, where), min, max, where + " " + key);
}

size_t CaptureJson::sizeFieldOr (const Json& object, const char* key, size_t fallback, size_t min, size_t max, const std::string& where)
{
    // A null value counts as absent and gives the fallback.
    return has (object, key) && ! object[key].is_null() ? sizeField (object, key, min, max, where) : fallback;
}

bool CaptureJson::boolFieldOr (const Json& object, const char* key, bool fallback, const std::string& where)
{
    if (! has (object, key) || object[key].is_null())
        return fallback;

    if (! object[key].is_boolean())
        throw CaptureFormatError (where + " " + key + " is not true or false");

    return object[key].get<bool>();
}

float CaptureJson::numberValue (const Json& value, const std::string& what)
{
    // The same bound as the weights applies to every other number read.
    if (! value.is_number() || ! std::isfinite (value.get<double>()) || std::abs (value.get<double>()) > maxWeight)
        throw CaptureFormatError (what + " is not a number of sensible size: " + describe (value));

    return (float) value.get<double>();
}

std::vector<size_t> CaptureJson::sizeList (const Json& value, size_t minCount, size_t maxCount, size_t min, size_t max, const std::string& what)
{
    if (! value.is_array() || value.size() < minCount || value.size() > maxCount)
        throw CaptureFormatError (what + " is not a list of " + std::to_string (minCount) + " to " + std::to_string (maxCount) + " numbers");

    std::vector<size_t> list;
    for (const auto& entry : value)
        list.push_back (sizeValue (entry, min, max, what));
    return list;
}

bool CaptureJson::isActive (const Json& object, const char* key, bool fallback, const std::string& where)
{
    // Absent or null gives the fallback, as does an object without "active", through boolFieldOr.
    if (! has (object, key) || object[key].is_null())
        return fallback;

    const auto& value = object[key];
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_object())
        return boolFieldOr (value, "active", fallback, where + " " + key);

    throw CaptureFormatError (where + " " + key + " is neither a switch nor an object");
}

double CaptureJson::sampleRateOf (const Json& model)
{
    if (! has (model, "sample_rate") || model["sample_rate"].is_null())
        return 48000.0;

    const auto& value = model["sample_rate"];
    // Written as a negated range test, so NaN, which fails both comparisons, is refused too.
    if (! value.is_number() || ! (value.get<double>() >= 8000.0 && value.get<double>() <= 768000.0))
        throw CaptureFormatError ("the sample rate " + describe (value) + " is not a rate between 8 and 768 kHz");

    return value.get<double>();
}

std::unique_ptr<CaptureNetwork> CaptureJson::buildNetwork (const Json& model, BuildContext& context)
{
    if (! model.is_object())
        throw CaptureFormatError ("the model is not a JSON object");
    // Counts containers inside containers; the decrement before returning undoes this level's
    // count.
    if (++context.nesting > 4)
        throw CaptureFormatError ("models are nested more than four deep");

    // These calls only validate: their results are discarded, and each throws on a bad model
    // before any builder runs.
    checkVersion (model);
    sampleRateOf (model);
    member (model, "config", "the model");

    const auto& architectureValue = member (model, "architecture", "the model");
    if (! architectureValue.is_string())
        throw CaptureFormatError ("the architecture is not a name");

    const auto& architecture = architectureValue.get_ref<const std::string&>();
    std::unique_ptr<CaptureNetwork> network;

    if (architecture == "SlimmableContainer")
        network = buildNetwork (pickSubmodel (model, context.size), context);
    else
    {
        member (model, "weights", "the model");

        if (architecture == "WaveNet")
            network = buildWaveNet (model, context);
        else if (architecture == "LSTM")
            network = buildLstm (model, context);
        else if (architecture == "ConvNet")
            network = buildConvNet (model, context);
        else if (architecture == "Linear")
            network = buildLinear (model, context);
        else
            throw CaptureFormatError ("the architecture \"" + architecture.substr (0, 40) + "\" is not supported");
    }

    --context.nesting;
    return network;
}

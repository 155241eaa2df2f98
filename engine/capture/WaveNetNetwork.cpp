// WaveNet captures: stacks of dilated causal convolutions with a skip accumulator per layer
// array, in the plain ("A1") form and with the later bottleneck, grouping, gating, head and
// condition-network options.
#include "CaptureActivation.h"
#include "CaptureHistory.h"
#include "CaptureJson.h"
#include "CaptureKernels.h"

#include <algorithm>
#include <cmath>

using namespace CaptureJson;

namespace
{
    // Decides how a layer's convolution output becomes its activated rows. none activates the
    // bottleneck rows. gated and blended need twice as many rows, and the second half drives the
    // first.
    enum class Gating
    {
        none,
        gated,
        blended
    };

    // A causal convolution computed tap by tap: each tap's products summed on their own and added
    // to the taps before, then the bias, as the networks' reference sums.
    struct CausalConvolution
    {
        // Columns are grouped per tap, with inputs columns in each group, so each tap's products
        // are summed before the taps are added together.
        CaptureKernels::Matrix taps;
        size_t kernel = 1, dilation = 1;

        CausalConvolution() = default;

        // From the file's order (each output's inputs, each input's taps innermost) to tap by tap,
        // each tap's inputs together.
        CausalConvolution (const std::vector<float>& weights, size_t rows, size_t inputs, size_t k, size_t d, const std::vector<float>& bias)
            : kernel (k), dilation (d)
        {
            // Example with one row, 2 inputs and kernel 3: the file order j0t0 j0t1 j0t2 j1t0 j1t1
            // j1t2 becomes j0t0 j1t0 j0t1 j1t1 j0t2 j1t2.
            std::vector<float> byTap (weights.size());
            for (size_t r = 0; r < rows; ++r)
                for (size_t j = 0; j < inputs; ++j)
                    for (size_t tap = 0; tap < kernel; ++tap)
                        byTap[(r * kernel + tap) * inputs + j] = weights[(r * inputs + j) * kernel + tap];

            // The last argument makes columnsPerGroup return inputs, which inputs() relies on.
            taps = CaptureKernels::Matrix (rows, inputs * kernel, byTap, bias, inputs);
        }

        size_t rows() const noexcept { return taps.rows(); }
        size_t inputs() const noexcept { return taps.columnsPerGroup(); }

        // inputRows: one row per input at the block's first sample, its past before it; shifted:
        // room for a row pointer per input and tap.
        void process (const float* const* inputRows, const float** shifted, float* const* out, size_t n) const noexcept
        {
            // Tap tap reads dilation × (kernel − 1 − tap) samples back, so the last tap is the
            // current sample; kernel 3 with dilation 2 reads 4, 2 and 0 samples back. Each input
            // row needs lag() past samples before it.
            for (size_t tap = 0; tap < kernel; ++tap)
                for (size_t j = 0; j < inputs(); ++j)
                    shifted[tap * inputs() + j] = inputRows[j] - dilation * (kernel - 1 - tap);

            // No rows are added: output = taps · shifted + bias.
            CaptureKernels::multiply (taps, shifted, nullptr, out, n);
        }
    };

    // convolution maps the layer input to bottleneck rows, or twice that when gated or blended,
    // and mixin adds the condition. head1x1 maps the activated rows into the skip accumulator.
    // layer1x1 maps them back to channels as the residual added to the input.
    struct Layer
    {
        size_t dilation = 1, kernel = 3;
        Gating gating = Gating::none;
        CaptureActivation primary, secondary;
        CausalConvolution convolution;
        CaptureKernels::Matrix mixin;
        bool hasLayer1x1 = true, hasHead1x1 = false;
        CaptureKernels::Matrix layer1x1, head1x1;

        // The number of past samples the convolution reaches: dilation 4 with kernel 3 gives 8.
        size_t lag() const noexcept { return dilation * (kernel - 1); }
    };

    struct LayerArray
    {
        // skipWidth is the bottleneck unless head1x1 gives its own out_channels; headSize is the
        // head's output count.
        size_t inputSize = 1, channels = 0, bottleneck = 0, conditionSize = 1, skipWidth = 0;
        size_t headSize = 1, headKernel = 1, headDilation = 1;
        CaptureKernels::Matrix rechannel;
        CausalConvolution head;
        std::vector<Layer> layers;

        // Offsets of this array's rows in the history: layers.size() + 1 signals of `channels`
        // rows (each layer's input, then the last layer's output), then the skip accumulator.
        size_t firstSignalRow = 0, firstSkipRow = 0;

        // Same formula as Layer::lag, applied to the head's causal convolution.
        size_t headLag() const noexcept { return headDilation * (headKernel - 1); }
    };

    // A weight matrix from grouped blocks in file order: group by group, each group's rows of its
    // own inputs, each input's taps innermost. The full matrix is block-diagonal; columns are
    // input-major with the taps inside, as the convolution's input rows are listed.
    std::vector<float> groupedWeights (WeightReader& reader, size_t rows, size_t inputs, size_t taps, size_t groups, const std::string& where)
    {
        // Every group gets the same share of rows and inputs, so groups has to divide both.
        if (groups == 0 || rows % groups != 0 || inputs % groups != 0)
            throw CaptureFormatError (where + ": " + std::to_string (groups) + " groups do not divide " + std::to_string (inputs) + " inputs and " + std::to_string (rows) + " outputs");

        // At most 4 × 2^20 = 4194304 entries, checked before the full matrix is allocated.
        if (rows * inputs * taps > (size_t (4) << 20))
            throw CaptureFormatError (where + ": a weight matrix of " + std::to_string (rows) + " x " + std::to_string (inputs * taps) + " is too large");

        const auto groupRows = rows / groups, groupInputs = inputs / groups;
        // The file holds only the diagonal blocks: rows × inputs/groups × taps values. E.g. 4
        // rows, 4 inputs, 2 groups and 1 tap read 8 values into a 16-entry matrix whose
        // off-diagonal blocks stay 0.
        const auto taken = reader.take (rows * groupInputs * taps);
        std::vector<float> full (rows * inputs * taps, 0.0f);
        size_t next = 0;

        for (size_t g = 0; g < groups; ++g)
            for (size_t i = 0; i < groupRows; ++i)
                for (size_t j = 0; j < groupInputs; ++j)
                    for (size_t k = 0; k < taps; ++k)
                        full[(g * groupRows + i) * inputs * taps + (g * groupInputs + j) * taps + k] = taken[next++];

        return full;
    }

    // The first keepRows rows and, of each, the first keepInputs inputs (with all their taps) of a
    // weight matrix in file order: a slimmable layer array cut down to fewer channels.
    std::vector<float> firstOf (const std::vector<float>& weights, size_t inputs, size_t taps, size_t keepRows, size_t keepInputs)
    {
        std::vector<float> kept;
        // Row r starts at r × inputs × taps, and keeping keepInputs inputs copies keepInputs ×
        // taps values; e.g. inputs 4, taps 3 and keepInputs 2 copy 6 values from 12r. keepRows and
        // keepInputs must not exceed the matrix's sizes.
        for (size_t r = 0; r < keepRows; ++r)
            kept.insert (kept.end(), weights.begin() + (std::ptrdiff_t) (r * inputs * taps), weights.begin() + (std::ptrdiff_t) ((r * inputs + keepInputs) * taps));
        return kept;
    }

    std::vector<float> firstOf (const std::vector<float>& values, size_t keep)
    {
        // Clamped to the vector's size, so an empty bias stays empty.
        return { values.begin(), values.begin() + (std::ptrdiff_t) std::min (keep, values.size()) };
    }

    // The channels a layer array runs with: all, or fewer where a slimmable array is cut down.
    struct Slice
    {
        // input is the array's input width and head is its head's output count, both after cutting
        // down.
        size_t channels = 0, bottleneck = 0, input = 0, head = 0;
    };

    CaptureActivation parseActivation (const Json& value, size_t channels, const std::string& where)
    {
        // A null or empty name gives a default-constructed activation.
        if (value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty()))
            return {};

        // Set only for the object form, so for a plain name every parameter takes its fallback.
        const Json* parameters = nullptr;
        std::string name;

        if (value.is_string())
            name = value.get<std::string>();
        else if (value.is_object() && value.contains ("type") && value["type"].is_string())
        {
            name = value["type"].get<std::string>();
            parameters = &value;
        }
        else
            throw CaptureFormatError (where + ": an activation is neither a name nor an object with a \"type\"");

        const auto number = [&] (const char* key, float fallback) {
            // numberValue reads the key where it is present.
            return parameters != nullptr && parameters->contains (key) ? numberValue ((*parameters)[key], where + " " + key) : fallback;
        };

        using Type = CaptureActivation::Type;
        CaptureActivation activation;

        if (name == "Tanh")
            activation.type = Type::tanh;
        else if (name == "Fasttanh")
            activation.type = Type::fastTanh;
        else if (name == "Hardtanh")
            activation.type = Type::hardTanh;
        else if (name == "ReLU")
            activation.type = Type::relu;
        else if (name == "LeakyReLU")
        {
            activation.type = Type::leakyRelu;
            activation.slope = number ("negative_slope", 0.01f);
        }
        else if (name == "PReLU")
        {
            // A slope list makes PReLU per channel and must have one entry per channel; without a
            // list, PReLU becomes a leaky ReLU with a single slope.
            if (parameters != nullptr && parameters->contains ("negative_slopes"))
            {
                const auto& list = (*parameters)["negative_slopes"];

                if (! list.is_array() || list.size() != channels)
                    throw CaptureFormatError (where + ": PReLU has " + std::to_string (list.is_array() ? list.size() : 0) + " slopes for " + std::to_string (channels) + " channels");

                activation.type = Type::preluPerChannel;
                for (const auto& slope : list)
                    activation.slopes.push_back (numberValue (slope, where + " PReLU slope"));
            }
            else
            {
                activation.type = Type::leakyRelu;
                activation.slope = number ("negative_slope", 0.01f);
            }
        }
        else if (name == "Sigmoid")
            activation.type = Type::sigmoid;
        else if (name == "SiLU")
            activation.type = Type::silu;
        else if (name == "Hardswish")
            activation.type = Type::hardSwish;
        else if (name == "Softsign")
            activation.type = Type::softSign;
        else if (name == "LeakyHardtanh" || name == "LeakyHardTanh")
        {
            activation.type = Type::leakyHardTanh;
            activation.minValue = number ("min_val", -1.0f);
            activation.maxValue = number ("max_val", 1.0f);
            activation.minSlope = number ("min_slope", 0.01f);
            activation.maxSlope = number ("max_slope", 0.01f);
        }
        else
            throw CaptureFormatError (where + ": the activation \"" + name + "\" is unknown");

        return activation;
    }

    // A setting given once for all layers or as a list with one entry per layer.
    const Json& perLayer (const Json& value, size_t layer, size_t numLayers, const std::string& what)
    {
        // Anything that is not a list, null included, applies to every layer.
        if (! value.is_array())
            return value;

        if (value.size() != numLayers)
            throw CaptureFormatError (what + " lists " + std::to_string (value.size()) + " entries for " + std::to_string (numLayers) + " layers");

        return value[layer];
    }

    Gating parseGating (const Json& value, const std::string& where)
    {
        // true means gated and false means none; otherwise only the three strings are accepted,
        // and any other value reaches the throw.
        if (value.is_boolean())
            return value.get<bool>() ? Gating::gated : Gating::none;

        if (value.is_string())
        {
            const auto& mode = value.get_ref<const std::string&>();

            if (mode == "none")
                return Gating::none;
            if (mode == "gated")
                return Gating::gated;
            if (mode == "blended")
                return Gating::blended;
        }

        throw CaptureFormatError (where + ": the gating mode is not \"none\", \"gated\" or \"blended\"");
    }

    // Config keys that buildArray checks with isActive; any active one makes it throw.
    const char* const filmSites[] = { "conv_pre_film", "conv_post_film", "input_mixin_pre_film", "input_mixin_post_film", "activation_pre_film", "activation_post_film", "layer1x1_post_film", "head1x1_post_film" };

    class WaveNet final : public CaptureNetwork
    {
    public:
        // Shared by prepare, process and the builder. headScale scales the last head's output.
        // condition, when present, is processed first, and its outputs feed every layer's mixin.
        // conditionSize is its output count, or 1 when the audio itself is the condition.
        std::vector<LayerArray> arrays;
        float headScale = 1.0f;
        std::unique_ptr<CaptureNetwork> condition;
        size_t conditionSize = 1, outputs = 1, warmUp = 1;

        size_t numOutputs() const noexcept override { return outputs; }
        size_t warmUpLength() const noexcept override { return warmUp; }

        // Lays out every array's history rows in order. Each layer gets channels input rows lagged
        // by the layer's reach, then come channels rows for the last layer's output at lag 0, then
        // skipWidth skip rows lagged by the head's reach. E.g. one array of 2 layers, 8 channels,
        // skip 8, dilations {1, 2}, kernel 3 and head kernel 1 gives lags 2 ×8, 4 ×8, 0 ×8, 0 ×8:
        // 32 rows, with skip rows from row 24.
        void prepare (size_t maxSamples) override
        {
            if (condition != nullptr)
                condition->prepare (maxSamples);

            paddedMax = CaptureKernels::padded (maxSamples);
            std::vector<size_t> rowLag;

            for (auto& array : arrays)
            {
                array.firstSignalRow = rowLag.size();
                for (const auto& layer : array.layers)
                    rowLag.insert (rowLag.end(), array.channels, layer.lag());
                rowLag.insert (rowLag.end(), array.channels, 0);

                array.firstSkipRow = rowLag.size();
                rowLag.insert (rowLag.end(), array.skipWidth, array.headLag());
            }

            history.prepare (rowLag, paddedMax);

            // Scratch sizes come from the widest layer across all arrays. layerOut must hold the
            // most convolution rows (2·bottleneck when gated), inRows the most input pointers, and
            // shifted one pointer per input and tap of any layer or head.
            size_t widestLayer = 0, widestInput = 1, widestShifted = 1;
            for (const auto& array : arrays)
                for (const auto& layer : array.layers)
                {
                    widestLayer = std::max (widestLayer, layer.convolution.rows());
                    widestInput = std::max (widestInput, layer.convolution.inputs());
                    widestShifted = std::max ({ widestShifted, layer.convolution.taps.columns(), array.head.taps.columns() });
                    widestInput = std::max (widestInput, layer.mixin.columns());
                    widestInput = std::max ({ widestInput, array.skipWidth, array.bottleneck });
                }

            layerOut.assign (widestLayer * paddedMax, 0.0f);
            blend.assign (paddedMax, 0.0f);
            out.assign (outputs * paddedMax, 0.0f);
            inRows.assign (widestInput, nullptr);
            shifted.assign (widestShifted, nullptr);
            // outRows also serves the rechannel, the heads and the skip rows, hence widestSignal.
            outRows.assign (std::max ({ widestLayer, outputs, widestSignal() }), nullptr);
            addRows.assign (outRows.size(), nullptr);
            clear();
        }

        void clear() noexcept override
        {
            // The condition network's own state is cleared, saved and restored along with the
            // history.
            history.clear();

            if (condition != nullptr)
                condition->clear();
        }

        void saveState() noexcept override
        {
            history.save();

            if (condition != nullptr)
                condition->saveState();
        }

        void restoreState() noexcept override
        {
            history.restore();

            if (condition != nullptr)
                condition->restoreState();
        }

        const float* output (size_t index) const noexcept override { return out.data() + index * paddedMax; }

        void process (const float* input, size_t numSamples) noexcept override
        {
            const auto n = CaptureKernels::padded (numSamples);

            // beginBlock precedes every row access in the block, and endBlock follows the last
            // one.
            history.beginBlock (n);

            const float* conditionRows[maxChannels];

            if (condition != nullptr)
            {
                // The condition runs on the same input block first, so its outputs are ready when
                // the layers' mixins read them.
                condition->process (input, numSamples);
                for (size_t c = 0; c < conditionSize; ++c)
                    conditionRows[c] = condition->output (c);
            }
            else
                conditionRows[0] = input;

            for (size_t a = 0; a < arrays.size(); ++a)
            {
                auto& array = arrays[a];

                // The array's input: the audio for the first, the previous array's last signal after.
                if (a == 0)
                    inRows[0] = input;
                else
                    for (size_t c = 0; c < array.inputSize; ++c)
                        inRows[c] = row (arrays[a - 1].firstSignalRow + arrays[a - 1].layers.size() * arrays[a - 1].channels + c);

                for (size_t c = 0; c < array.channels; ++c)
                    outRows[c] = row (array.firstSignalRow + c);
                // A 1x1 projection without bias into the first layer's input rows.
                CaptureKernels::multiply (array.rechannel, inRows.data(), nullptr, outRows.data(), n);

                // The first array's skip accumulator starts at zero; a later one's holds the head
                // output of the array before it, written there by that array.
                if (a == 0)
                    for (size_t c = 0; c < array.skipWidth; ++c)
                        std::fill (row (array.firstSkipRow + c), row (array.firstSkipRow + c) + n, 0.0f);

                // Layers run in order, each writing the next layer's input rows.
                for (size_t l = 0; l < array.layers.size(); ++l)
                    processLayer (array, l, conditionRows, n);

                // The head: a causal convolution of the skip accumulator into the next array's
                // accumulator, or into the output.
                for (size_t c = 0; c < array.skipWidth; ++c)
                    inRows[c] = row (array.firstSkipRow + c);
                // The builder checked that each head's size matches the next array's skipWidth.
                for (size_t c = 0; c < array.headSize; ++c)
                    outRows[c] = a + 1 < arrays.size() ? row (arrays[a + 1].firstSkipRow + c) : out.data() + c * paddedMax;
                array.head.process (inRows.data(), shifted.data(), outRows.data(), n);
            }

            // E.g. a headScale of 0.5 halves every output sample, padding included.
            for (size_t c = 0; c < outputs; ++c)
                for (size_t t = 0; t < n; ++t)
                    out[c * paddedMax + t] *= headScale;

            history.endBlock (numSamples);
        }

    private:
        CaptureHistory history;
        std::vector<float> layerOut, blend, out;
        std::vector<const float*> inRows, shifted;
        std::vector<float*> outRows;
        std::vector<const float*> addRows;
        size_t paddedMax = 0;

        // The most rows any array needs for its channels, skip accumulator or head.
        size_t widestSignal() const noexcept
        {
            size_t widest = 0;
            for (const auto& array : arrays)
                widest = std::max ({ widest, array.channels, array.skipWidth, array.headSize });
            return widest;
        }

        float* row (size_t r) noexcept { return history.row (r); }

        void processLayer (LayerArray& array, size_t l, const float* const* conditionRows, size_t n) noexcept
        {
            const auto& layer = array.layers[l];
            // Layer l's input rows start l × channels after the array's first row.
            const auto inputRow = array.firstSignalRow + l * array.channels;

            for (size_t c = 0; c < array.channels; ++c)
                inRows[c] = row (inputRow + c);
            // The convolution goes into the layerOut scratch, with rows paddedMax apart.
            for (size_t r = 0; r < layer.convolution.rows(); ++r)
                outRows[r] = layerOut.data() + r * paddedMax;
            layer.convolution.process (inRows.data(), shifted.data(), outRows.data(), n);
            // The mixin's output is added to the convolution in place; the mixin was built with no
            // bias.
            CaptureKernels::multiply (layer.mixin, conditionRows, outRows.data(), outRows.data(), n);

            // top is the first bottleneck rows; bottom, the next bottleneck rows, exists only when
            // gated or blended.
            const auto b = array.bottleneck;
            for (size_t c = 0; c < b; ++c)
            {
                auto* top = layerOut.data() + c * paddedMax;
                auto* bottom = top + b * paddedMax;

                switch (layer.gating)
                {
                    case Gating::none:
                        layer.primary.apply (top, n, c);
                        break;
                    case Gating::gated:
                        layer.primary.apply (top, n, c);
                        layer.secondary.apply (bottom, n, c);
                        for (size_t t = 0; t < n; ++t)
                            top[t] *= bottom[t];
                        break;
                    case Gating::blended:
                        // blended keeps the pre-activation top: top = g · primary(top) + (1 − g) ·
                        // raw top, with g = secondary(bottom). E.g. g 0.25, activated 0.8 and raw
                        // 2 give 0.2 + 1.5 = 1.7.
                        std::copy (top, top + n, blend.data());
                        layer.primary.apply (top, n, c);
                        layer.secondary.apply (bottom, n, c);
                        for (size_t t = 0; t < n; ++t)
                            top[t] = bottom[t] * top[t] + (1.0f - bottom[t]) * blend[t];
                        break;
                }
            }

            // The skip output into the accumulator.
            if (layer.hasHead1x1)
            {
                for (size_t c = 0; c < b; ++c)
                    inRows[c] = layerOut.data() + c * paddedMax;
                for (size_t c = 0; c < array.skipWidth; ++c)
                    outRows[c] = row (array.firstSkipRow + c);
                CaptureKernels::multiply (layer.head1x1, inRows.data(), outRows.data(), outRows.data(), n);
            }
            else
                for (size_t c = 0; c < b; ++c)
                {
                    auto* skip = row (array.firstSkipRow + c);
                    const auto* a = layerOut.data() + c * paddedMax;
                    for (size_t t = 0; t < n; ++t)
                        skip[t] += a[t];
                }

            // The residual into the next layer's input.
            const auto nextRow = inputRow + array.channels;

            if (layer.hasLayer1x1)
            {
                for (size_t c = 0; c < b; ++c)
                    inRows[c] = layerOut.data() + c * paddedMax;
                for (size_t c = 0; c < array.channels; ++c)
                {
                    addRows[c] = row (inputRow + c);
                    outRows[c] = row (nextRow + c);
                }
                // next layer input = this layer's input + layer1x1 · activated + bias.
                CaptureKernels::multiply (layer.layer1x1, inRows.data(), addRows.data(), outRows.data(), n);
            }
            else
                for (size_t c = 0; c < array.channels; ++c)
                    std::copy (row (inputRow + c), row (inputRow + c) + n, row (nextRow + c));
        }
    };

    // Reads one layer array's settings and weights. field accumulates the reach of every layer and
    // head across calls, and reader advances through the file in array order.
    LayerArray buildArray (const Json& config, size_t index, size_t expectedInput, size_t expectedCondition, const Slice& slice, size_t& field, WeightReader& reader)
    {
        const auto where = "layer array " + std::to_string (index + 1);
        LayerArray array;

        array.inputSize = sizeFieldOr (config, "input_size", 1, 1, maxChannels, where);
        array.conditionSize = sizeFieldOr (config, "condition_size", 1, 1, maxChannels, where);
        array.channels = sizeField (config, "channels", 1, maxChannels, where);
        // Defaults to channels.
        array.bottleneck = sizeFieldOr (config, "bottleneck", array.channels, 1, maxChannels, where);

        // expectedInput is 1 for the first array and the previous array's full channels for each
        // later one.
        if (array.inputSize != expectedInput)
            throw CaptureFormatError (where + ": input_size is " + std::to_string (array.inputSize) + " but its input has " + std::to_string (expectedInput) + " channels");
        if (array.conditionSize != expectedCondition)
            throw CaptureFormatError (where + ": condition_size is " + std::to_string (array.conditionSize) + " but the condition has " + std::to_string (expectedCondition) + " channels");

        for (const auto* site : filmSites)
            if (isActive (config, site, false, where))
                throw CaptureFormatError (where + ": FiLM modulation (" + std::string (site) + ") is not supported");

        const auto& dilationsValue = member (config, "dilations", where);
        const auto dilations = sizeList (dilationsValue, 1, maxLayers, 1, maxDilation, where + " dilations");
        const auto numLayers = dilations.size();

        std::vector<size_t> kernels;
        // Either a list of per-layer kernel sizes or one size for all, never both.
        if (has (config, "kernel_sizes") && has (config, "kernel_size"))
            throw CaptureFormatError (where + ": has both kernel_size and kernel_sizes");
        if (has (config, "kernel_sizes"))
        {
            // The list must have exactly one entry per layer.
            kernels = sizeList (config["kernel_sizes"], numLayers, numLayers, 1, maxKernel, where + " kernel_sizes");
            if (kernels.size() != numLayers)
                throw CaptureFormatError (where + ": kernel_sizes has " + std::to_string (kernels.size()) + " entries for " + std::to_string (numLayers) + " layers");
        }
        else
            kernels.assign (numLayers, sizeField (config, "kernel_size", 1, maxKernel, where));

        // E.g. dilations {1, 2, 4, 8} with kernel 3 add 2 + 4 + 8 + 16 = 30.
        for (size_t l = 0; l < numLayers; ++l)
            field += dilations[l] * (kernels[l] - 1);
        if (field > maxReceptiveField)
            throw CaptureFormatError ("the receptive field is longer than " + std::to_string (maxReceptiveField) + " samples");

        const auto groupsInput = sizeFieldOr (config, "groups_input", 1, 1, maxChannels, where);
        const auto groupsMixin = sizeFieldOr (config, "groups_input_mixin", 1, 1, maxChannels, where);

        // layer1x1 defaults to active; its groups are read only from the object form.
        const bool layer1x1 = isActive (config, "layer1x1", true, where);
        size_t layer1x1Groups = 1;
        if (has (config, "layer1x1") && config["layer1x1"].is_object())
            layer1x1Groups = sizeFieldOr (config["layer1x1"], "groups", 1, 1, maxChannels, where + " layer1x1");
        // The residual then copies the input, which needs the bottleneck rows to equal channels.
        if (! layer1x1 && array.bottleneck != array.channels)
            throw CaptureFormatError (where + ": without layer1x1 the bottleneck must equal the channels");

        const bool head1x1 = isActive (config, "head1x1", false, where);
        size_t head1x1Groups = 1;
        array.skipWidth = array.bottleneck;
        if (head1x1)
        {
            array.skipWidth = sizeField (config["head1x1"], "out_channels", 1, maxChannels, where + " head1x1");
            head1x1Groups = sizeFieldOr (config["head1x1"], "groups", 1, 1, maxChannels, where + " head1x1");
        }

        bool headBias = false;
        // The object form gives out_channels, kernel_size, head_dilation and bias; otherwise
        // head_size and head_bias are read, with a kernel of 1.
        if (has (config, "head") && ! config["head"].is_null())
        {
            const auto& head = config["head"];
            if (! head.is_object())
                throw CaptureFormatError (where + ": head is not an object");
            array.headSize = sizeField (head, "out_channels", 1, maxChannels, where + " head");
            array.headKernel = sizeFieldOr (head, "kernel_size", 1, 1, maxKernel, where + " head");
            array.headDilation = sizeFieldOr (head, "head_dilation", 1, 1, maxDilation, where + " head");
            headBias = boolFieldOr (head, "bias", false, where + " head");
        }
        else
        {
            array.headSize = sizeField (config, "head_size", 1, maxChannels, where);
            headBias = boolFieldOr (config, "head_bias", false, where);
        }

        const auto& activations = member (config, "activation", where);
        // A static null, so the reference taken below stays valid when there is no
        // secondary_activation.
        static const Json noSecondary;
        const auto& secondaries = has (config, "secondary_activation") ? config["secondary_activation"] : noSecondary;
        // gating_mode takes precedence over gated; with neither, false means no gating.
        const Json& gatingValue = has (config, "gating_mode") ? config["gating_mode"] : (has (config, "gated") ? config["gated"] : Json (false));

        // Cut down, every channel dimension keeps its first channels; the file's weights are
        // still all read, in their order.
        const bool sliced = slice.channels != array.channels || slice.input != array.inputSize || slice.head != array.headSize;
        // The cut-down path handles only ungrouped weights, a skip accumulator equal to the
        // bottleneck, and a one-tap head.
        if (sliced && (groupsInput != 1 || groupsMixin != 1 || layer1x1Groups != 1 || head1x1 || array.headKernel != 1))
            throw CaptureFormatError (where + ": a slimmable layer array below full size must have no groups, no head1x1 and a head of kernel 1");

        const auto channels = slice.channels, bottleneck = slice.bottleneck;
        // All array.channels × inputSize rechannel weights are read; the first slice.input inputs
        // of the first channels rows are kept, with no bias.
        array.rechannel = CaptureKernels::Matrix (channels, slice.input, firstOf (reader.take (array.channels * array.inputSize), array.inputSize, 1, channels, slice.input), {});

        for (size_t l = 0; l < numLayers; ++l)
        {
            const auto layerWhere = where + " layer " + std::to_string (l + 1);
            Layer layer;
            layer.dilation = dilations[l];
            layer.kernel = kernels[l];
            layer.gating = parseGating (perLayer (gatingValue, l, numLayers, where + " gating_mode"), layerWhere);
            // PReLU slopes are counted against the full bottleneck.
            layer.primary = parseActivation (perLayer (activations, l, numLayers, where + " activation"), array.bottleneck, layerWhere);

            if (layer.gating != Gating::none)
            {
                if (slice.channels != array.channels)
                    throw CaptureFormatError (where + ": gating in a slimmable layer array below full size is not supported");

                const auto& secondary = perLayer (secondaries, l, numLayers, where + " secondary_activation");
                // With no secondary_activation key, the secondary is a sigmoid; a key whose entry
                // is null gives a default-constructed activation.
                layer.secondary = secondary.is_null() && ! has (config, "secondary_activation") ? CaptureActivation (CaptureActivation::Type::sigmoid)
                                                                                                : parseActivation (secondary, array.bottleneck, layerWhere);
            }

            // convRows sizes what the file holds, and keptRows sizes what runs.
            const auto convRows = layer.gating == Gating::none ? array.bottleneck : 2 * array.bottleneck;
            const auto keptRows = layer.gating == Gating::none ? bottleneck : 2 * bottleneck;
            // Per layer, the file holds convolution weights, convolution bias and mixin weights,
            // then layer1x1 weights and bias, then head1x1 weights and bias, each of the last two
            // pairs only when enabled.
            const auto convolution = groupedWeights (reader, convRows, array.channels, layer.kernel, groupsInput, layerWhere + " convolution");
            const auto convolutionBias = reader.take (convRows);
            const auto mixin = groupedWeights (reader, convRows, array.conditionSize, 1, groupsMixin, layerWhere + " input mixin");

            layer.convolution = CausalConvolution (firstOf (convolution, array.channels, layer.kernel, keptRows, channels), keptRows, channels, layer.kernel, layer.dilation, firstOf (convolutionBias, keptRows));
            // The mixin keeps every condition column.
            layer.mixin = CaptureKernels::Matrix (keptRows, array.conditionSize, firstOf (mixin, array.conditionSize, 1, keptRows, array.conditionSize), {});

            layer.hasLayer1x1 = layer1x1;
            if (layer1x1)
            {
                const auto weights = groupedWeights (reader, array.channels, array.bottleneck, 1, layer1x1Groups, layerWhere + " layer1x1");
                layer.layer1x1 = CaptureKernels::Matrix (channels, bottleneck, firstOf (weights, array.bottleneck, 1, channels, bottleneck), firstOf (reader.take (array.channels), channels));
            }

            layer.hasHead1x1 = head1x1;
            if (head1x1)
            {
                const auto weights = groupedWeights (reader, array.skipWidth, array.bottleneck, 1, head1x1Groups, layerWhere + " head1x1");
                // Never cut down, since head1x1 is refused below full size.
                layer.head1x1 = CaptureKernels::Matrix (array.skipWidth, array.bottleneck, weights, reader.take (array.skipWidth));
            }

            array.layers.push_back (std::move (layer));
        }

        // The head's reach joins the field before the head's weights are read.
        field += array.headLag();
        if (field > maxReceptiveField)
            throw CaptureFormatError ("the receptive field is longer than " + std::to_string (maxReceptiveField) + " samples");

        const auto headWeights = groupedWeights (reader, array.headSize, array.skipWidth, array.headKernel, 1, where + " head");
        // Empty when the head has no bias, and firstOf keeps it empty.
        const auto headBiases = headBias ? reader.take (array.headSize) : std::vector<float> {};

        if (sliced)
        {
            // The cut-down head keeps slice.head rows and the bottleneck skip inputs, with one
            // tap. The sizes below then switch to the cut-down counts, so prepare and process use
            // them.
            array.head = CausalConvolution (firstOf (headWeights, array.skipWidth, 1, slice.head, bottleneck), slice.head, bottleneck, 1, 1, firstOf (headBiases, slice.head));
            array.channels = channels;
            array.bottleneck = array.skipWidth = bottleneck;
            array.inputSize = slice.input;
            array.headSize = slice.head;
        }
        else
            array.head = CausalConvolution (headWeights, array.headSize, array.skipWidth, array.headKernel, array.headDilation, headBiases);

        return array;
    }
}

// Builds the optional condition network, picks each array's cut-down channels, then reads all
// arrays' weights in order and finally the head scale.
std::unique_ptr<CaptureNetwork> CaptureJson::buildWaveNet (const Json& model, BuildContext& context)
{
    const auto& config = member (model, "config", "the model");
    if (! config.is_object())
        throw CaptureFormatError ("the WaveNet's config is not an object");

    if (has (config, "head") && ! config["head"].is_null())
        throw CaptureFormatError ("a WaveNet with a post-stack head is not supported");
    if (sizeFieldOr (config, "in_channels", 1, 1, maxChannels, "the WaveNet") != 1)
        throw CaptureFormatError ("a WaveNet with more than one input channel is not supported");

    auto net = std::make_unique<WaveNet>();
    size_t fieldOfCondition = 1;

    if (has (config, "condition_dsp") && ! config["condition_dsp"].is_null())
    {
        const auto& nested = config["condition_dsp"];
        try
        {
            // The nested network is built from the same context; its format errors are rethrown
            // with a prefix naming it.
            net->condition = buildNetwork (nested, context);
        }
        catch (const CaptureFormatError& error)
        {
            throw CaptureFormatError (std::string ("its condition network: ") + error.what());
        }

        if (sampleRateOf (nested) != sampleRateOf (model))
            throw CaptureFormatError ("the condition network's sample rate differs from the model's");

        // The condition's outputs become every layer's condition inputs, and its warm-up starts
        // the receptive field.
        net->conditionSize = net->condition->numOutputs();
        fieldOfCondition = net->condition->warmUpLength();
    }

    const auto& layers = member (config, "layers", "the WaveNet's config");
    if (! layers.is_array() || layers.empty() || layers.size() > 64)
        throw CaptureFormatError ("the WaveNet's layers are not a list of 1 to 64 layer arrays");

    // The channels each array runs with: all, or for a slimmable array below full size the first
    // of its allowed counts the size picks, its bottleneck scaled alike; an array's head then
    // feeds the next array's cut-down skip channels.
    std::vector<Slice> slices;
    for (size_t a = 0; a < layers.size(); ++a)
    {
        const auto& array = layers[a];
        const auto where = "layer array " + std::to_string (a + 1);
        if (! array.is_object())
            throw CaptureFormatError (where + " is not an object");

        Slice slice;
        const auto channels = sizeField (array, "channels", 1, maxChannels, where);
        const auto bottleneck = sizeFieldOr (array, "bottleneck", channels, 1, maxChannels, where);
        slice.channels = channels;
        slice.bottleneck = bottleneck;

        // Cutting down happens only when context.size is below 1 and the array is slimmable.
        if (context.size < 1.0f && has (array, "slimmable") && ! array["slimmable"].is_null())
        {
            const auto& slimmable = array["slimmable"];
            if (! slimmable.is_object() || ! has (slimmable, "method") || slimmable["method"] != "slice_channels_uniform")
                throw CaptureFormatError (where + ": the slimmable method is not \"slice_channels_uniform\"");

            std::vector<size_t> allowed;
            // allowed_channels, each between 1 and channels, or else every count from 1 to
            // channels.
            if (has (slimmable, "kwargs") && has (slimmable["kwargs"], "allowed_channels"))
                allowed = sizeList (slimmable["kwargs"]["allowed_channels"], 1, maxChannels, 1, channels, where + " allowed_channels");
            else
                for (size_t c = 1; c <= channels; ++c)
                    allowed.push_back (c);

            // The index is floor(size × count), capped at the last entry: size 0.5 with allowed
            // {4, 8, 12, 16} picks index 2, which is 12 channels.
            slice.channels = allowed[std::min ((size_t) std::floor (context.size * (float) allowed.size()), allowed.size() - 1)];
            // The bottleneck scales alike, rounded down and at least 1: channels 16, bottleneck 8
            // and 12 kept give 6. Without layer1x1, it equals the kept channels.
            slice.bottleneck = isActive (array, "layer1x1", true, where) ? std::max<size_t> (1, bottleneck * slice.channels / channels) : slice.channels;
        }

        slices.push_back (slice);
    }

    for (size_t a = 0; a < layers.size(); ++a)
    {
        // The input is one audio channel for the first array and the previous array's kept
        // channels for each later one.
        slices[a].input = a == 0 ? 1 : slices[a - 1].channels;
        const auto& head = has (layers[a], "head") && layers[a]["head"].is_object() ? layers[a]["head"] : layers[a];
        const auto headSize = sizeField (head, has (layers[a], "head") && layers[a]["head"].is_object() ? "out_channels" : "head_size", 1, maxChannels, "layer array " + std::to_string (a + 1));
        // When the next array runs cut down, this head feeds that array's cut-down skip
        // accumulator, whose width is its kept bottleneck; otherwise the head keeps its full size.
        slices[a].head = a + 1 < layers.size() && slices[a + 1].channels != sizeField (layers[a + 1], "channels", 1, maxChannels, "layer array") ? slices[a + 1].bottleneck : headSize;
    }

    WeightReader reader (member (model, "weights", "the model"));
    // field starts with the condition network's warm-up, or 1 without one.
    size_t field = fieldOfCondition, input = 1, stateRows = 0;

    for (size_t a = 0; a < layers.size(); ++a)
    {
        auto array = buildArray (layers[a], a, input, net->conditionSize, slices[a], field, reader);

        if (a > 0 && net->arrays.back().headSize != array.skipWidth)
            throw CaptureFormatError ("layer array " + std::to_string (a) + "'s head_size " + std::to_string (net->arrays.back().headSize) + " does not match the " + std::to_string (array.skipWidth) + " skip channels of layer array " + std::to_string (a + 1));

        // The next array's input_size is checked against this array's full channels.
        input = sizeField (layers[a], "channels", 1, maxChannels, "layer array");
        // Counts the history rows prepare will lay out, from the cut-down sizes: 2 layers of 8
        // channels with 8 skip rows make 3·8 + 8 = 32.
        stateRows += (array.layers.size() + 1) * array.channels + array.skipWidth;
        net->arrays.push_back (std::move (array));
    }

    // One final weight after all arrays.
    net->headScale = reader.takeOne();
    reader.expectEnd();
    net->outputs = net->arrays.back().headSize;
    net->warmUp = field;
    // The history holds every row twice its longest lag (see prepare()), at least a few blocks.
    context.book (stateRows * (2 * field + 8192));
    return net;
}

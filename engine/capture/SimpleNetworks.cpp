// The smaller capture architectures: LSTM, ConvNet and Linear (an impulse response).
#include "CaptureActivation.h"
#include "CaptureHistory.h"
#include "CaptureJson.h"
#include "CaptureKernels.h"

#include <cmath>

using namespace CaptureJson;

namespace
{
    // Logistic function: 0 gives 0.5, a large positive x approaches 1, and a very negative x makes
    // std::exp overflow to infinity, which gives 0.
    float sigmoid (float x) noexcept { return 1.0f / (1.0f + std::exp (-x)); }

    // Stacked LSTM cells, one sample at a time, then a linear head. The file holds each cell's
    // initial hidden and cell state.
    class Lstm final : public CaptureNetwork
    {
    public:
        // One stacked layer. weights holds 4h rows of inputs + h columns, with each row's input
        // columns first and its hidden columns after, where h is the network's hiddenSize; bias
        // has 4h entries and each of the four state vectors has h.
        struct Cell
        {
            // Width of what feeds this cell: input_size for the first layer and the hidden size
            // for every later one, as buildLstm sets it.
            size_t inputs = 1;
            std::vector<float> weights, bias, initialHidden, initialCell;
            // hidden and cell are the running state, advanced one sample at a time by process; the
            // saved pair is the copy taken by saveState.
            std::vector<float> hidden, cell, savedHidden, savedCell;
        };

        std::vector<Cell> cells;
        // warmUp stays 1 unless buildLstm finds a sample rate.
        size_t hiddenSize = 1, outputs = 1, warmUp = 1;
        std::vector<float> headWeights, headBias;

        size_t numOutputs() const noexcept override { return outputs; }
        size_t warmUpLength() const noexcept override { return warmUp; }

        // Must run before process: it sizes the output rows to the padded block length and the
        // scratch vectors, then resets the state through clear.
        void prepare (size_t maxSamples) override
        {
            paddedMax = CaptureKernels::padded (maxSamples);
            out.assign (outputs * paddedMax, 0.0f);
            gates.assign (4 * hiddenSize, 0.0f);
            // column has 2h slots, enough for any cell: the first cell's input is one sample,
            // since buildLstm bounds input_size to exactly 1, and each later cell's input is h, so
            // inputs + h never exceeds 2h.
            column.assign (hiddenSize + hiddenSize, 0.0f);
            clear();
        }

        // Resets to the initial states read from the file rather than to zeros; the copy also
        // gives hidden and cell their h entries.
        void clear() noexcept override
        {
            for (auto& cell : cells)
            {
                cell.hidden = cell.initialHidden;
                cell.cell = cell.initialCell;
            }
        }

        void saveState() noexcept override
        {
            for (auto& cell : cells)
            {
                cell.savedHidden = cell.hidden;
                cell.savedCell = cell.cell;
            }
        }

        // Returns every cell to the pair copied by the last saveState.
        void restoreState() noexcept override
        {
            for (auto& cell : cells)
            {
                cell.hidden = cell.savedHidden;
                cell.cell = cell.savedCell;
            }
        }

        // Rows of out are paddedMax apart, so index picks that output channel's samples for the
        // last processed block.
        const float* output (size_t index) const noexcept override { return out.data() + index * paddedMax; }

        // For each real sample the cells run in order, each taking the previous cell's new hidden
        // state as its input, and the head maps the last cell's hidden state to the outputs. input
        // is read only at positions below numSamples.
        void process (const float* input, size_t numSamples) noexcept override
        {
            // n rounds numSamples up to the kernels' padded length; out is written up to n, with 0
            // at the padding positions.
            const auto n = CaptureKernels::padded (numSamples);
            const auto h = hiddenSize;

            for (size_t t = 0; t < n; ++t)
            {
                // Padding samples leave the state as it was.
                if (t >= numSamples)
                {
                    for (size_t o = 0; o < outputs; ++o)
                        out[o * paddedMax + t] = 0.0f;
                    continue;
                }

                // The first cell reads its one sample straight from the input.
                const float* cellInput = input + t;

                for (auto& cell : cells)
                {
                    const auto width = cell.inputs + h;
                    // column = [cell input, previous hidden state]; hidden is overwritten only
                    // after all gates are computed, so the gates see the state from the sample
                    // before.
                    std::copy_n (cellInput, cell.inputs, column.begin());
                    std::copy (cell.hidden.begin(), cell.hidden.end(), column.begin() + (std::ptrdiff_t) cell.inputs);

                    // gates = weights · column + bias, one dot product of width entries per gate
                    // row.
                    for (size_t r = 0; r < 4 * h; ++r)
                    {
                        const float* w = cell.weights.data() + r * width;
                        float sum = 0.0f;
                        for (size_t c = 0; c < width; ++c)
                            sum += w[c] * column[c];
                        gates[r] = sum + cell.bias[r];
                    }

                    // Gates in the order input, forget, cell candidate, output.
                    for (size_t i = 0; i < h; ++i)
                    {
                        // Gate rows: input at 0..h, forget at h..2h, candidate at 2h..3h, output
                        // at 3h..4h. The new cell state keeps the forget share of the old one and
                        // adds the input share of the candidate.
                        cell.cell[i] = sigmoid (gates[h + i]) * cell.cell[i] + sigmoid (gates[i]) * std::tanh (gates[2 * h + i]);
                        // Uses the cell state just updated; e.g. an output gate of 0 gives sigmoid
                        // 0.5, and a cell state of 0 gives a hidden value of 0.
                        cell.hidden[i] = sigmoid (gates[3 * h + i]) * std::tanh (cell.cell[i]);
                    }

                    // After the last cell, cellInput points at its hidden state, which the head
                    // then reads.
                    cellInput = cell.hidden.data();
                }

                // headWeights holds outputs rows of h entries each.
                for (size_t o = 0; o < outputs; ++o)
                {
                    float sum = 0.0f;
                    for (size_t i = 0; i < h; ++i)
                        sum += headWeights[o * h + i] * cellInput[i];
                    out[o * paddedMax + t] = sum + headBias[o];
                }
            }
        }

    private:
        // out holds outputs rows of paddedMax samples; gates and column are per-sample scratch.
        std::vector<float> out, gates, column;
        size_t paddedMax = 0;
    };

    // Blocks of a two-tap dilated causal convolution, optional batch normalisation and an
    // activation, then a 1x1 head.
    class ConvNet final : public CaptureNetwork
    {
    public:
        // convolution has channels rows and 2·inputs columns: for each input, its sample dilation
        // steps back and then its current sample, in the order process fills inRows. It carries a
        // bias only without batch normalisation; with batch normalisation, shift takes that role.
        struct Block
        {
            size_t dilation = 1;
            CaptureKernels::Matrix convolution;
            bool batchNorm = false;
            std::vector<float> mean, variance, scale, shift;
            // Added to the variance before the square root; buildConvNet refuses files where
            // variance + epsilon is not above zero.
            float epsilon = 0.0f;
        };

        std::vector<Block> blocks;
        CaptureActivation activation;
        CaptureKernels::Matrix head;
        size_t channels = 1, outputs = 1, warmUp = 1;

        size_t numOutputs() const noexcept override { return outputs; }
        size_t warmUpLength() const noexcept override { return warmUp; }

        // History rows hold the audio, then each block's output, which is the next block's input.
        // Each row's lag is the dilation of the block that reads it. The last block's rows lag 0
        // because only the 1x1 head reads them, at the current sample. E.g. dilations {1, 2, 4}
        // with 8 channels give lags {1, 2 ×8, 4 ×8, 0 ×8}, 25 rows. blocks[0] requires at least
        // one block.
        void prepare (size_t maxSamples) override
        {
            paddedMax = CaptureKernels::padded (maxSamples);
            // Each block's input rows (the audio for the first), then the last block's output.
            std::vector<size_t> lags { blocks[0].dilation };
            for (size_t b = 1; b < blocks.size(); ++b)
                lags.insert (lags.end(), channels, blocks[b].dilation);
            lags.insert (lags.end(), channels, 0);
            history.prepare (lags, paddedMax);
            out.assign (outputs * paddedMax, 0.0f);
            // Two pointers per input row, one per tap.
            inRows.assign (2 * channels, nullptr);
            // Shared by the blocks (channels rows) and the head (outputs rows).
            outRows.assign (std::max (channels, outputs), nullptr);
        }

        // All the state lives in the history rows, so clearing, saving and restoring the history
        // covers every block.
        void clear() noexcept override { history.clear(); }
        void saveState() noexcept override { history.save(); }
        void restoreState() noexcept override { history.restore(); }
        const float* output (size_t index) const noexcept override { return out.data() + index * paddedMax; }

        // Copies n, the padded count, from input, so input must hold padded(numSamples) readable
        // values; at the end the history is given numSamples, the real count.
        void process (const float* input, size_t numSamples) noexcept override
        {
            const auto n = CaptureKernels::padded (numSamples);
            history.beginBlock (n);
            std::copy_n (input, n, history.row (0));

            // The first block reads the single audio row at row 0.
            size_t inputRow = 0, inputs = 1;

            for (const auto& block : blocks)
            {
                // A block's output rows follow its input rows, matching the layout built in
                // prepare.
                const auto outputRow = inputRow + inputs;

                for (size_t c = 0; c < inputs; ++c)
                {
                    // A pointer dilation samples before the row's start reaches into the past that
                    // the history keeps ahead of each row; e.g. dilation 4 gives row − 4, so
                    // output t combines x[t − 4] and x[t].
                    inRows[2 * c] = history.row (inputRow + c) - block.dilation;
                    inRows[2 * c + 1] = history.row (inputRow + c);
                }
                for (size_t c = 0; c < channels; ++c)
                    outRows[c] = history.row (outputRow + c);
                // No rows are added, so each output is the convolution weights times the taps,
                // plus the bias if there is one.
                CaptureKernels::multiply (block.convolution, inRows.data(), nullptr, outRows.data(), n);

                for (size_t c = 0; c < channels; ++c)
                {
                    auto* values = outRows[c];

                    if (block.batchNorm)
                    {
                        // Positive, since variance + epsilon was checked to be above zero at
                        // build.
                        const auto deviation = std::sqrt (block.variance[c] + block.epsilon);
                        for (size_t t = 0; t < n; ++t)
                            values[t] = (values[t] - block.mean[c]) / deviation * block.scale[c] + block.shift[c];
                    }

                    // The channel index goes to the activation for per-channel parameters.
                    activation.apply (values, n, c);
                }

                // The next block reads this block's channels rows.
                inputRow = outputRow;
                inputs = channels;
            }

            // The head reads the last block's output rows at the current sample only, hence their
            // lag of 0.
            for (size_t c = 0; c < channels; ++c)
                inRows[c] = history.row (inputRow + c);
            for (size_t o = 0; o < outputs; ++o)
                outRows[o] = out.data() + o * paddedMax;
            CaptureKernels::multiply (head, inRows.data(), nullptr, outRows.data(), n);

            history.endBlock (numSamples);
        }

    private:
        CaptureHistory history;
        std::vector<float> out;
        std::vector<const float*> inRows;
        std::vector<float*> outRows;
        size_t paddedMax = 0;
    };

    // y[n] = b + sum over i of h[i] x[n - i].
    class Linear final : public CaptureNetwork
    {
    public:
        // One row of receptive_field columns; column i weights x[n − i], with a bias only when the
        // file has one.
        CaptureKernels::Matrix response;

        size_t numOutputs() const noexcept override { return 1; }
        // No warm-up.
        size_t warmUpLength() const noexcept override { return 0; }

        void prepare (size_t maxSamples) override
        {
            paddedMax = CaptureKernels::padded (maxSamples);
            // One history row whose lag of length − 1 keeps enough past samples for the oldest
            // tap; e.g. length 3 gives lag 2.
            history.prepare ({ response.columns() - 1 }, paddedMax);
            out.assign (paddedMax, 0.0f);
            inRows.assign (response.columns(), nullptr);
        }

        void clear() noexcept override { history.clear(); }
        void saveState() noexcept override { history.save(); }
        void restoreState() noexcept override { history.restore(); }
        // There is a single output, so index is ignored.
        const float* output (size_t) const noexcept override { return out.data(); }

        void process (const float* input, size_t numSamples) noexcept override
        {
            const auto n = CaptureKernels::padded (numSamples);
            history.beginBlock (n);
            auto* x = history.row (0);
            std::copy_n (input, n, x);

            // Tap i points i samples back. For length 3 the rows are x, x − 1 and x − 2, so y[t] =
            // h0·x[t] + h1·x[t − 1] + h2·x[t − 2] + b. As in ConvNet, n padded samples are copied
            // from input.
            for (size_t i = 0; i < inRows.size(); ++i)
                inRows[i] = x - i;

            float* outRow = out.data();
            CaptureKernels::multiply (response, inRows.data(), nullptr, &outRow, n);
            history.endBlock (numSamples);
        }

    private:
        CaptureHistory history;
        std::vector<float> out;
        std::vector<const float*> inRows;
        size_t paddedMax = 0;
    };

    // Only in_channels is read: a missing value means 1, and any value other than 1 leads to the
    // throw, with where naming the model in the message.
    void expectOneInputAndOutput (const Json& config, const std::string& where)
    {
        if (sizeFieldOr (config, "in_channels", 1, 1, maxChannels, where) != 1)
            throw CaptureFormatError ("a " + where + " with more than one input channel is not supported");
    }
}

// Weights come in file order, layer by layer: gate weights, gate bias, initial hidden state,
// initial cell state. The head weights and head bias follow, and expectEnd checks that the reader
// has reached the end.
std::unique_ptr<CaptureNetwork> CaptureJson::buildLstm (const Json& model, BuildContext& context)
{
    const auto& config = member (model, "config", "the model");
    expectOneInputAndOutput (config, "LSTM");

    auto net = std::make_unique<Lstm>();
    const auto inputSize = sizeField (config, "input_size", 1, 1, "the LSTM");
    // The hidden size is bounded to 256 and the layer count to 16.
    net->hiddenSize = sizeField (config, "hidden_size", 1, 256, "the LSTM");
    const auto numLayers = sizeField (config, "num_layers", 1, 16, "the LSTM");
    net->outputs = sizeFieldOr (config, "out_channels", 1, 1, maxChannels, "the LSTM");

    WeightReader reader (member (model, "weights", "the model"));
    const auto h = net->hiddenSize;

    for (size_t l = 0; l < numLayers; ++l)
    {
        Lstm::Cell cell;
        cell.inputs = l == 0 ? inputSize : h;
        // 4h rows of inputs + h values each; e.g. with h = 16 the first layer takes 4·16·17 = 1088
        // values and each later layer 4·16·32 = 2048.
        cell.weights = reader.take (4 * h * (cell.inputs + h));
        cell.bias = reader.take (4 * h);
        cell.initialHidden = reader.take (h);
        cell.initialCell = reader.take (h);
        net->cells.push_back (std::move (cell));
    }

    net->headWeights = reader.take (net->outputs * h);
    net->headBias = reader.take (net->outputs);
    reader.expectEnd();

    // Half a second of silence where the rate is known, as the format's reference player does.
    net->warmUp = has (model, "sample_rate") ? std::max<size_t> (1, (size_t) (0.5 * sampleRateOf (model))) : 1;
    // The amount booked grows as layers × 8h(h + 2): 2 layers with h = 16 book 2·8·16·18 = 4608.
    context.book (numLayers * 8 * h * (h + 2));
    return net;
}

// Reads, per dilation, the block's weights followed by either its bias or its batch-normalisation
// mean, variance, scale, shift and epsilon, then the head's weights and bias.
std::unique_ptr<CaptureNetwork> CaptureJson::buildConvNet (const Json& model, BuildContext& context)
{
    const auto& config = member (model, "config", "the model");
    expectOneInputAndOutput (config, "ConvNet");

    auto net = std::make_unique<ConvNet>();
    net->channels = sizeField (config, "channels", 1, maxChannels, "the ConvNet");
    net->outputs = sizeFieldOr (config, "out_channels", 1, 1, maxChannels, "the ConvNet");
    // One block per entry, each dilation between 1 and maxDilation.
    const auto dilations = sizeList (member (config, "dilations", "the ConvNet"), 1, maxLayers, 1, maxDilation, "the ConvNet's dilations");
    const bool batchNorm = boolFieldOr (config, "batchnorm", false, "the ConvNet");
    const auto groups = sizeFieldOr (config, "groups", 1, 1, maxChannels, "the ConvNet");

    if (groups != 1)
        throw CaptureFormatError ("a grouped ConvNet is not supported");

    const auto& activationValue = member (config, "activation", "the ConvNet");
    if (! activationValue.is_string())
        throw CaptureFormatError ("the ConvNet's activation is not a name");

    const auto& name = activationValue.get_ref<const std::string&>();
    using Type = CaptureActivation::Type;
    // Names must match exactly, case included; any other name throws.
    if (name == "Tanh")
        net->activation.type = Type::tanh;
    else if (name == "ReLU")
        net->activation.type = Type::relu;
    else if (name == "Hardtanh")
        net->activation.type = Type::hardTanh;
    else if (name == "Sigmoid")
        net->activation.type = Type::sigmoid;
    else if (name == "Fasttanh")
        net->activation.type = Type::fastTanh;
    else
        throw CaptureFormatError ("the ConvNet's activation \"" + name + "\" is unknown");

    WeightReader reader (member (model, "weights", "the model"));
    const auto c = net->channels;
    // field counts the samples an output depends on, starting with the current one; the first
    // block has one input, the audio.
    size_t field = 1, inputs = 1;

    for (const auto dilation : dilations)
    {
        ConvNet::Block block;
        block.dilation = dilation;
        block.batchNorm = batchNorm;
        // c rows of 2 taps per input: 2c values for the first block and 2c² for each later one.
        const auto weights = reader.take (c * inputs * 2);
        block.convolution = CaptureKernels::Matrix (c, inputs * 2, weights, batchNorm ? std::vector<float> {} : reader.take (c));

        if (batchNorm)
        {
            block.mean = reader.take (c);
            block.variance = reader.take (c);
            block.scale = reader.take (c);
            block.shift = reader.take (c);
            block.epsilon = reader.takeOne();

            // Written as a negated comparison so that a NaN sum also throws.
            for (size_t i = 0; i < c; ++i)
                if (! (block.variance[i] + block.epsilon > 0.0f))
                    throw CaptureFormatError ("the ConvNet's batch normalisation has a variance that is not above zero");
        }

        net->blocks.push_back (std::move (block));
        // Each two-tap block reaches dilation samples further back: dilations {1, 2, 4} give a
        // field of 1 + 1 + 2 + 4 = 8.
        field += dilation;
        inputs = c;

        if (field > maxReceptiveField)
            throw CaptureFormatError ("the receptive field is longer than " + std::to_string (maxReceptiveField) + " samples");
    }

    const auto headWeights = reader.take (net->outputs * c);
    // The head always carries a bias.
    net->head = CaptureKernels::Matrix (net->outputs, c, headWeights, reader.take (net->outputs));
    reader.expectEnd();
    // Warm-up equals the receptive field.
    net->warmUp = field;
    context.book ((dilations.size() * c + 1) * (2 * field + 8192));
    return net;
}

std::unique_ptr<CaptureNetwork> CaptureJson::buildLinear (const Json& model, BuildContext& context)
{
    const auto& config = member (model, "config", "the model");
    expectOneInputAndOutput (config, "Linear model");

    // Between 1 and 65536 taps.
    const auto length = sizeField (config, "receptive_field", 1, 1 << 16, "the Linear model");
    const bool bias = boolFieldOr (config, "bias", false, "the Linear model");

    WeightReader reader (member (model, "weights", "the model"));
    auto net = std::make_unique<Linear>();
    // length taps, then one bias value when bias is true.
    const auto response = reader.take (length);
    net->response = CaptureKernels::Matrix (1, length, response, bias ? reader.take (1) : std::vector<float> {});
    reader.expectEnd();
    // E.g. 1024 taps book 2·1024 + 8192 = 10240.
    context.book (2 * length + 8192);
    return net;
}

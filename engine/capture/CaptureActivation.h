#pragma once

#include <cstddef>
#include <vector>

/** A capture's element-wise activation functions, by the names the files use. */
class CaptureActivation
{
public:
    enum class Type
    {
        none,
        tanh,
        fastTanh,
        hardTanh,
        relu,
        leakyRelu,
        preluPerChannel,
        sigmoid,
        silu,
        hardSwish,
        softSign,
        leakyHardTanh
    };

    CaptureActivation() = default;
    explicit CaptureActivation (Type t) noexcept : type (t) {}

    Type type = Type::none;
    /** LeakyReLU's and PReLU's single slope. */
    float slope = 0.01f;
    /** PReLU's slope per channel (row). */
    std::vector<float> slopes;
    /** LeakyHardtanh's bounds and its slopes outside them. */
    float minValue = -1.0f, maxValue = 1.0f, minSlope = 0.01f, maxSlope = 0.01f;

    /** Applies the function in place to one row (channel) of a padded block. */
    void apply (float* values, size_t paddedSamples, size_t channel) const noexcept;
};

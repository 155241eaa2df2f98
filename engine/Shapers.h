#pragma once

// The three memoryless transfer functions of the drive section. They run once per
// sample at four times the host rate, so they stay branch-light and allocation-free.

/** y = tanh (x + 0.1 x^2): asymmetric; large negative inputs fold back towards +1. */
float biasedTanhShaper (float x) noexcept;

/** y = sign (x) (1 - e^(-2|x|)): odd-symmetric, slope 2 at zero, bounded by +-1. */
float exponentialSoftClipper (float x) noexcept;

/** tanh (2.5 x) above zero, 1.1 tanh (2 x) at and below it. */
float asymmetricTanhShaper (float x) noexcept;

#include "ToneFilter.h"

template <size_t numFilters>
void ToneFilter::processCascade (const std::array<ToneFilter*, numFilters>& filters, float* samples, int numSamples) noexcept
{
    bool allActive = true;
    for (auto* filter : filters)
        allActive = allActive && filter->active;

    // A filter without coefficients passes the signal unchanged and keeps no history.
    if (! allActive)
    {
        for (auto* filter : filters)
            filter->processSamples (samples, numSamples);
        return;
    }

    // Each filter's own lock, held while it processes, as processSamples holds it.
    for (auto* filter : filters)
        filter->processLock.enter();

    std::array<std::array<float, 5>, numFilters> c;
    std::array<std::array<float, 2>, numFilters> v;

    for (size_t f = 0; f < numFilters; ++f)
    {
        std::copy (filters[f]->coefficients.coefficients, filters[f]->coefficients.coefficients + 5, c[f].begin());
        v[f] = { filters[f]->v1, filters[f]->v2 };
    }

    for (int i = 0; i < numSamples; ++i)
    {
        auto in = samples[i];

        for (size_t f = 0; f < numFilters; ++f)
        {
            const auto out = c[f][0] * in + v[f][0];
            v[f][0] = c[f][1] * in - c[f][3] * out + v[f][1];
            v[f][1] = c[f][2] * in - c[f][4] * out;
            in = out;
        }

        samples[i] = in;
    }

    for (size_t f = 0; f < numFilters; ++f)
    {
        for (auto& value : v[f])
            if (! (value < -1.0e-8f || value > 1.0e-8f))
                value = 0.0f;

        filters[f]->v1 = v[f][0];
        filters[f]->v2 = v[f][1];
        filters[f]->processLock.exit();
    }
}

template void ToneFilter::processCascade<4> (const std::array<ToneFilter*, 4>&, float*, int) noexcept;

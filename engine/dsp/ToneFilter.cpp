/*
 * Runs chains of ToneFilters as one fused biquad pass. A Cascade locks each filter and copies out
 * its five coefficients and two states, then passes each sample through every filter in turn. On
 * destruction it flushes, writes back and unlocks. For stereo, CascadeKernels::processPair handles
 * what it can and the scalar run finishes the rest. A chain holding an inactive filter falls back
 * to each filter's own processSamples.
 */
#include "ToneFilter.h"

#include "native/CascadeKernels.h"

template <size_t numFilters>
struct ToneFilter::Cascade
{
    // A filter without coefficients passes the signal unchanged and keeps no history.
    static bool allActive (const std::array<ToneFilter*, numFilters>& filters) noexcept
    {
        bool active = true;
        for (auto* filter : filters)
            active = active && filter->active;
        return active;
    }

    // Takes each filter's own lock, held while it processes as processSamples holds it, and
    // copies its coefficients and states out.
    explicit Cascade (const std::array<ToneFilter*, numFilters>& filtersToRun) noexcept
        : filters (filtersToRun)
    {
        for (size_t f = 0; f < numFilters; ++f)
        {
            filters[f]->processLock.enter();
            std::copy (filters[f]->coefficients.coefficients, filters[f]->coefficients.coefficients + 5, c[f]);
            v[f][0] = filters[f]->v1;
            v[f][1] = filters[f]->v2;
        }
    }

    // Flushes tiny states as processSamples does at the end of every block, hands them back and
    // lets the filters go.
    ~Cascade()
    {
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

    void run (float* samples, int numSamples) noexcept
    {
        for (int i = 0; i < numSamples; ++i)
        {
            auto in = samples[i];

            for (size_t f = 0; f < numFilters; ++f)
            {
                // This is transposed direct form II with a0 taken as 1: c holds b0, b1, b2, a1,
                // a2, and v holds the two delayed partial sums.
                const auto out = c[f][0] * in + v[f][0];
                v[f][0] = c[f][1] * in - c[f][3] * out + v[f][1];
                v[f][1] = c[f][2] * in - c[f][4] * out;
                in = out;
            }

            samples[i] = in;
        }
    }

    // This is a reference to the caller's array, which must outlive the Cascade.
    const std::array<ToneFilter*, numFilters>& filters;
    float c[numFilters][5];
    float v[numFilters][2];
};

template <size_t numFilters>
void ToneFilter::processCascade (const std::array<ToneFilter*, numFilters>& filters, float* samples, int numSamples) noexcept
{
    if (! Cascade<numFilters>::allActive (filters))
    {
        for (auto* filter : filters)
            filter->processSamples (samples, numSamples);
        return;
    }

    // The temporary's destructor runs right after run returns, handing the states back and
    // releasing the locks.
    Cascade<numFilters> (filters).run (samples, numSamples);
}

template <size_t numFilters>
void ToneFilter::processCascades (const std::array<ToneFilter*, numFilters>& leftFilters, const std::array<ToneFilter*, numFilters>& rightFilters, float* left, float* right, int numSamples) noexcept
{
    static_assert (numFilters == CascadeKernels::numFilters);

    // If either side is inactive, both go through processCascade, where a fully active side still
    // gets the fused pass.
    if (! (Cascade<numFilters>::allActive (leftFilters) && Cascade<numFilters>::allActive (rightFilters)))
    {
        processCascade (leftFilters, left, numSamples);
        processCascade (rightFilters, right, numSamples);
        return;
    }

    Cascade<numFilters> leftCascade (leftFilters), rightCascade (rightFilters);
    // The kernel updates the states in place and returns how many leading samples it did; run
    // continues from there with those states.
    const auto done = (int) CascadeKernels::processPair (leftCascade.c, rightCascade.c, leftCascade.v, rightCascade.v, left, right, (size_t) numSamples);
    leftCascade.run (left + done, numSamples - done);
    rightCascade.run (right + done, numSamples - done);
}

// Only four-filter chains are instantiated, matching the kernel's fixed count.
template void ToneFilter::processCascade<4> (const std::array<ToneFilter*, 4>&, float*, int) noexcept;
template void ToneFilter::processCascades<4> (const std::array<ToneFilter*, 4>&, const std::array<ToneFilter*, 4>&, float*, float*, int) noexcept;

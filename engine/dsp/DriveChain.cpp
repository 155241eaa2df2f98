/*
 * Runs the drive section on oversampled audio. Gain acts on the whole block, then each channel
 * goes through a high-pass, biasedTanh, the first low-pass, exponentialSoftClip, the second
 * low-pass and asymmetricTanh. processGroup loads one or two channels' filter states, splits the
 * block into 32-sample runs and pipelines them, so each step filters three different runs, one per
 * filter, before shaping them. filterRuns steps the three filters through
 * DriveChainKernels::filter up to the shortest non-empty run and finishes the rest per sample. The
 * states go back into the filters when the group is done.
 */
#include "DriveChain.h"

#include "BelowNyquist.h"
#include "native/DriveChainKernels.h"
#include "native/Shapers.h"

namespace
{
    // Short enough that a run stays in the first-level cache, long enough to keep the maths
    // library's calls flowing.
    constexpr size_t runLength = 32;
}

void DriveChain::prepare (const juce::dsp::ProcessSpec& oversampledSpec)
{
    gain.prepare (oversampledSpec);
    highPass.prepare (oversampledSpec);
    lowPass1.prepare (oversampledSpec);
    lowPass2.prepare (oversampledSpec);

    const auto rate = oversampledSpec.sampleRate;
    highPass.setCutoffFrequency ((float) belowNyquist (inputHighPassHz, rate));
    highPass.setResonance (inputHighPassResonance);
    lowPass1.setCutoffFrequency ((float) belowNyquist (firstLowPassHz, rate));
    lowPass2.setCutoffFrequency ((float) belowNyquist (secondLowPassHz, rate));
}

void DriveChain::process (juce::dsp::AudioBlock<float>& block) noexcept
{
    // Gain is applied to the whole block first, so every run below already holds driven samples.
    gain.process (juce::dsp::ProcessContextReplacing<float> (block));

    const auto numSamples = block.getNumSamples();

    for (size_t channel = 0; channel < block.getNumChannels(); channel += 2)
    {
        if (channel + 1 < block.getNumChannels())
            processGroup<2> ({ block.getChannelPointer (channel), block.getChannelPointer (channel + 1) }, channel, numSamples);
        else
            processGroup<1> ({ block.getChannelPointer (channel) }, channel, numSamples);
    }

    highPass.snapStatesToZero();
    lowPass1.snapStatesToZero();
    lowPass2.snapStatesToZero();
}

template <size_t numChannels>
void DriveChain::processGroup (const std::array<float*, numChannels>& channels, size_t firstChannel, size_t numSamples) noexcept
{
    std::array<ChannelStates, numChannels> states;
    for (size_t c = 0; c < numChannels; ++c)
        states[c] = { highPass.getState (firstChannel + c), lowPass1.getState (firstChannel + c), lowPass2.getState (firstChannel + c) };

    // The run count rounds up: 70 samples give three runs of 32, 32 and 6. An empty block gives
    // none, and the two extra steps then see only empty runs.
    const auto numRuns = (numSamples + runLength - 1) / runLength;
    const auto run = [numRuns, numSamples] (size_t index, size_t delay) {
        // A filter delayed by delay runs starts at step delay and stops after the last run. For
        // example, step 0 gives the high-pass run 0 and gives the low-passes nothing.
        if (index < delay || index - delay >= numRuns)
            return Run {};

        const auto start = (index - delay) * runLength;
        return Run { start, juce::jmin (runLength, numSamples - start) };
    };

    // Step t filters run t with the high-pass, run t - 1 with the first low-pass and run t - 2
    // with the second; each run meets its shaper right after its filter.
    for (size_t step = 0; step < numRuns + 2; ++step)
    {
        // Run t - 1 was high-passed and shaped by biasedTanh in the step before, so every sample
        // still meets the stages in chain order. The two extra steps drain the low-passes.
        const auto runs = std::array<Run, 3> { run (step, 0), run (step, 1), run (step, 2) };
        filterRuns (channels, states, runs[0], runs[1], runs[2]);

        for (auto* samples : channels)
        {
            Shapers::biasedTanh (samples + runs[0].start, runs[0].length);
            Shapers::exponentialSoftClip (samples + runs[1].start, runs[1].length);
            Shapers::asymmetricTanh (samples + runs[2].start, runs[2].length);
        }
    }

    for (size_t c = 0; c < numChannels; ++c)
    {
        highPass.setState (firstChannel + c, states[c].highPass);
        lowPass1.setState (firstChannel + c, states[c].lowPass1);
        lowPass2.setState (firstChannel + c, states[c].lowPass2);
    }
}

template <size_t numChannels>
void DriveChain::filterRuns (const std::array<float*, numChannels>& channels, std::array<ChannelStates, numChannels>& states, Run highPassRun, Run lowPass1Run, Run lowPass2Run) const noexcept
{
    auto local = states;
    // length is the longest run and common is the shortest non-empty one. A final 6-sample
    // high-pass run beside 32-sample low-pass runs gives 32 and 6; with every run empty, both are
    // 0.
    const auto length = juce::jmax (highPassRun.length, lowPass1Run.length, lowPass2Run.length);
    const auto highPassStep = highPass.step();
    const auto lowPass1Step = lowPass1.step();
    const auto lowPass2Step = lowPass2.step();

    // The vector code steps the three filters side by side as far as every run that has samples
    // goes; a filter without samples steps on zeros that nobody hears, and keeps its states.
    const DriveChainKernels::Coefficients lanes { { highPassStep.g, lowPass1Step.g, lowPass2Step.g, 0.0f },
                                                  { highPassStep.h, lowPass1Step.h, lowPass2Step.h, 0.0f },
                                                  { highPassStep.gPlusR2, lowPass1Step.gPlusR2, lowPass2Step.gPlusR2, 0.0f } };
    const std::array<Run, 3> runs { highPassRun, lowPass1Run, lowPass2Run };
    auto common = length;

    for (const auto& r : runs)
        if (r.length > 0)
            common = juce::jmin (common, r.length);

    // A zeroed scratch run per channel stands in for each empty run, so the kernel reads and
    // writes real memory without touching the block.
    std::array<std::array<float, runLength>, numChannels> idle {};
    std::array<float*, 3 * numChannels> lanePointers;
    std::array<DriveChainKernels::ChannelStates, numChannels> laneStates;

    for (size_t c = 0; c < numChannels; ++c)
    {
        const auto& s = local[c];
        // Lanes 0, 1 and 2 hold the high-pass and the first and second low-pass; the fourth lane
        // is padding. lanePointers uses the same order, three per channel.
        laneStates[c] = { { s.highPass.s1, s.lowPass1.s1, s.lowPass2.s1, 0.0f }, { s.highPass.s2, s.lowPass1.s2, s.lowPass2.s2, 0.0f } };

        for (size_t f = 0; f < runs.size(); ++f)
            lanePointers[3 * c + f] = runs[f].length > 0 ? channels[c] + runs[f].start : idle[c].data();
    }

    // The kernel returns the number of samples it has filtered, and the scalar loop carries on
    // from that index.
    const auto first = DriveChainKernels::filter (lanes, lanePointers.data(), laneStates.data(), numChannels, common);

    for (size_t c = 0; c < numChannels; ++c)
    {
        const auto& lane = laneStates[c];
        auto& s = local[c];

        // Only filters that had samples take their lane states back. An empty lane has stepped
        // over zeros, and keeping that would change its history before its real run.
        if (highPassRun.length > 0)
            s.highPass = { lane.s1[0], lane.s2[0] };
        if (lowPass1Run.length > 0)
            s.lowPass1 = { lane.s1[1], lane.s2[1] };
        if (lowPass2Run.length > 0)
            s.lowPass2 = { lane.s1[2], lane.s2[2] };
    }

    // The remaining samples go one at a time, and each filter stops at its own run's length. The
    // three filters work on different runs, so their order within one sample does not matter.
    for (size_t i = first; i < length; ++i)
    {
        for (size_t c = 0; c < numChannels; ++c)
        {
            auto& s = local[c];

            if (i < highPassRun.length)
            {
                auto& x = channels[c][highPassRun.start + i];
                x = highPassStep.processSample (x, s.highPass.s1, s.highPass.s2);
            }

            if (i < lowPass1Run.length)
            {
                auto& x = channels[c][lowPass1Run.start + i];
                x = lowPass1Step.processSample (x, s.lowPass1.s1, s.lowPass1.s2);
            }

            if (i < lowPass2Run.length)
            {
                auto& x = channels[c][lowPass2Run.start + i];
                x = lowPass2Step.processSample (x, s.lowPass2.s1, s.lowPass2.s2);
            }
        }
    }

    states = local;
}

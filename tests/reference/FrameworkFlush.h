#pragma once

#include <juce_dsp/juce_dsp.h>

/** The framework's filters flush states within 1e-8 of zero after every block, but only where
    it is compiled for Intel processors (JUCE_SNAP_TO_ZERO does nothing elsewhere). The engine
    flushes on every processor, so that it sounds the same everywhere. Elsewhere (64-bit ARM)
    the oracles call afterBlock after each block of the framework's filters to flush their
    states as the framework does on Intel; on Intel it does nothing, and the framework alone
    is the oracle.

    The states are private members of the framework's classes: an explicit instantiation may
    name them (the language checks no access there), which is the one way to reach them without
    changing the framework.
*/
namespace FrameworkFlush
{
#if JUCE_INTEL
    template <typename Processor>
    void afterBlock (Processor&) noexcept
    {
    }
#else
    namespace Detail
    {
        template <typename Tag, typename Tag::Type member>
        struct Expose
        {
            friend typename Tag::Type memberOf (Tag) { return member; }
        };

        using Peak = juce::dsp::IIR::Filter<float>;
        using PeakPair = juce::dsp::ProcessorDuplicator<Peak, juce::dsp::IIR::Coefficients<float>>;
        using Svf = juce::dsp::StateVariableTPTFilter<float>;
        using Biquad = juce::IIRFilterBase<juce::SpinLock>;

        // clang-format off
        struct PeakState { using Type = float* Peak::*; friend Type memberOf (PeakState); };
        struct PeakOrder { using Type = size_t Peak::*; friend Type memberOf (PeakOrder); };
        struct PairFilters { using Type = juce::OwnedArray<Peak> PeakPair::*; friend Type memberOf (PairFilters); };
        struct SvfState1 { using Type = std::vector<float> Svf::*; friend Type memberOf (SvfState1); };
        struct SvfState2 { using Type = std::vector<float> Svf::*; friend Type memberOf (SvfState2); };
        struct BiquadState1 { using Type = float Biquad::*; friend Type memberOf (BiquadState1); };
        struct BiquadState2 { using Type = float Biquad::*; friend Type memberOf (BiquadState2); };
        // clang-format on

        template struct Expose<PeakState, &Peak::state>;
        template struct Expose<PeakOrder, &Peak::order>;
        template struct Expose<PairFilters, &PeakPair::processors>;
        template struct Expose<SvfState1, &Svf::s1>;
        template struct Expose<SvfState2, &Svf::s2>;
        template struct Expose<BiquadState1, &Biquad::v1>;
        template struct Expose<BiquadState2, &Biquad::v2>;

        /** JUCE_SNAP_TO_ZERO as the framework defines it for Intel processors. */
        inline void flush (float& value) noexcept
        {
            if (! (value < -1.0e-8f || value > 1.0e-8f))
                value = 0.0f;
        }
    }

    inline void afterBlock (Detail::Peak& filter) noexcept
    {
        auto* state = filter.*memberOf (Detail::PeakState {});
        for (size_t i = 0; i < filter.*memberOf (Detail::PeakOrder {}); ++i)
            Detail::flush (state[i]);
    }

    inline void afterBlock (Detail::PeakPair& filters) noexcept
    {
        for (auto* filter : filters.*memberOf (Detail::PairFilters {}))
            afterBlock (*filter);
    }

    inline void afterBlock (Detail::Svf& filter) noexcept
    {
        for (auto* states : { &(filter.*memberOf (Detail::SvfState1 {})), &(filter.*memberOf (Detail::SvfState2 {})) })
            for (auto& state : *states)
                Detail::flush (state);
    }

    /** The framework's biquad flushes its states after processSamples, not after single samples. */
    inline void afterBlock (juce::IIRFilter& filter) noexcept
    {
        Detail::flush (filter.*memberOf (Detail::BiquadState1 {}));
        Detail::flush (filter.*memberOf (Detail::BiquadState2 {}));
    }

    /** Gains and shapers hold nothing to flush. */
    template <typename Processor>
    void afterBlock (Processor&) noexcept
    {
    }

    template <typename Chain, size_t... index>
    void afterEachBlock (Chain& chain, std::index_sequence<index...>) noexcept
    {
        (afterBlock (chain.template get<(int) index>()), ...);
    }

    /** A chain flushes each filter after its block, so after the whole chain's block is the same. */
    template <typename... Processors>
    void afterBlock (juce::dsp::ProcessorChain<Processors...>& chain) noexcept
    {
        afterEachBlock (chain, std::index_sequence_for<Processors...> {});
    }
#endif
}

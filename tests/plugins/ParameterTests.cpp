/*
 * Checks a freshly built VirtualAmplifierProcessor against fixed expectations. A local table lists
 * each parameter's id, display name, kind, range and default in the order the processor must
 * report them, and the first test walks the processor's parameter list and that table together by
 * index. The second test writes values that fall off the 0.01 grid or outside the range through
 * the normalised host path, then reads back what the tree state stores. The last two tests check
 * the processor's answers to the host and which bus layouts it accepts. Each test builds its own
 * processor, so no state carries from one test to the next.
 */
#include "plugin/VirtualAmplifierProcessor.h"

#include <gtest/gtest.h>

namespace
{
    // When isSwitch is set, the test only checks that the parameter is a bool parameter, and
    // minimum and maximum go unchecked.
    struct ParameterRow
    {
        const char* id;
        const char* name;
        bool isSwitch;
        float minimum, maximum, defaultValue;
    };

    // Row order matters: row N must describe the processor's parameter at index N.
    const ParameterRow parameterTable[] = {
        { "input", "Input", false, -24.0f, 24.0f, 0.0f },
        { "drive", "Overdrive", false, 0.0f, 10.0f, 10.0f },
        { "bass", "Bass", false, 0.0f, 10.0f, 5.0f },
        { "mid", "Mid", false, 0.0f, 10.0f, 7.5f },
        { "treble", "Treble", false, 0.0f, 10.0f, 7.5f },
        { "presence", "Presence", false, 0.0f, 10.0f, 7.5f },
        { "master", "Master Volume", false, -48.0f, 0.0f, -4.8f },
        { "gate", "Gate", false, -100.0f, 0.0f, -50.0f },
        { "power", "Power", true, 0.0f, 1.0f, 1.0f },
        { "clean", "Clean", true, 0.0f, 1.0f, 0.0f },
    };
}

TEST (Parameters, NewProcessorHasTheTenParametersInTableOrderAtTheirDefaults)
{
    VirtualAmplifierProcessor processor;
    const auto& all = processor.getParameters();
    // ASSERT ends the test here, so the loop never indexes past the table's ten rows.
    ASSERT_EQ (all.size(), 10);

    for (int index = 0; index < all.size(); ++index)
    {
        const auto& row = parameterTable[index];
        // Tags every failure in this pass with the parameter id.
        SCOPED_TRACE (row.id);
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (all[index]);
        ASSERT_NE (withId, nullptr);
        EXPECT_EQ (withId->getParameterID(), row.id);
        EXPECT_EQ (withId->getVersionHint(), 1);
        EXPECT_EQ (withId->getName (100), row.name);
        EXPECT_EQ (withId->getLabel(), "");
        EXPECT_TRUE (withId->isAutomatable());
        EXPECT_FALSE (withId->isMetaParameter());

        if (row.isSwitch)
        {
            EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (withId), nullptr);
        }
        else
        {
            auto* floatParameter = dynamic_cast<juce::AudioParameterFloat*> (withId);
            ASSERT_NE (floatParameter, nullptr);
            EXPECT_EQ (floatParameter->range.start, row.minimum);
            EXPECT_EQ (floatParameter->range.end, row.maximum);
            // Interval uses a float tolerance because 0.01 has no exact binary form, while the
            // range ends are compared exactly.
            EXPECT_FLOAT_EQ (floatParameter->range.interval, 0.01f);
            EXPECT_EQ (floatParameter->range.skew, 1.0f);
            EXPECT_FALSE (floatParameter->range.symmetricSkew);
        }

        // The tree state's normalise-and-back leaves master a few ulps from -4.8.
        EXPECT_NEAR (processor.parameters.getRawParameterValue (row.id)->load(), row.defaultValue, 1.0e-5f);
    }

    // The level meters must read zero before any audio has been processed.
    EXPECT_EQ (processor.outputLevelLeft.load(), 0.0f);
    EXPECT_EQ (processor.outputLevelRight.load(), 0.0f);
}

TEST (Parameters, ValuesBetweenGridStepsLandOnTheGridAndInsideTheRange)
{
    struct Case
    {
        const char* id;
        float requested, expected;
    };

    // Values snap to the nearest 0.01 step and clamp to the range. For example, drive 6.503 gives
    // 6.50, 6.506 gives 6.51 and 12 gives 10. Switches round, so 0.2 gives off and 0.7 gives on.
    const Case cases[] = {
        { "drive", 6.503f, 6.5f },
        { "drive", 6.506f, 6.51f },
        { "drive", 12.0f, 10.0f },
        { "master", -4.8049f, -4.8f },
        { "master", -60.0f, -48.0f },
        { "gate", -50.004f, -50.0f },
        { "input", 23.996f, 24.0f },
        { "power", 0.2f, 0.0f },
        { "clean", 0.7f, 1.0f },
    };

    VirtualAmplifierProcessor processor;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " = " + juce::String (c.requested));
        auto* parameter = processor.parameters.getParameter (c.id);
        // Going through convertTo0to1 and setValueNotifyingHost means the value takes the same
        // normalised path a host uses, which is where snapping and clamping happen.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (c.requested));
        EXPECT_NEAR (processor.parameters.getRawParameterValue (c.id)->load(), c.expected, 1.0e-4f);
    }
}

TEST (Processor, AnswersTheHostAsAnAmplifierThatTakesMidi)
{
    VirtualAmplifierProcessor processor;

    EXPECT_EQ (processor.getName(), "Ferrant");
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (processor.getLatencySamples(), 0);

    // true asks about input buses and false about output buses.
    EXPECT_EQ (processor.getBusCount (true), 1);
    EXPECT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getMainBusNumInputChannels(), 2);
    EXPECT_EQ (processor.getMainBusNumOutputChannels(), 2);
    EXPECT_FALSE (processor.canAddBus (true));
    EXPECT_FALSE (processor.canRemoveBus (false));
}

TEST (Processor, AcceptsMonoOrStereoOutputWhateverTheInput)
{
    using Set = juce::AudioChannelSet;

    struct Case
    {
        Set input;
        Set output;
        bool hasOutputBus;
        bool accepted;
    };

    // Output must be mono or stereo while any input is accepted, even 5.1. A disabled output or a
    // missing output bus is refused.
    const Case cases[] = {
        { Set::stereo(), Set::stereo(), true, true },
        { Set::mono(), Set::mono(), true, true },
        { Set::mono(), Set::stereo(), true, true },
        { Set::stereo(), Set::mono(), true, true },
        { Set::create5point1(), Set::stereo(), true, true },
        { Set::stereo(), Set::create5point1(), true, false },
        { Set::stereo(), Set::disabled(), true, false },
        { Set::stereo(), {}, false, false },
    };

    VirtualAmplifierProcessor processor;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.input.getDescription() + " -> " + (c.hasOutputBus ? c.output.getDescription() : "no output bus"));
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        // The last case leaves outputBuses empty to test a layout with no output bus at all.
        if (c.hasOutputBus)
            layout.outputBuses.add (c.output);

        EXPECT_EQ (processor.isBusesLayoutSupported (layout), c.accepted);
    }
}

/*
 * Pins down the exact floats and strings a FlexyParameter stores and answers. Tests build their
 * own parameters, so no state passes between them, and drive them through setValue, the text
 * functions or the host queries. Two readings are compared: the raw `value`, and getValue, which
 * answers on the interval grid. Floats are compared with EXPECT_EQ rather than a tolerance, so a
 * change in the rounding arithmetic shows even when it moves a result by one bit.
 */
#include "FlexyParameter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
const float quietNaN = std::numeric_limits<float>::quiet_NaN();

// The constructor used here takes no interval; the tests rely on it choosing 0.01, which
// HostFacingAnswers checks.
FlexyParameter makeHalfDefault (float defaultValue = 0.5f)
{
    return FlexyParameter ("p0", "Parameter 1", 0.0f, 1.0f, defaultValue);
}
} // namespace

TEST (FlexyParameter, StartsAtTheDefaultAsGiven)
{
    auto p = makeHalfDefault();
    EXPECT_EQ (p.value.load(), 0.5f);
    EXPECT_EQ (p.getValue(), 0.5f);
    EXPECT_EQ (p.getDefaultValue(), 0.5f);

    // An off-grid default stays as given until the first store, but is answered snapped.
    auto offGrid = makeHalfDefault (0.504f);
    EXPECT_EQ (offGrid.value.load(), 0.504f);
    // 0.504 is 50.4 steps of 0.01, so it is answered as step 50.
    EXPECT_EQ (offGrid.getValue(), 0.5f);
    EXPECT_EQ (offGrid.getDefaultValue(), 0.5f);
}

TEST (FlexyParameter, SetValueLimitsAndSnapsToTheInterval)
{
    struct Case
    {
        float in, stored;
    };

    // 0.125 is 12.5 steps and goes up to 13, while 0.004999 lies just under half a step and falls
    // to 0. Inputs outside the range end at 0 or 1.
    const Case cases[] = {
        { 0.5f, 0.5f },    { 0.125f, 0.13f }, { 0.004999f, 0.0f }, { 0.005f, 0.01f },
        { 0.995f, 1.0f },  { -2.0f, 0.0f },   { 7.0f, 1.0f },      { 0.3f, 30 * 0.01f },
        { 1.0f, 1.0f },    { 0.0f, 0.0f },
    };

    auto p = makeHalfDefault();

    for (auto& c : cases)
    {
        p.setValue (c.in);
        EXPECT_EQ (p.value.load(), c.stored) << "setValue (" << c.in << ")";
        EXPECT_EQ (p.getValue(), c.stored);
    }

    // Grid values are k * 0.01 in float, not the nearest float to the decimal.
    p.setValue (0.3f);
    // The literal 0.3f is about 0.30000001, so the stored value lies one float below it.
    EXPECT_EQ (p.value.load(), 0.29999998f);

    // NaN passes through both limiting and snapping. It never equals itself, hence isnan instead
    // of EXPECT_EQ.
    p.setValue (quietNaN);
    EXPECT_TRUE (std::isnan (p.value.load()));
}

TEST (FlexyParameter, TextConversions)
{
    auto p = makeHalfDefault();

    struct TextCase
    {
        float normalised;
        int maxLength;
        const char* expected;
    };

    // A maxLength of 0 or less means no limit, while 3 cuts "0.50" to "0.5". Values outside 0 to 1
    // are limited before they are formatted.
    const TextCase texts[] = {
        { 0.5f, 0, "0.50" }, { 0.5f, 128, "0.50" }, { 0.5f, -1, "0.50" }, { 0.5f, 3, "0.5" },
        { 1.7f, 128, "1.00" }, { -0.3f, 128, "0.00" }, { 0.3f, 128, "0.30" }, { 0.0f, 128, "0.00" },
    };

    for (auto& t : texts)
        EXPECT_EQ (p.getText (t.normalised, t.maxLength), juce::String (t.expected)) << t.normalised << " / " << t.maxLength;

    p.setValue (0.25f);
    EXPECT_EQ (p.getCurrentValueAsText(), "0.25");

    struct ParseCase
    {
        const char* text;
        float expected;
    };

    // Parsed numbers are limited and snapped too: 0.756 becomes 0.76 and "inf" becomes 1. Text
    // without a leading number gives 0, and a trailing unit is ignored.
    const ParseCase parses[] = {
        { "0.756", 0.76f }, { "abc", 0.0f }, { "", 0.0f }, { "0.5 dB", 0.5f },
        { "2", 1.0f },      { "-1", 0.0f },  { "inf", 1.0f }, { "  0.25", 0.25f },
    };

    for (auto& c : parses)
        EXPECT_EQ (p.getValueForText (c.text), c.expected) << "'" << c.text << "'";
}

TEST (FlexyParameter, DecimalPlacesFollowTheInterval)
{
    // An interval of 0 means no grid, and answers 7 places.
    const std::pair<float, int> cases[] = { { 0.01f, 2 }, { 0.5f, 1 }, { 0.25f, 2 }, { 0.001f, 3 },
                                            { 1.0f, 0 },  { 2.0f, 0 }, { 0.0f, 7 } };

    for (auto [interval, places] : cases)
        EXPECT_EQ (FlexyParameter::decimalPlacesForInterval (interval), places) << interval;

    // Normalised 0.3 maps to 3 on the 0 to 10 range, and interval 1 prints no decimals.
    FlexyParameter whole ("w", "Whole", juce::NormalisableRange<float> (0.0f, 10.0f, 1.0f), 3.0f);
    EXPECT_EQ (whole.getText (0.3f, 128), "3");
}

TEST (FlexyParameter, HostFacingAnswers)
{
    auto p = makeHalfDefault();
    p.displayName = "BypassOff";

    EXPECT_EQ (p.getName (8), "BypassOf");
    EXPECT_EQ (p.getName (128), "BypassOff");
    // Here 0 and negative lengths give an empty name, unlike getText, where they lift the limit.
    EXPECT_EQ (p.getName (0), "");
    EXPECT_EQ (p.getName (-3), "");
    // The 0.01 grid has 101 positions, but the host is not told of them.
    EXPECT_EQ (p.getNumSteps(), 0x7FFFFFFF);
    EXPECT_FALSE (p.isDiscrete());
    EXPECT_FALSE (p.isBoolean());
    EXPECT_TRUE (p.isAutomatable());
    EXPECT_EQ (p.getLabel(), "");
    EXPECT_EQ (p.getCategory(), juce::AudioProcessorParameter::genericParameter);
    EXPECT_TRUE (p.getAllValueStrings().isEmpty());
    EXPECT_EQ (p.getNormalisableRange().interval, 0.01f);

    // The convenience constructor's name is the first display name.
    EXPECT_EQ (makeHalfDefault().getName (128), "Parameter 1");
}

TEST (FlexyParameter, GivenTextFunctionsAreUsedUnchanged)
{
    int calls = 0;
    FlexyParameter p ("x", "X", juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f), 0.5f, "dB",
                      juce::AudioProcessorParameter::genericParameter,
                      [&calls] (float v, int) { ++calls; return "v=" + juce::String (v, 3); },
                      [] (const juce::String&) { return 0.25f; });

    // Three decimals show that the given function ran, as the built-in text for this interval has
    // two.
    EXPECT_EQ (p.getText (0.5f, 128), "v=0.500");
    EXPECT_EQ (calls, 1);
    EXPECT_EQ (p.getValueForText ("anything"), 0.25f);
    EXPECT_EQ (p.getLabel(), "dB");
    EXPECT_EQ (p.getName (128), "") << "the main constructor leaves the display name empty";
}

TEST (FlexyParameter, SetValueCallsTheHookWithTheStoredValue)
{
    struct Probe : FlexyParameter
    {
        Probe() : FlexyParameter ("p", "P", 0.0f, 1.0f, 0.5f) {}
        void valueChanged (float v) override { seen = v; }
        // Starts outside the 0 to 1 range, so a hook that is never called cannot pass.
        float seen = -1.0f;
    } probe;

    probe.setValue (0.125f);
    EXPECT_EQ (probe.seen, 0.13f);
}

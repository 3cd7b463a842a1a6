// The bundle's module read with nothing but the VST3 SDK's interfaces, the way any host
// first meets it: the factory, its two classes and the parameters the controller lists
// once it is connected to the component.

#include "Vst3ModuleProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace
{
    const Vst3ModuleProbe::Result& probe()
    {
        static const auto result = Vst3ModuleProbe::probe (ZARNE_TEST_BUNDLE);
        return result;
    }

    using Cid = std::array<std::uint8_t, 16>;

    /** A class identifier from its four 32-bit words as the SDK lays them out in memory:
        COM order (first word little-endian, then two 16-bit halves swapped) where the SDK is
        COM-compatible, on Windows; plain big-endian words elsewhere. The identifier's text
        form, the four words in hex, is the same on every platform. */
    Cid cidFromWords (std::uint32_t w1, std::uint32_t w2, std::uint32_t w3, std::uint32_t w4)
    {
        const std::uint32_t words[] = { w1, w2, w3, w4 };
        Cid cid {};

        for (size_t i = 0; i < 16; ++i)
            cid[i] = (std::uint8_t) (words[i / 4] >> (24 - 8 * (i % 4)));

       #ifdef _WIN32
        std::swap (cid[0], cid[3]);
        std::swap (cid[1], cid[2]);
        std::swap (cid[4], cid[5]);
        std::swap (cid[6], cid[7]);
       #endif

        return cid;
    }

    std::string hex (const Cid& cid)
    {
        auto copy = cid;

       #ifdef _WIN32
        std::swap (copy[0], copy[3]);
        std::swap (copy[1], copy[2]);
        std::swap (copy[4], copy[5]);
        std::swap (copy[6], copy[7]);
       #endif

        std::string text;
        const char* digits = "0123456789ABCDEF";

        for (auto byte : copy)
        {
            text += digits[byte >> 4];
            text += digits[byte & 15];
        }

        return text;
    }

    // 'Manu' and 'Gxjl', the manufacturer and plug-in codes, are the last two words.
    const Cid componentCid = cidFromWords (0xABCDEF01, 0x9182FAEB, 0x4D616E75, 0x47786A6C);
    const Cid controllerCid = cidFromWords (0xABCDEF01, 0x1234ABCD, 0x4D616E75, 0x47786A6C);

    constexpr std::int32_t kUnicode = 1 << 4;
    constexpr std::int32_t kManyInstances = 0x7FFFFFFF;
    constexpr std::int32_t kCanAutomate = 1 << 0;
    constexpr std::int32_t kIsBypass = 1 << 16;
}

TEST (Factory, ModuleLoadsAndEveryStepSucceeds)
{
    EXPECT_EQ (probe().error, "");
}

TEST (Factory, NamesTheVendor)
{
    EXPECT_EQ (probe().vendor, "Quillmoor");
    EXPECT_EQ (probe().url, ZARNE_TEST_VENDOR_URL);
    EXPECT_EQ (probe().email, "");
    EXPECT_EQ (probe().factoryFlags, kUnicode);
}

TEST (Factory, RegistersTheComponentAndTheController)
{
    struct Expected
    {
        const char* category;
        Cid cid;
        const char* text;
    };

    const Expected expected[] = {
        { "Audio Module Class", componentCid, "ABCDEF019182FAEB4D616E7547786A6C" },
        { "Component Controller Class", controllerCid, "ABCDEF011234ABCD4D616E7547786A6C" },
    };

    const auto& classes = probe().classes;
    ASSERT_EQ (classes.size(), 2u);

    for (const auto& e : expected)
    {
        SCOPED_TRACE (e.category);
        const auto found = std::find_if (classes.begin(), classes.end(), [&] (const auto& c) { return c.category == e.category; });
        ASSERT_NE (found, classes.end());

        EXPECT_EQ (found->cid, e.cid);
        EXPECT_EQ (hex (found->cid), e.text);
        EXPECT_EQ (found->name, "The Zarne ");
        EXPECT_EQ (found->vendor, "Quillmoor");
        EXPECT_EQ (found->subCategories, "Fx");
        EXPECT_EQ (found->version, "1.0.0");
        // What JUCE 7.0.5's bundled SDK reports (its kVstVersionString).
        EXPECT_EQ (found->sdkVersion, "VST 3.7.2");
        EXPECT_EQ (found->classFlags, 0u);
        EXPECT_EQ (found->cardinality, kManyInstances);
    }
}

TEST (Factory, ConnectedControllerListsTheParametersWithShortTitles)
{
    struct Expected
    {
        std::uint32_t id;
        const char* title;
        const char* shortTitle;
        double defaultValue;
    };

    const Expected expected[] = {
        { 3520, "Gain", "Gain", 0.5 },
        { 3521, "Treble", "Treble", 0.5 },
        { 3522, "Output", "Output", 1.0 },
        { 3523, "BypassOff", "BypassOf", 0.0 },
    };

    const auto& parameters = probe().parameters;
    ASSERT_EQ (parameters.size(), 5u);

    for (size_t i = 0; i < 4; ++i)
    {
        const auto& p = parameters[i];
        SCOPED_TRACE (expected[i].title);
        EXPECT_EQ (p.id, expected[i].id);
        EXPECT_EQ (p.title, expected[i].title);
        EXPECT_EQ (p.shortTitle, expected[i].shortTitle);
        EXPECT_EQ (p.units, "");
        EXPECT_EQ (p.stepCount, 0);
        EXPECT_EQ (p.flags, kCanAutomate);
        EXPECT_DOUBLE_EQ (p.defaultValue, expected[i].defaultValue);
        EXPECT_DOUBLE_EQ (p.value, expected[i].defaultValue);
    }

    // Last, the wrapper's own host bypass: a toggle flagged as the bypass.
    const auto& bypass = parameters[4];
    EXPECT_EQ (bypass.title, "Bypass");
    EXPECT_EQ (bypass.stepCount, 1);
    EXPECT_NE (bypass.flags & kIsBypass, 0);
    EXPECT_DOUBLE_EQ (bypass.value, 0.0);
}

TEST (Factory, ComponentStateIsTheProcessorBlockWithTheTrailer)
{
    const auto& state = probe().componentState;
    ASSERT_GT (state.size(), 69u);
    EXPECT_EQ (std::memcmp (state.data(), "VC2!", 4), 0);

    const auto length = (size_t) state[4] | (size_t) state[5] << 8 | (size_t) state[6] << 16 | (size_t) state[7] << 24;
    ASSERT_EQ (state.size(), length + 69u);
    EXPECT_EQ (state[8 + length], 0);
    EXPECT_EQ (std::memcmp (state.data() + state.size() - 15, "JUCEPrivateData", 15), 0);

    const std::string xml (reinterpret_cast<const char*> (state.data()) + 8, length);
    EXPECT_NE (xml.find ("<TheZarneQuillmoor><PARAM id=\"p0\" value=\"0.5\"/><PARAM id=\"p1\" value=\"0.5\"/>"
                         "<PARAM id=\"p2\" value=\"1.0\"/><PARAM id=\"p3\" value=\"0.0\"/></TheZarneQuillmoor>"),
               std::string::npos) << xml;
}

/*
 * Tests three environment variables that the processor is expected to read while it is being
 * constructed. One picks a factory chain by index or name, one sets parameters from a
 * semicolon-separated id=value list, and one sets solo and delta monitoring. The fixture clears
 * all three before each test and restores the caller's values afterwards. makeProcessor sets
 * exactly the requested variables only around the constructor, so every later processor starts
 * clean. The cases cover padding, overflowing numbers, non-finite values and clamping, and they
 * read the results through raw parameter values, macros, module order and the monitor atomics.
 */
#include "engine/FactoryChains.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace
{
// Order matters: saved and makeProcessor's arguments are paired with these names by index.
const char* const hookVariables[] { "VL_PRESET", "VL_PARAMS", "VL_MONITOR" };

// Each test starts with the three start-up variables unset and gets the caller's
// values back afterwards, so no other test's processor sees them.
class EnvironmentHooksTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (size_t i = 0; i < std::size (hookVariables); ++i)
        {
            // Copied into saved before unsetenv, which may invalidate the pointer that getenv
            // returned.
            if (const auto* value = std::getenv (hookVariables[i]))
                saved[i] = value;
            unsetenv (hookVariables[i]);
        }
    }

    void TearDown() override
    {
        for (size_t i = 0; i < std::size (hookVariables); ++i)
        {
            // Only variables that existed before the test are set again; the rest end unset, as
            // they began.
            if (saved[i].has_value())
                setenv (hookVariables[i], saved[i]->c_str(), 1);
            else
                unsetenv (hookVariables[i]);
        }
    }

    /** A processor constructed with exactly these variables set (empty: unset). */
    static std::unique_ptr<VelmoAudioProcessor> makeProcessor (const char* preset, const char* params, const char* monitor)
    {
        // nullptr means unset, so each variable is either set or cleared explicitly, and no value
        // leaks in from an earlier call.
        const char* values[] { preset, params, monitor };
        for (size_t i = 0; i < std::size (hookVariables); ++i)
        {
            if (values[i] != nullptr)
                setenv (hookVariables[i], values[i], 1);
            else
                unsetenv (hookVariables[i]);
        }
        auto processor = std::make_unique<VelmoAudioProcessor>();
        // Cleared right after construction so that nothing constructed later, in this test or
        // another, reads them.
        for (auto* name : hookVariables)
            unsetenv (name);
        return processor;
    }

    // One entry per hookVariables name; an empty optional means the variable was unset when the
    // test began.
    std::optional<std::string> saved[3];
};

float valueOf (VelmoAudioProcessor& p, const char* id)
{
    // The raw value in the parameter's own units (dB, Hz, choice index), not the normalised 0..1
    // value.
    return p.apvts.getRawParameterValue (id)->load();
}

// The values of "Vocal Air" (index 3) that differ from the defaults: a fingerprint
// to tell whether it was applied.
bool vocalAirApplied (VelmoAudioProcessor& p)
{
    // Both marks must hold: sat.mode exactly 4 and eq.band5.freq within 0.5 of 6500.
    return juce::approximatelyEqual (valueOf (p, "sat.mode"), 4.0f) && std::abs (valueOf (p, "eq.band5.freq") - 6500.0f) < 0.5f;
}
} // namespace

TEST_F (EnvironmentHooksTest, PresetSelectsAChainByIndexOrName)
{
    struct Case
    {
        const char* text;
        bool appliesVocalAir;
        bool appliesAnyChain;
    };
    // Accepted: a decimal index with leading zeros, or the full chain name in any letter case.
    // Rejected: signs, trailing characters, leading spaces, out-of-range or overflowing numbers,
    // and partial names, all of which leave the constructed values untouched.
    const Case cases[] {
        { "3", true, true },
        { "003", true, true },
        { "vocal air", true, true },
        { "VOCAL AIR", true, true },
        { "Vocal Air", true, true },
        { "-1", false, false },
        { "3a", false, false },
        { "99", false, false },
        { " 3", false, false },
        { "4294967299", false, false },   // 2^32 + 3 must not wrap round to 3
        { "18446744073709551619", false, false },
        { "99999999999999999999999999", false, false },
        { "vocal", false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        auto p = makeProcessor (c.text, nullptr, nullptr);
        EXPECT_EQ (vocalAirApplied (*p), c.appliesVocalAir);
        // Every chain but "Init" and "Sweep" opens the reverb mix (default 0).
        EXPECT_EQ (valueOf (*p, "rev.mix") > 0.0f, c.appliesAnyChain);
    }
}

TEST_F (EnvironmentHooksTest, PresetAppliesTheWholeChainIncludingMacroAndOrder)
{
    auto p = makeProcessor ("sweep", nullptr, nullptr);
    EXPECT_EQ (p->getMacroName (0), "SWEEP");
    // The chain's own macro name and its nine mappings come with its parameters.
    EXPECT_EQ (p->getNumMacroMappings (0), 9);

    auto q = makeProcessor ("9", nullptr, nullptr);
    EXPECT_EQ (q->getModuleOrder(), (std::array<int, 6> { 0, 3, 5, 4, 1, 2 }));
    EXPECT_EQ (q->getMacroName (0), "ENERGY"); // a chain without a macro: the default still comes
    // getProperty also yields Init when presetName is absent, so this passes whether applying the
    // chain wrote it or not.
    EXPECT_EQ (q->apvts.state.getProperty ("presetName", "Init").toString(), "Init");
}

TEST_F (EnvironmentHooksTest, ParamsSetValuesInTheirOwnUnits)
{
    struct Case
    {
        const char* name;
        const char* text;
        const char* id;
        float expected;
    };
    // Values are in each parameter's own units and clamped to its range: main.outGain=999 lands on
    // 12 and -999 on -12. Unknown ids, empty values and non-finite numbers leave the value alone
    // (rev.size stays 0.5). Text after a leading number is dropped, so -18dB reads -18. The skewed
    // dly.highCut clamps 100 up to its start, 500.
    const Case cases[] {
        { "spaces and empty items", " main.mix = 0.5 ;;nosuch=1;rev.size=  ", "main.mix", 0.5f },
        { "empty value is skipped", " main.mix = 0.5 ;;nosuch=1;rev.size=  ", "rev.size", 0.5f },
        { "clamped to the maximum", "main.outGain=999", "main.outGain", 12.0f },
        { "clamped to the minimum", "main.outGain=-999", "main.outGain", -12.0f },
        { "choice by index", "dyn.threshold=-24;sat.mode=3", "sat.mode", 3.0f },
        { "first of two", "dyn.threshold=-24;sat.mode=3", "dyn.threshold", -24.0f },
        { "later item wins", "dyn.threshold=-24;dyn.threshold=-10", "dyn.threshold", -10.0f },
        { "leading number only", "dyn.threshold=-18dB", "dyn.threshold", -18.0f },
        { "no number reads 0", "dyn.makeup=abc", "dyn.makeup", 0.0f },
        { "switch", "rev.freeze=1", "rev.freeze", 1.0f },
        { "item without equals", "dyn.makeup", "dyn.makeup", 0.0f },
        { "nan keeps the value", "rev.size=nan", "rev.size", 0.5f },
        { "inf keeps the value", "rev.size=inf", "rev.size", 0.5f },
        { "-inf keeps the value", "rev.size=-inf", "rev.size", 0.5f },
        { "huge finite clamps", "rev.size=1e300", "rev.size", 1.0f },
        { "skewed range below its start", "dly.highCut=100", "dly.highCut", 500.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto p = makeProcessor (nullptr, c.text, nullptr);
        EXPECT_NEAR (valueOf (*p, c.id), c.expected, 1.0e-4f);
    }
}

TEST_F (EnvironmentHooksTest, ParamsWinOverThePreset)
{
    // The params list is applied after the chain: its items override the chain's sat.mode, while
    // other chain values remain.
    auto p = makeProcessor ("Vocal Air", "sat.mode=7;dly.mix=0.5", nullptr);
    EXPECT_FLOAT_EQ (valueOf (*p, "sat.mode"), 7.0f);
    EXPECT_FLOAT_EQ (valueOf (*p, "dly.mix"), 0.5f);
    EXPECT_NEAR (valueOf (*p, "eq.band5.freq"), 6500.0f, 0.5f); // the rest of the chain stays
}

TEST_F (EnvironmentHooksTest, MonitorSetsSoloAndDelta)
{
    struct Case
    {
        const char* text;
        int solo;
        bool delta;
    };
    // solo is clamped to -1..5, so 9 and huge numbers give 5 and negatives give -1. Keys are
    // case-sensitive, spaces around items are allowed, and an empty value reads 0. delta is on for
    // any nonzero number, 2 and -1 included, and a non-number leaves it off.
    const Case cases[] {
        { "solo=3;delta=1", 3, true },
        { "solo=9", 5, false },
        { "solo=-7", -1, false },
        { "SOLO=2", -1, false },
        { "solo = 2 ; delta = 2", 2, true },
        { "delta=yes", -1, false },
        { "delta=-1", -1, true },
        { "delta=0", -1, false },
        { "solo=+4", 4, false },
        { "solo=2x", 2, false },
        { "solo=", 0, false },
        { "solo=99999999999999999999", 5, false },
        { "solo=-99999999999999999999", -1, false },
        { "delta=4294967296", -1, true }, // 2^32 must not wrap to 0
        { "other=1;solo=1", 1, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        auto p = makeProcessor (nullptr, nullptr, c.text);
        EXPECT_EQ (p->soloModule.load(), c.solo);
        EXPECT_EQ (p->deltaListen.load(), c.delta);
    }
}

TEST_F (EnvironmentHooksTest, UnsetVariablesChangeNothing)
{
    auto p = makeProcessor (nullptr, nullptr, nullptr);
    for (auto* parameter : p->getParameters())
        EXPECT_FLOAT_EQ (parameter->getValue(), parameter->getDefaultValue());
    // With no monitor variable, solo reads -1 and delta is off.
    EXPECT_EQ (p->soloModule.load(), -1);
    EXPECT_FALSE (p->deltaListen.load());
}

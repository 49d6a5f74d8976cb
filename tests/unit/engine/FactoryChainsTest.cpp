/*
 * Checks the factory chain table from getFactoryChains and what applyFactoryChain does with one
 * entry. The table tests read each chain's name, value pairs, optional macro name, macro mappings
 * and six-slot route. The apply tests start from a processor pushed off its defaults, apply a
 * chain, then read back parameters, module order, macro names and mapping counts. Init, Sweep and
 * Vocal Chain get tests of their own because they treat macros or the route differently from the
 * rest.
 */
#include "engine/FactoryChains.h"
#include "engine/MacroModel.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace
{
// Linear search over the shared table. The returned reference stays valid because getFactoryChains
// returns the same object on every call, as the first test checks. An unknown name throws, so a
// renamed chain fails with its name instead of handing back a bad reference.
const FactoryChain& chainNamed (const juce::String& name)
{
    for (const auto& chain : getFactoryChains())
        if (chain.name == name)
            return chain;
    throw std::runtime_error ("no chain " + name.toStdString());
}

// Scrambles every parameter away from its default so a chain's reset is visible.
void scrambleParameters (VelmoAudioProcessor& p)
{
    // Values are normalised. A default above 0.5 is sent to 0.1 and any other default to 0.9, so
    // each request lies at least 0.4 from the default; a default of exactly 0.5 goes to 0.9.
    for (auto* parameter : p.getParameters())
        parameter->setValueNotifyingHost (parameter->getDefaultValue() > 0.5f ? 0.1f : 0.9f);
}
} // namespace

TEST (FactoryChains, TableHasElevenChainsInMenuOrder)
{
    struct Expected
    {
        const char* name;
        size_t pairs;
    };
    // Menu order and the number of parameter pairs each chain sets; Init sets none, so applying it
    // leaves every parameter at its default.
    const Expected expected[] {
        { "Init", 0 },         { "Bus Glue", 41 },   { "Drum Punch", 51 },  { "Vocal Air", 46 },
        { "Tight Low End", 45 }, { "Space Bus", 46 }, { "Plate Vocal", 44 }, { "Multi Crush", 47 },
        { "Tape Bus", 42 },    { "Vocal Chain", 75 }, { "Sweep", 36 },
    };

    const auto& chains = getFactoryChains();
    ASSERT_EQ (chains.size(), std::size (expected));
    // Equal addresses show the table is built once and returned by reference, not rebuilt per
    // call.
    EXPECT_EQ (&chains, &getFactoryChains()); // built once

    for (size_t i = 0; i < chains.size(); ++i)
    {
        SCOPED_TRACE (expected[i].name);
        EXPECT_EQ (chains[i].name, expected[i].name);
        EXPECT_EQ (chains[i].values.size(), expected[i].pairs);

        std::set<juce::String> ids;
        for (const auto& pair : chains[i].values)
            ids.insert (pair.first);
        // A set drops repeats, so a size below the pair count means some id appears twice and one
        // value would overwrite the other.
        EXPECT_EQ (ids.size(), chains[i].values.size()); // no parameter named twice

        const auto isSweep = chains[i].name == "Sweep";
        // Only Sweep carries a macro name, and only Sweep carries macro mappings (nine of them).
        EXPECT_EQ (chains[i].macroName.has_value(), isSweep);
        EXPECT_EQ (chains[i].macroMappings.size(), isSweep ? 9u : 0u);

        // Vocal Chain is the only chain with its own route; every other chain, Init included, uses
        // the order that test 126 also reads after Init.
        const auto expectedRoute = chains[i].name == "Vocal Chain" ? std::array<int, 6> { 0, 3, 5, 4, 1, 2 }
                                                                   : std::array<int, 6> { 5, 4, 1, 2, 0, 3 };
        EXPECT_EQ (chains[i].route, expectedRoute);
    }
}

TEST (FactoryChains, EveryValueNamesAParameterAndLiesInItsRange)
{
    VelmoAudioProcessor p;
    for (const auto& chain : getFactoryChains())
    {
        SCOPED_TRACE (chain.name.toStdString());
        for (const auto& [id, value] : chain.values)
        {
            SCOPED_TRACE (id.toStdString());
            auto* parameter = p.apvts.getParameter (id);
            ASSERT_NE (parameter, nullptr);
            const auto& range = parameter->getNormalisableRange();
            // Bounds are the range's start and end in real units, so a chain value such as a
            // frequency in Hz is compared directly, not as 0..1.
            EXPECT_GE (value, range.start);
            EXPECT_LE (value, range.end);
        }
        for (const auto& [id, amount] : chain.macroMappings)
        {
            SCOPED_TRACE (id.toStdString());
            auto* parameter = p.apvts.getParameter (id);
            ASSERT_NE (parameter, nullptr);
            // A mapping target must be a parameter the macro model accepts; macros, the bypass and
            // band switches are refused, as MacroTest shows.
            EXPECT_TRUE (isMappableParameter (*parameter));
            EXPECT_TRUE (std::isfinite (amount));
        }
    }
}

TEST (FactoryChains, ApplyingAChainSetsItsValuesAndDefaultsEverythingElse)
{
    for (const auto& chain : getFactoryChains())
    {
        SCOPED_TRACE (chain.name.toStdString());
        ProcessorHarness h;
        // The processor is scrambled and its order set away from every chain route, so both the
        // reset to defaults and the route change are visible afterwards.
        scrambleParameters (h.processor);
        h.processor.setModuleOrder ({ 1, 2, 3, 4, 5, 0 });
        h.processor.applyFactoryChain (chain);

        std::set<juce::String> named;
        for (const auto& [id, value] : chain.values)
        {
            SCOPED_TRACE (id.toStdString());
            named.insert (id);
            // Snapped to the parameter's interval (frequencies to 1 Hz, 0.1 dB ...).
            const auto& range = h.processor.apvts.getParameter (id)->getNormalisableRange();
            // The tolerance is half the parameter's step, or 1e-4 when that is smaller. With a 0.1
            // dB step, for example, a stored -12.34 may read back as -12.3.
            EXPECT_NEAR (h.get (id), value, std::max (1.0e-4f, range.interval * 0.5f));
        }

        for (auto* parameter : h.processor.getParameters())
        {
            // This dynamic_cast takes a reference, so it throws std::bad_cast if a parameter is
            // not a RangedAudioParameter.
            const auto id = dynamic_cast<juce::RangedAudioParameter&> (*parameter).getParameterID();
            if (named.count (id) != 0)
                continue;
            SCOPED_TRACE (id.toStdString());
            // Compared in normalised units, so the check works for any range.
            EXPECT_FLOAT_EQ (parameter->getValue(), parameter->getDefaultValue());
        }

        EXPECT_EQ (h.processor.getModuleOrder(), chain.route);
    }
}

TEST (FactoryChains, InitResetsAndLeavesMacrosAlone)
{
    ProcessorHarness h;
    // Every piece of state set here is either reset by Init or has to survive it; the checks below
    // sort them.
    h.set ("dyn.threshold", -30.0f);
    h.processor.setMacroName (1, "KEEP");
    h.processor.addMacroMapping (1, "rev.mix");
    h.processor.apvts.state.setProperty ("presetName", "Mine", nullptr);
    h.processor.soloModule = 2;
    h.processor.uiWidth = 1500;

    h.processor.applyFactoryChain (chainNamed ("Init"));
    EXPECT_FLOAT_EQ (h.get ("dyn.threshold"), 0.0f);
    EXPECT_EQ (h.processor.getModuleOrder(), (std::array<int, 6> { 5, 4, 1, 2, 0, 3 }));
    // Macro 0 returns to the fresh processor's ENERGY macro with six mappings, while macro 1's
    // name and mapping stay as they were.
    EXPECT_EQ (h.processor.getMacroName (0), "ENERGY");
    EXPECT_EQ (h.processor.getNumMacroMappings (0), 6);
    EXPECT_EQ (h.processor.getMacroName (1), "KEEP");
    EXPECT_EQ (h.processor.getNumMacroMappings (1), 1);
    // The caller names the preset; solo and the editor size are not the chain's business.
    EXPECT_EQ (h.processor.apvts.state["presetName"].toString(), "Mine");
    EXPECT_EQ (h.processor.soloModule.load(), 2);
    EXPECT_EQ (h.processor.uiWidth.load(), 1500);
}

TEST (FactoryChains, SweepReplacesOnlyMacroZeroAndLaterChainsKeepIt)
{
    ProcessorHarness h;
    h.processor.addMacroMapping (2, "rev.size");
    h.processor.applyFactoryChain (chainNamed ("Sweep"));

    EXPECT_EQ (h.processor.getMacroName (0), "SWEEP");
    const auto& sweep = chainNamed ("Sweep");
    ASSERT_EQ (h.processor.getNumMacroMappings (0), 9);
    for (int k = 0; k < 9; ++k)
    {
        EXPECT_EQ (h.processor.getMacroMapping (0, k).first, sweep.macroMappings[(size_t) k].first);
        EXPECT_FLOAT_EQ (h.processor.getMacroMapping (0, k).second, sweep.macroMappings[(size_t) k].second);
    }
    EXPECT_EQ (h.processor.getNumMacroMappings (2), 1);

    // The cache follows: macro 0 at full travel opens the reverb mix it maps.
    int slotsUsed = 0;
    for (int i = 0; i < maxMacroMappings; ++i)
        slotsUsed += h.processor.getMacroMappingSlots()[i].target != nullptr ? 1 : 0;
    // Ten filled cache slots are Sweep's nine mappings plus the rev.size mapping on macro 2.
    EXPECT_EQ (slotsUsed, 10);

    // Bus Glue has no macro name, so macro 0 keeps Sweep's mappings.
    h.processor.applyFactoryChain (chainNamed ("Bus Glue"));
    EXPECT_EQ (h.processor.getMacroName (0), "SWEEP");
    EXPECT_EQ (h.processor.getNumMacroMappings (0), 9);
}

TEST (FactoryChains, SweepMacroStopsAtTheMappingLimit)
{
    ProcessorHarness h;
    // Macro 0 starts with the six ENERGY mappings; removing index 0 three times leaves the last
    // three.
    for (int i = 0; i < 3; ++i)
        h.processor.removeMacroMapping (0, 0); // macro 0 keeps three of its six
    for (int i = 0; i < 20; ++i)
        h.processor.addMacroMapping (1 + i % 3, "rev.mix");
    ASSERT_EQ (h.processor.getNumMacroMappings (0), 3);

    // Macro 0's three go, four of Sweep's nine fit (24 in all), five are dropped.
    h.processor.applyFactoryChain (chainNamed ("Sweep"));
    ASSERT_EQ (h.processor.getNumMacroMappings (0), 4);
    // The four that fit are Sweep's first four, in table order.
    EXPECT_EQ (h.processor.getMacroMapping (0, 0).first, "rev.size");
    EXPECT_EQ (h.processor.getMacroMapping (0, 3).first, "dly.mix");
    EXPECT_EQ (h.processor.getNumMacroMappings (1) + h.processor.getNumMacroMappings (2)
                   + h.processor.getNumMacroMappings (3),
               20);
}

TEST (FactoryChains, VocalChainSetsItsOwnOrder)
{
    ProcessorHarness h;
    h.processor.applyFactoryChain (chainNamed ("Vocal Chain"));
    EXPECT_EQ (h.processor.getModuleOrder(), (std::array<int, 6> { 0, 3, 5, 4, 1, 2 }));
    // The route is saved in the state tree as one digit per slot.
    EXPECT_EQ (h.processor.buildStateTree()["moduleRoute"].toString(), "035412");
}

TEST (FactoryChains, OutOfRangeAndUnknownValuesAreSnappedOrSkipped)
{
    ProcessorHarness h;
    FactoryChain chain;
    chain.name = "Test";
    // One value far above its range, one between steps, one unknown id and one NaN cover the
    // clamp, the snap, the skip and the reject paths.
    chain.values = { { "main.outGain", 999.0f }, { "dyn.threshold", -12.34f }, { "no.such", 1.0f },
                     { "rev.size", std::nanf ("") } };
    chain.route = { 0, 1, 2, 3, 4, 5 };
    // rev.size is first moved to 0.8, so reading 0.5 afterwards shows the default reset rather
    // than a leftover value.
    h.set ("rev.size", 0.8f);
    h.processor.applyFactoryChain (chain);
    // 999 is clamped to the range end of 12.
    EXPECT_FLOAT_EQ (h.get ("main.outGain"), 12.0f);
    EXPECT_NEAR (h.get ("dyn.threshold"), -12.3f, 1.0e-4f);
    EXPECT_FLOAT_EQ (h.get ("rev.size"), 0.5f); // default; the NaN never reaches it
}

/*
 * Tests the macro model, the cached mapping table the sound reads, and the settings snapshots
 * built from parameters. Mappings are MAP children of the MACROS tree, each with macro, param and
 * amount properties. rebuildMacroCache turns them into slots holding a target, an amount, range
 * limits, a macro index and a stepped flag. A parameter's effective value is its live value plus
 * each matching slot's amount times its macro's position, clamped to the range and rounded when
 * stepped. States come in through loadStateTree, setStateInformation, preset files and compare
 * slots, and each path must load them as the controls could have set them, within the 24-mapping
 * limit. Two threaded tests check that readers only ever see whole tables.
 */
#include "engine/MacroModel.h"
#include "engine/PresetManager.h"
#include "support/ProcessorHarness.h"
#include "support/TemporaryHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

namespace
{
// Removes index 0 repeatedly until each of the four macros is empty, so a test starts without the
// default ENERGY mappings.
void clearMappings (VelmoAudioProcessor& p)
{
    for (int m = 0; m < 4; ++m)
        while (p.getNumMacroMappings (m) > 0)
            p.removeMacroMapping (m, 0);
}
} // namespace

TEST (MacroModel, FreshProcessorHasTheEnergyMacro)
{
    VelmoAudioProcessor p;
    // Unnamed macros show "MACRO" plus their one-based index.
    EXPECT_EQ (p.getMacroName (0), "ENERGY");
    EXPECT_EQ (p.getMacroName (1), "MACRO 2");
    EXPECT_EQ (p.getMacroName (3), "MACRO 4");

    const std::vector<std::pair<juce::String, float>> expected {
        { "dyn.threshold", -18.0f }, { "dyn.makeup", 6.0f }, { "dyn.stageInput", 6.0f },
        { "sat.drive", 0.45f },      { "sat.color", 0.35f }, { "main.outGain", -1.2f },
    };
    ASSERT_EQ (p.getNumMacroMappings (0), 6);
    for (int k = 0; k < 6; ++k)
    {
        EXPECT_EQ (p.getMacroMapping (0, k).first, expected[(size_t) k].first);
        EXPECT_FLOAT_EQ (p.getMacroMapping (0, k).second, expected[(size_t) k].second);
    }
    EXPECT_EQ (p.getNumMacroMappings (1), 0);
}

TEST (MacroModel, NamesFallBackToTheirDefaults)
{
    VelmoAudioProcessor p;
    // An empty name falls back to the default label, just as a missing one does.
    p.setMacroName (2, "");
    EXPECT_EQ (p.getMacroName (2), "MACRO 3");

    // Removing the stored name makes even macro 0 show "MACRO 1", so ENERGY is held as a stored
    // name, not as a built-in default.
    p.getMacrosTree (false).removeProperty ("name0", nullptr);
    EXPECT_EQ (p.getMacroName (0), "MACRO 1");
}

TEST (MacroModel, NamesKeepNoControlCharacters)
{
    // The name field never takes them: a name holding a line break would show as two
    // clipped lines, others as a label that looks blank or garbled. A loaded name and a
    // name set through the model both lose them.
    const auto ctrl = [] (int c) { return juce::String::charToString ((juce::juce_wchar) c); };
    struct Case
    {
        juce::String given, shown;
    };
    // Each given name maps to what the label shows. When every character is stripped, as in the
    // third case, the result is empty and macro 1 falls back to "MACRO 2".
    const Case cases[] {
        { "TWO\nLINES", "TWOLINES" },
        { "A\r\nB\tC", "ABC" },
        { ctrl (1) + ctrl (2), "MACRO 2" },
        { "KICK" + ctrl (0x7f) + ctrl (0x85), "KICK" },
        { "BASS", "BASS" },
    };

    VelmoAudioProcessor p;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.given.toStdString());
        // Each case goes through both a loaded state tree and setMacroName, so both entry points
        // filter the same way.
        auto tree = p.buildStateTree();
        tree.getChildWithName ("MACROS").setProperty ("name1", c.given, nullptr);
        p.loadStateTree (tree);
        EXPECT_EQ (p.getMacroName (1), c.shown) << "loaded";

        p.setMacroName (1, c.given);
        EXPECT_EQ (p.getMacroName (1), c.shown) << "set";
    }
}

TEST (MacroModel, ATwentyFifthMappingIsRefused)
{
    VelmoAudioProcessor p;
    // The loop counts macros 0 to 2 only. Macro 0 already holds six mappings, so 18 are added in
    // turns to macros 1 and 2 to reach 24.
    for (int i = 0; p.getNumMacroMappings (0) + p.getNumMacroMappings (1) + p.getNumMacroMappings (2) < 24; ++i)
        p.addMacroMapping (1 + i % 2, "main.mix");

    // With 24 in use, adding to macro 3 is silently ignored.
    p.addMacroMapping (3, "main.mix");
    EXPECT_EQ (p.getNumMacroMappings (3), 0);
}

TEST (MacroModel, ReplacingMacroZeroKeepsTheLimit)
{
    VelmoAudioProcessor p;
    // After clearing, macro 0 holds 3 mappings and macros 1 to 3 hold 20. Replacing macro 0 frees
    // its three, so only four of the nine new mappings fit under 24.
    clearMappings (p);
    for (int i = 0; i < 3; ++i)
        p.addMacroMapping (0, "main.mix");
    for (int i = 0; i < 20; ++i)
        p.addMacroMapping (1 + i % 3, "sat.drive");

    std::vector<std::pair<juce::String, float>> nine (9, { juce::String ("eq.band1.gain"), 3.0f });
    p.replaceMacroZeroMappings ("PUNCH", nine);

    EXPECT_EQ (p.getNumMacroMappings (0), 4);
    EXPECT_EQ (p.getMacroName (0), "PUNCH");
    EXPECT_EQ (p.getMacroMapping (0, 0).first, "eq.band1.gain");
}

// A damaged preset or host state with hundreds of mappings: only the first 24 usable
// ones sound, so only they are loaded, whichever way the state arrives. A state within
// the limit keeps its unusable mappings.
TEST (MacroModel, LoadedStatesKeepOnlyTheMappingsTheEngineUses)
{
    // Two mappings the cache ignores, then usable ones, the k-th moving sat.color by k / 1000.
    const auto stateWith = [] (VelmoAudioProcessor& source, int usable)
    {
        // Node 0 names an unknown parameter and node 1 names a macro, which cannot be a target.
        // From node 2 on, each node targets sat.color with amount (i - 2) / 1000, so node 2
        // carries 0, node 3 carries 0.001, and so on. Macros are assigned in turn as i % 4.
        auto tree = source.buildStateTree();
        tree.removeChild (tree.getChildWithName ("MACROS"), nullptr);
        juce::ValueTree macros ("MACROS");
        for (int i = 0; i < usable + 2; ++i)
        {
            juce::ValueTree node ("MAP");
            node.setProperty ("macro", i % 4, nullptr);
            node.setProperty ("param", i == 0 ? "no.such" : (i == 1 ? "macro.2" : "sat.color"), nullptr);
            node.setProperty ("amount", (i - 2) / 1000.0, nullptr);
            macros.appendChild (node, nullptr);
        }
        tree.appendChild (macros, nullptr);
        return tree;
    };
    const auto viaHost = [] (VelmoAudioProcessor& p, const juce::ValueTree& tree)
    {
        juce::MemoryBlock blob;
        // Sends the tree the way a host does: XML packed into a binary blob and passed to
        // setStateInformation.
        juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), blob);
        p.setStateInformation (blob.getData(), (int) blob.getSize());
    };
    const auto viaPreset = [] (VelmoAudioProcessor& p, const juce::ValueTree& tree) { p.loadStateTree (tree); };

    struct Case
    {
        const char* name;
        int usable;
        std::function<void (VelmoAudioProcessor&, const juce::ValueTree&)> load;
    };
    const Case cases[] {
        { "host state with 298 usable", 298, viaHost },
        { "preset with 298 usable", 298, viaPreset },
        { "preset within the limit", 22, viaPreset }, // 24 nodes: the two unusable stay
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VelmoAudioProcessor p;
        c.load (p, stateWith (p, c.usable));

        const auto macros = p.getMacrosTree (false);
        // With 300 nodes loaded, exactly 24 remain. With 24 nodes, all stay, even though two
        // cannot sound.
        ASSERT_EQ (macros.getNumChildren(), maxMacroMappings);
        EXPECT_EQ (p.getNumMacroMappings (0) + p.getNumMacroMappings (1) + p.getNumMacroMappings (2)
                       + p.getNumMacroMappings (3),
                   maxMacroMappings);

        // The usable mappings kept are the ones the cache takes, in order, slot k with amount k / 1000.
        const auto first = c.usable + 2 <= maxMacroMappings ? 2 : 0;
        const auto* slots = p.getMacroMappingSlots();
        for (int k = 0; k < maxMacroMappings - first; ++k)
        {
            EXPECT_EQ (macros.getChild (first + k).getProperty ("param").toString(), "sat.color") << k;
            EXPECT_NE (slots[k].target, nullptr) << k;
            // Slot k holds the k-th usable mapping, so trimming kept the earliest usable ones in
            // order.
            EXPECT_FLOAT_EQ (slots[k].amount, (float) k / 1000.0f) << k;
        }
    }
}

// A damaged or hand-edited state: amounts no map slider can set and names the name field
// can't show, followed by a second "MACROS" node. Whichever way it arrives, it loads as the
// controls could have set it, so the map panel, the saved state and the sound agree;
// amounts and names within the limits load exactly as stored.
TEST (MacroModel, DamagedMacroSettingsLoadAsTheControlsCouldSetThem)
{
    constexpr auto nan = std::numeric_limits<double>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<double>::infinity();
    // Marks a row whose target is unknown, so it has no effective value to check.
    constexpr auto notMapped = std::numeric_limits<float>::quiet_NaN();

    struct Amount
    {
        const char* param;
        juce::var stored;
        double loaded;
        float live;
        float atOnePercent; // the target's effective value at macro 1 %
    };
    // Each row lists the stored amount, the amount it loads as, the target's live value, and the
    // target's effective value with macro 1 at 1%, which is live + loaded x 0.01. For example,
    // eq.band3.gain: 0 + 0.1 x 0.01 = 0.001. Huge amounts load at plus or minus the size of the
    // target's range, so dyn.threshold at -30 moves by 60 x 0.01 to -29.4. Non-numbers and
    // unreadable text load as 0.
    const Amount amounts[] {
        { "eq.band2.gain", 1e30, 36.0, 0.0f, 0.36f },       // not +18 dB
        { "dyn.threshold", 1e30, 60.0, -30.0f, -29.4f },    // not 0 dB
        { "main.outGain", -1e30, -24.0, 0.0f, -0.24f },
        { "main.inGain", 1e300, 24.0, 0.0f, 0.24f },        // beyond a float's range
        { "dly.division", -1e30, -17.0, 10.0f, 10.0f },     // a choice: 9.83 snaps to 10, not 0
        { "sat.color", nan, 0.0, 0.2f, 0.2f },
        { "sat.drive", inf, 0.0, 0.3f, 0.3f },
        { "rev.mix", -inf, 0.0, 0.4f, 0.4f },
        { "eq.band3.gain", 0.1, 0.1, 0.0f, 0.001f },        // inside: bit for bit
        { "eq.band4.gain", -36.0, -36.0, 0.0f, -0.36f },    // at the limit
        { "no.such", 1e30, 1e30, 0.0f, notMapped },         // an unknown target has no span: carried
        { "eq.band5.gain", "  -3.5  ", -3.5, 0.0f, -0.035f }, // text: saved as the number it is read as
        { "eq.band6.gain", "abc", 0.0, 0.0f, 0.0f },
    };

    struct Name
    {
        juce::String stored, loaded;
    };
    // One stored name per macro, with the name it loads as.
    const Name names[] {
        { "ABCDEFGHIJK LMNOPQRSTUVWXYZ0123", "ABCDEFGHIJK" }, // 31 characters: cut to 12, no blank left at the cut
        { "", "MACRO 2" },
        { "   ", "MACRO 3" },
        { " Sub bass 12", " Sub bass 12" },                 // 12 characters: as stored
    };

    const auto damagedTree = [&] (ProcessorHarness& h)
    {
        for (const auto& a : amounts)
            if (h.processor.apvts.getParameter (a.param) != nullptr)
                h.set (a.param, a.live);

        auto tree = h.processor.buildStateTree();
        tree.removeChild (tree.getChildWithName ("MACROS"), nullptr);
        juce::ValueTree macros ("MACROS");
        for (int m = 0; m < 4; ++m)
            macros.setProperty ("name" + juce::String (m), names[m].stored, nullptr);
        for (const auto& a : amounts)
        {
            juce::ValueTree node ("MAP");
            node.setProperty ("macro", 0, nullptr);
            node.setProperty ("param", a.param, nullptr);
            node.setProperty ("amount", a.stored, nullptr);
            macros.appendChild (node, nullptr);
        }
        tree.appendChild (macros, nullptr);

        // Unseen by the model, so it must not ride along into every later save.
        juce::ValueTree second ("MACROS"), huge ("MAP"), notANumber ("MAP");
        second.setProperty ("name0", juce::String::repeatedString ("B", 10000), nullptr);
        // setProperty returns the tree, so calls can be chained on one node.
        huge.setProperty ("macro", 0, nullptr).setProperty ("param", "sat.drive", nullptr).setProperty ("amount", 1e30, nullptr);
        notANumber.setProperty ("macro", 0, nullptr).setProperty ("param", "sat.drive", nullptr).setProperty ("amount", "nan", nullptr);
        second.appendChild (huge, nullptr);
        second.appendChild (notANumber, nullptr);
        tree.appendChild (second, nullptr);
        return tree;
    };

    struct Path
    {
        const char* name;
        std::function<void (VelmoAudioProcessor&, const juce::ValueTree&)> load;
    };
    const Path paths[] {
        { "host state", [] (VelmoAudioProcessor& p, const juce::ValueTree& tree)
          {
              juce::MemoryBlock blob;
              juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), blob);
              p.setStateInformation (blob.getData(), (int) blob.getSize());
          } },
        { "preset file", [] (VelmoAudioProcessor& p, const juce::ValueTree& tree)
          {
              // The file goes into the PresetManager's presets folder while the TemporaryHome is
              // in scope, then is loaded by name the way a user loads a preset.
              TemporaryHome home { "velmora-damaged" };
              PresetManager presets (p);
              ASSERT_TRUE (presets.getPresetsFolder().getChildFile ("Damaged.xml").replaceWithText (tree.toXmlString()));
              ASSERT_TRUE (presets.loadPreset ("Damaged"));
          } },
        { "compare slot", [] (VelmoAudioProcessor& p, const juce::ValueTree& tree)
          {
              // The tree is placed in compare slot 1 and then selected, which loads it into the
              // processor.
              p.compareSlots[1] = tree;
              p.selectCompareSlot (1);
          } },
    };

    for (const auto& path : paths)
    {
        SCOPED_TRACE (path.name);
        ProcessorHarness h;
        auto& p = h.processor;
        h.prepare (48000.0, 64);
        const auto tree = damagedTree (h);
        path.load (p, tree);
        // After loading, macro 1 is set to 1% and one silent 64-sample block is processed before
        // effective values are read.
        h.set ("macro.1", 0.01f);
        h.run (std::vector<float> (64, 0.0f));

        juce::MemoryBlock blob;
        p.getStateInformation (blob);
        const auto saved = juce::ValueTree::fromXml (*juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize()));
        const auto savedMacros = saved.getChildWithName ("MACROS");
        int macrosNodes = 0;
        for (const auto& child : saved)
            macrosNodes += child.hasType ("MACROS") ? 1 : 0;
        // Only one MACROS node survives a save, so the unseen second node is dropped on load
        // instead of being carried along.
        EXPECT_EQ (macrosNodes, 1);

        // All 13 rows stay, the unknown target included, because 13 is within the 24-mapping
        // limit.
        ASSERT_EQ (p.getNumMacroMappings (0), (int) std::size (amounts));
        for (int k = 0; k < (int) std::size (amounts); ++k)
        {
            const auto& a = amounts[k];
            SCOPED_TRACE (juce::String (a.param) + " stored as '" + a.stored.toString() + "'");
            EXPECT_EQ (p.getMacroMapping (0, k).second, (float) a.loaded) << "the model, as the map panel shows it";
            const auto savedAmount = findMacroMapping (savedMacros, 0, k)["amount"];
            EXPECT_EQ ((double) savedAmount, a.loaded) << "the saved state";
            // Comparing the text checks that an amount stored as text, such as "  -3.5  ", is
            // saved back as the number -3.5 and not as the padded string.
            EXPECT_EQ (savedAmount.toString(), juce::var (a.loaded).toString()) << "saved as the number";
            if (! std::isnan (a.atOnePercent))
            {
                EXPECT_NEAR (p.effectiveValue (p.apvts.getRawParameterValue (a.param)), a.atOnePercent, 1e-5f) << "the sound";
            }
        }

        for (int m = 0; m < 4; ++m)
        {
            EXPECT_EQ (p.getMacroName (m), names[m].loaded) << m;
            EXPECT_EQ (savedMacros["name" + juce::String (m)].toString(), names[m].loaded) << m;
        }
    }
}

TEST (MacroModel, DefaultAmountsAndMappableTargets)
{
    ProcessorHarness h;
    auto& p = h.processor;

    // An unknown id gets 0.
    EXPECT_FLOAT_EQ (p.getDefaultMappingAmount ("nosuch.param"), 0.0f);
    // A continuous target gets a quarter of its span: (20000 - 500) x 0.25 = 4875.
    EXPECT_FLOAT_EQ (p.getDefaultMappingAmount ("dly.highCut"), (20000.0f - 500.0f) * 0.25f) << "a quarter of the span";

    h.set ("dly.sync", 0.0f);
    // A switch gets a full step toward its other state: +1 when off, -1 when on.
    EXPECT_FLOAT_EQ (p.getDefaultMappingAmount ("dly.sync"), 1.0f);
    h.set ("dly.sync", 1.0f);
    EXPECT_FLOAT_EQ (p.getDefaultMappingAmount ("dly.sync"), -1.0f);

    h.set ("sat.mode", 4.0f); // nine voices, 0..8: a tie goes to the end
    // A choice gets the distance to the farther end. At 4 of 0..8, up and down are both 4 and the
    // tie goes up (+4); at 5, down is 5 against 3 up, so -5.
    EXPECT_FLOAT_EQ (p.getDefaultMappingAmount ("sat.mode"), 4.0f);
    h.set ("sat.mode", 5.0f);
    EXPECT_FLOAT_EQ (p.getDefaultMappingAmount ("sat.mode"), -5.0f);

    const auto ids = p.getMappableParameterIds();
    EXPECT_FALSE (ids.contains ("macro.3"));
    EXPECT_FALSE (ids.contains ("main.bypass"));
    EXPECT_FALSE (ids.contains ("eq.band2.active"));
    EXPECT_TRUE (ids.contains ("main.mix"));
    EXPECT_TRUE (ids.contains ("eq.band2.gain"));

    h.set ("sat.mode", 2.0f);
    // Live 2 plus 1.5 is 3.5, and a stepped target rounds that up to 4.
    EXPECT_FLOAT_EQ (p.getMappedTargetValue ("sat.mode", 1.5f), 4.0f) << "3.5 snaps up";
}

//==============================================================================
struct EffectiveValueCase
{
    const char* name;
    const char* paramId;
    float live;
    std::vector<std::tuple<int, float>> mappings; // macro, amount
    // Macro positions indexed by each mapping's macro number.
    std::array<float, 4> macros;
    // Each case below sums live + amount x macro, then clamps and rounds. For example, "stepped
    // target rounds" gives 4 + 4.5 x 0.5 = 6.25, rounded to 6, and "clamped at the range start"
    // gives 0 - 40, clamped to -12.
    float expected;
};

TEST (EffectiveValue, FollowsTheMappingsOfItsParameter)
{
    const std::vector<EffectiveValueCase> cases {
        { "no mapping: live value untouched", "sat.drive", 0.2f, {}, { 1, 1, 1, 1 }, 0.2f },
        { "one mapping, macro at 1", "sat.drive", 0.2f, { { 0, 0.65f } }, { 1, 0, 0, 0 }, 0.85f },
        { "one mapping, macro at 0", "sat.drive", 0.2f, { { 0, 0.65f } }, { 0, 0, 0, 0 }, 0.2f },
        { "two macros add before the clamp", "sat.drive", 0.2f, { { 0, 0.3f }, { 1, 0.2f } }, { 1, 1, 0, 0 }, 0.7f },
        { "clamped at the range end", "sat.drive", 0.5f, { { 2, 0.9f } }, { 0, 0, 1, 0 }, 1.0f },
        { "clamped at the range start", "main.outGain", 0.0f, { { 0, -40.0f } }, { 1, 0, 0, 0 }, -12.0f },
        { "stepped target rounds", "sat.mode", 4.0f, { { 0, 4.5f } }, { 0.5f, 0, 0, 0 }, 6.0f },
        { "a half rounds up", "sat.mode", 2.0f, { { 0, 1.0f } }, { 0.5f, 0, 0, 0 }, 3.0f },
        { "a macro can't move a macro", "macro.2", 0.25f, { { 0, 0.5f } }, { 1, 0, 0, 0 }, 0.25f },
        { "the bypass can't be mapped", "main.bypass", 0.0f, { { 0, 1.0f } }, { 1, 0, 0, 0 }, 0.0f },
        { "band switches can't be mapped", "eq.band3.active", 0.0f, { { 0, 1.0f } }, { 1, 0, 0, 0 }, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ProcessorHarness h;
        clearMappings (h.processor);
        h.set (c.paramId, c.live);

        // Mappings are appended straight into the tree. The explicit rebuildMacroCache is what
        // puts them into the slots, and mappings to a macro, the bypass or a band switch stay out
        // of the table.
        auto macros = h.processor.getMacrosTree (true);
        for (const auto& [macro, amount] : c.mappings)
        {
            juce::ValueTree node ("MAP");
            node.setProperty ("macro", macro, nullptr);
            node.setProperty ("param", c.paramId, nullptr);
            node.setProperty ("amount", amount, nullptr);
            macros.appendChild (node, nullptr);
        }
        h.processor.rebuildMacroCache();

        const auto* live = h.processor.apvts.getRawParameterValue (c.paramId);
        EXPECT_FLOAT_EQ (macroModulatedValue (h.processor.getMacroMappingSlots(), live, c.macros.data()), c.expected);
        // The whole-table function and the view must give the same answer for every case.
        EXPECT_FLOAT_EQ (MacroTableView::of (h.processor.getMacroMappingSlots()).effectiveValue (live, c.macros.data()), c.expected);
    }
}

TEST (EffectiveValue, TheBlockViewAnswersEveryParameterAsTheWholeTableDoes)
{
    // Mappings with empty slots between them, the last one in the last slot: the view must
    // neither miss a target nor stop at a gap.
    ProcessorHarness h;
    const char* const targets[] { "sat.drive", "sat.mode", "eq.band3.gain", "dly.division", "main.outGain", "rev.mix", "sat.drive" };
    // Hand-built table: targets at slots 0, 3, 6 ... 15, and the seventh target in the last slot.
    // sat.drive appears twice, so six distinct parameters are mapped. Each amount is 0.3 of the
    // target's span, and macros are assigned in turn by k % 4.
    MacroMappingTable table {};
    for (size_t k = 0; k < std::size (targets); ++k)
    {
        auto* parameter = h.processor.apvts.getParameter (targets[k]);
        const auto& range = parameter->getNormalisableRange();
        auto& slot = table[k == std::size (targets) - 1 ? table.size() - 1 : k * 3];
        slot.target = h.processor.apvts.getRawParameterValue (targets[k]);
        slot.amount = 0.3f * range.getRange().getLength();
        slot.rangeMin = range.start;
        slot.rangeMax = range.end;
        slot.macroIndex = (int) k % 4;
        slot.stepped = dynamic_cast<juce::AudioParameterChoice*> (parameter) != nullptr;
    }

    const auto view = MacroTableView::of (table.data());
    const float macros[4] { 0.9f, 0.4f, 1.0f, 0.7f };
    int mapped = 0;
    for (auto* parameter : h.processor.getParameters())
    {
        // Every processor parameter is checked, mapped or not, so the view must also leave
        // unmapped ones alone.
        const auto& id = dynamic_cast<juce::AudioProcessorParameterWithID&> (*parameter).paramID;
        const auto* live = h.processor.apvts.getRawParameterValue (id);
        const auto whole = macroModulatedValue (table.data(), live, macros);
        EXPECT_EQ (view.effectiveValue (live, macros), whole) << id;
        mapped += whole != live->load() ? 1 : 0;
    }
    // Six parameters move, matching the six distinct targets.
    EXPECT_EQ (mapped, 6);
}

TEST (EffectiveValue, NonFiniteAmountsAndWildMacroIndexesAreTamed)
{
    ProcessorHarness h;
    clearMappings (h.processor);
    auto macros = h.processor.getMacrosTree (true);
    juce::ValueTree node ("MAP");
    node.setProperty ("macro", 17, nullptr);
    node.setProperty ("param", "sat.drive", nullptr);
    node.setProperty ("amount", std::numeric_limits<double>::quiet_NaN(), nullptr);
    macros.appendChild (node, nullptr);
    h.processor.rebuildMacroCache();

    const auto& slot = h.processor.getMacroMappingSlots()[0];
    // Macro number 17 is pulled down to the last macro, index 3, and the NaN amount becomes 0.
    EXPECT_EQ (slot.macroIndex, 3);
    EXPECT_EQ (slot.amount, 0.0f);
}

TEST (EffectiveValue, OnlyTheFirstTwentyFourUsableMappingsCount)
{
    ProcessorHarness h;
    clearMappings (h.processor);
    auto macros = h.processor.getMacrosTree (true);
    // 25 nodes with no macro property: the first 24 target sat.color and fill the table, so the
    // 25th, on sat.drive, is dropped.
    for (int i = 0; i < 25; ++i)
    {
        juce::ValueTree node ("MAP");
        node.setProperty ("param", i < 24 ? "sat.color" : "sat.drive", nullptr);
        node.setProperty ("amount", 0.01, nullptr);
        macros.appendChild (node, nullptr);
    }
    h.processor.rebuildMacroCache();

    const float ones[4] { 1, 1, 1, 1 };
    // With every macro at 1, sat.drive still reads its live value because its mapping never
    // reached the table.
    EXPECT_FLOAT_EQ (macroModulatedValue (h.processor.getMacroMappingSlots(), h.processor.apvts.getRawParameterValue ("sat.drive"), ones), 0.0f);
}

TEST (EffectiveValue, AudioThreadSeesWholeTablesWhileMappingsChange)
{
    // One thread keeps rewriting a mapping while another processes blocks and reads
    // the effective value through the block's table: it is always one of the two
    // complete tables, never a mix or an empty slot.
    ProcessorHarness h;
    h.prepare (48000.0, 64);
    clearMappings (h.processor);
    h.processor.addMacroMapping (0, "sat.color");
    // With sat.color live at 0 and macro 1 at full travel, the color read back equals the
    // mapping's amount.
    h.set ("macro.1", 1.0f);
    h.set ("sat.color", 0.0f);

    std::atomic<bool> stop { false };
    std::thread writer ([&]
    {
        for (int i = 0; i < 2000; ++i)
            h.processor.setMacroMappingAmount (0, 0, (i % 2) == 0 ? 0.25f : -0.5f);
        stop = true;
    });

    juce::AudioBuffer<float> block (2, 64);
    juce::MidiBuffer midi;
    int reads = 0, bad = 0;
    // do-while reads at least once even if the writer finishes before this thread gets going.
    do
    {
        block.clear();
        h.processor.processBlock (block, midi);
        const auto v = h.processor.makeSaturationSettings().color;
        bad += (v == 0.25f || v == -0.5f || v == 0.5f) ? 0 : 1; // 0.5: the default quarter span
        ++reads;
    } while (! stop);
    writer.join();

    EXPECT_GT (reads, 0);
    EXPECT_EQ (bad, 0);
}

TEST (EffectiveValue, TheEditorSeesWholeTablesWhileAHostThreadLoadsStates)
{
    // A VST3 host loads states on a thread of its own while the editor's controls and
    // displays read the mapping table on the message thread: every table the editor
    // reads is one of the loaded states' whole tables, never a mix.
    ProcessorHarness h;
    clearMappings (h.processor);
    h.set ("macro.1", 1.0f);
    h.set ("flt.knob", 0.0f);

    // Builds a state blob on this thread before the host thread starts. State a has two mappings
    // at 0.25; state b has five at -0.5, aimed at flt.knob and the eq.band1 to eq.band4 freq
    // targets.
    const auto stateWith = [&h] (float amount, int mappings)
    {
        clearMappings (h.processor);
        for (int k = 0; k < mappings; ++k)
            h.processor.addMacroMapping (0, k == 0 ? "flt.knob" : juce::String ("eq.band") + juce::String (k) + ".freq");
        for (int k = 0; k < mappings; ++k)
            h.processor.setMacroMappingAmount (0, k, amount);
        juce::MemoryBlock blob;
        h.processor.getStateInformation (blob);
        return blob;
    };
    // Building the states rewrites the processor's mappings, so the last one built, b, is what
    // stays loaded until the host thread starts.
    const auto a = stateWith (0.25f, 2);
    const auto b = stateWith (-0.5f, 5);

    std::atomic<bool> stop { false };
    std::thread host ([&]
    {
        for (int i = 0; i < 200; ++i)
        {
            const auto& blob = (i % 2) == 0 ? a : b;
            h.processor.setStateInformation (blob.getData(), (int) blob.getSize());
        }
        stop = true;
    });

    int reads = 0, bad = 0;
    do
    {
        const auto* slots = h.processor.getMacroMappingSlots();
        int used = 0;
        for (int k = 0; k < maxMacroMappings; ++k)
            used += slots[k].target != nullptr ? 1 : 0;
        const auto amount = slots[0].amount;
        // A whole table has both the right slot count and the right amounts at its first and last
        // used slots; a mix of a and b fails one of these.
        const auto whole = (used == 2 && amount == 0.25f && slots[1].amount == 0.25f)
                        || (used == 5 && amount == -0.5f && slots[4].amount == -0.5f);
        const auto knob = h.processor.makeDisplayFilterSettings().knob;
        // flt.knob is live at 0 and macro 1 is at 1, so the displayed knob equals whichever amount
        // is loaded.
        bad += (whole && (knob == 0.25f || knob == -0.5f)) ? 0 : 1;
        ++reads;
    } while (! stop);
    host.join();

    EXPECT_GT (reads, 0);
    EXPECT_EQ (bad, 0);
}

//==============================================================================
TEST (SettingsSnapshots, ScaleAndConvertTheirFields)
{
    ProcessorHarness h;
    clearMappings (h.processor);
    // Percent parameters arrive divided by 100: 100 becomes 1.0, 200 becomes 2.0, 150 becomes 1.5,
    // 50 becomes 0.5 and 40 becomes 0.4.
    h.set ("util.width", 100.0f);
    h.set ("dly.width", 200.0f);
    h.set ("rev.mod", 150.0f);
    h.set ("rev.density", 50.0f);
    h.set ("rev.diffuse", 1.5f);
    h.set ("dyn.mbUpLow", 40.0f);
    h.set ("dly.division", 3.0f);

    auto& p = h.processor;
    EXPECT_FLOAT_EQ (p.makeUtilitySettings().width, 1.0f);
    EXPECT_FLOAT_EQ (p.makeDelaySettings().width, 2.0f);
    // The choice index is passed through as an int.
    EXPECT_EQ (p.makeDelaySettings().division, 3);
    EXPECT_FLOAT_EQ (p.makeReverbSettings().mod, 1.5f);
    EXPECT_FLOAT_EQ (p.makeReverbSettings().density, 0.5f);
    EXPECT_FLOAT_EQ (p.makeReverbSettings().diffuse, 1.5f) << "diffuse reaches the reverb unscaled";
    EXPECT_FLOAT_EQ (p.makeDynamicsSettings().mbUpLow, 0.4f);

    const auto eq = p.makeEqSettings();
    // Band 0 is a cut, so its gain is 0 whatever the parameter holds.
    EXPECT_FLOAT_EQ (eq.bands[0].gain, 0.0f) << "cut bands carry no gain";
    EXPECT_FLOAT_EQ (eq.bands[0].q, 1.0f);
    EXPECT_EQ (eq.bands[3].slope, 3) << "bells have no slope parameter";
    EXPECT_FLOAT_EQ (eq.bands[1].dynRange, 0.0f);
}

TEST (SettingsSnapshots, SyncedPreDelayFollowsTheTempo)
{
    struct Case
    {
        const char* name;
        bool sync;
        double bpm;
        int division;
        float expectedMs;
    };
    // At 120 BPM a beat is 500 ms, so the quarter gives 500 ms and the 1/8 gives 250 ms. A tempo
    // of 0 or sync off falls back to the plain 30 ms pre-delay.
    const Case cases[] {
        { "1/8 at 120 BPM", true, 120.0, 10, 250.0f },
        { "a quarter at 120 BPM", true, 120.0, 13, 500.0f },
        { "no tempo yet: plain pre-delay", true, 0.0, 10, 30.0f },
        { "sync off", false, 120.0, 10, 30.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ProcessorHarness h;
        h.set ("rev.preDelay", 30.0f);
        h.set ("rev.pdSync", c.sync ? 1.0f : 0.0f);
        h.set ("rev.pdDiv", (float) c.division);
        // hostBpm is written directly, standing in for the tempo the host would report.
        h.processor.hostBpm = c.bpm;
        EXPECT_NEAR (h.processor.makeReverbSettings().preDelay, c.expectedMs, 1e-3);
    }
}

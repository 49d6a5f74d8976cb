/*
 * Checks that migrateState upgrades hand-built state trees in place. Old delay-division indices
 * are remapped into the current list unless a version property marks them as current. EQ bands
 * that older schemas left switched off are neutralised and set active, and active cut frequencies
 * sitting on the range edges are moved one step inward. The schema property is always stamped as
 * int 2. makeTree builds each input and valueOf reads a PARAM child back. The last test pins
 * setParamNodeValue's rule: update the first match, otherwise append.
 */
#include "engine/StateMigration.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>

namespace
{
using Values = std::map<juce::String, juce::var>;

// A bare state tree: root properties as given, one "PARAM" per value.
juce::ValueTree makeTree (const Values& values, const juce::var& schema, const juce::var& delayVersion)
{
    juce::ValueTree tree ("VELMO");
    // A void schema or version leaves the property out altogether, so the "missing" cases test
    // absence rather than a stored empty value.
    if (! schema.isVoid())
        tree.setProperty ("stateSchema", schema, nullptr);
    if (! delayVersion.isVoid())
        tree.setProperty ("dlyDivV", delayVersion, nullptr);
    for (const auto& [id, value] : values)
    {
        juce::ValueTree child ("PARAM");
        child.setProperty ("id", id, nullptr);
        // A void value gives a PARAM that has an id but no value property; the "missing value"
        // division case depends on this.
        if (! value.isVoid())
            child.setProperty ("value", value, nullptr);
        tree.appendChild (child, nullptr);
    }
    return tree;
}

juce::var valueOf (const juce::ValueTree& tree, const juce::String& id)
{
    const auto child = tree.getChildWithProperty ("id", id);
    // Returns void both when no child has the id and when the child has no value, so the EQ test
    // checks existence separately through getChildWithProperty.
    return child.isValid() ? child["value"] : juce::var();
}
} // namespace

TEST (StateMigration, OldDelayDivisionsMapIntoTheCurrentList)
{
    struct Case
    {
        const char* name;
        juce::var version, stored;
        double expected;
    };
    // With no version, stored 4 lands on 10 and 8 on 16. Out-of-table, negative, NaN, infinite,
    // huge and missing values all fall to 10. Halves round to even, so 2.5 becomes 2, which maps
    // to 7, and 3.5 becomes 4, which maps to 10. Version 1 still remaps (5 to 12), while versions
    // 2 and 3 keep the stored 4.
    const Case cases[] {
        { "old 0 is 1/64", juce::var(), 0.0, 1.0 },
        { "old 4 is 1/8", juce::var(), 4.0, 10.0 },
        { "old 8 is 1/2", juce::var(), 8.0, 16.0 },
        { "outside the old table", juce::var(), 12.0, 10.0 },
        { "negative", juce::var(), -1.0, 10.0 },
        { "half goes to even (2.5 is 2)", juce::var(), 2.5, 7.0 },
        { "half goes to even (3.5 is 4)", juce::var(), 3.5, 10.0 },
        { "missing value", juce::var(), juce::var(), 10.0 },
        { "text from a file", juce::var(), "6", 13.0 },
        { "nan is outside the table", juce::var(), "nan", 10.0 },
        { "infinity is outside the table", juce::var(), std::numeric_limits<double>::infinity(), 10.0 },
        { "huge", juce::var(), 1.0e30, 10.0 },
        { "version 1 remaps", 1, 5.0, 12.0 },
        { "version 2 keeps", 2, 4.0, 4.0 },
        { "version 3 keeps", 3, 4.0, 4.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Schema 2 keeps the EQ step out, so only the division step acts on these trees.
        auto tree = makeTree ({ { "dly.division", c.stored } }, 2, c.version);
        migrateState (tree);
        EXPECT_DOUBLE_EQ ((double) valueOf (tree, "dly.division"), c.expected);
        EXPECT_EQ (tree["dlyDivV"], c.version); // only the next snapshot writes the version
    }

    // The division step must not create a division child when the tree had none; the single mix
    // child stays alone.
    auto withoutDivision = makeTree ({ { "dly.mix", 0.5 } }, 2, juce::var());
    migrateState (withoutDivision);
    EXPECT_EQ (withoutDivision.getNumChildren(), 1);
}

TEST (StateMigration, EqBandsSwitchedOffBySettingsFromSchemaTwo)
{
    struct Case
    {
        const char* name;
        Values before;
        Values expected; // a void value: the child must not exist
    };
    // A void expected value means the child must be absent; for example, an active bell must not
    // gain a dynRange child. An active value of 0.5 counts as on and 0.4 as off. A band with no
    // active child counts as off, and its gain, dynRange and active children are created.
    const Case cases[] {
        { "active low cut at 20 Hz moves to 21", { { "eq.band0.active", 1.0 }, { "eq.band0.freq", 20.0 } },
          { { "eq.band0.freq", 21.0 }, { "eq.band0.active", 1.0 } } },
        { "active low cut at 20.3 Hz moves to 21", { { "eq.band0.active", 1.0 }, { "eq.band0.freq", 20.3 } },
          { { "eq.band0.freq", 21.0 } } },
        { "active low cut at 35 Hz stays", { { "eq.band0.active", 1.0 }, { "eq.band0.freq", 35.0 } },
          { { "eq.band0.freq", 35.0 } } },
        { "active low cut without a frequency child", { { "eq.band0.active", 1.0 } }, { { "eq.band0.freq", juce::var() } } },
        { "active high cut at 20000 Hz moves to 19999", { { "eq.band7.active", 1.0 }, { "eq.band7.freq", 20000.0 } },
          { { "eq.band7.freq", 19999.0 } } },
        { "active high cut at 19999.6 Hz moves to 19999", { { "eq.band7.active", 0.5 }, { "eq.band7.freq", 19999.6 } },
          { { "eq.band7.freq", 19999.0 } } },
        { "active bell keeps its gain", { { "eq.band3.active", 1.0 }, { "eq.band3.gain", 4.0 } },
          { { "eq.band3.gain", 4.0 }, { "eq.band3.dynRange", juce::var() } } },
        { "off bell is neutralised", { { "eq.band3.active", 0.0 }, { "eq.band3.gain", 4.0 }, { "eq.band3.dynRange", -6.0 },
                                       { "eq.band3.freq", 900.0 }, { "eq.band3.q", 2.0 } },
          { { "eq.band3.gain", 0.0 }, { "eq.band3.dynRange", 0.0 }, { "eq.band3.active", 1.0 },
            { "eq.band3.freq", 900.0 }, { "eq.band3.q", 2.0 } } },
        { "off shelf gets no dynamic range", { { "eq.band6.active", 0.0 }, { "eq.band6.gain", 3.0 } },
          { { "eq.band6.gain", 0.0 }, { "eq.band6.active", 1.0 }, { "eq.band6.dynRange", juce::var() } } },
        { "off low cut opens fully", { { "eq.band0.active", 0.0 }, { "eq.band0.freq", 80.0 } },
          { { "eq.band0.freq", 20.0 }, { "eq.band0.active", 1.0 }, { "eq.band0.gain", juce::var() } } },
        { "off high cut opens fully", { { "eq.band7.active", 0.4 }, { "eq.band7.freq", 8000.0 } },
          { { "eq.band7.freq", 20000.0 }, { "eq.band7.active", 1.0 } } },
        { "missing switch counts as off and children are created", {},
          { { "eq.band2.gain", 0.0 }, { "eq.band2.dynRange", 0.0 }, { "eq.band2.active", 1.0 },
            { "eq.band1.gain", 0.0 }, { "eq.band0.freq", 20.0 } } },
        { "nan switch counts as off", { { "eq.band4.active", "nan" }, { "eq.band4.gain", 2.0 } },
          { { "eq.band4.gain", 0.0 }, { "eq.band4.active", 1.0 } } },
        { "nan frequency of an active cut is left to the install", { { "eq.band0.active", 1.0 }, { "eq.band0.freq", "nan" } },
          { { "eq.band0.freq", "nan" } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Schema 1 makes the EQ step run, and delay version 2 keeps the division remap out of
        // these cases.
        auto tree = makeTree (c.before, 1, 2);
        migrateState (tree);
        for (const auto& [id, value] : c.expected)
        {
            SCOPED_TRACE (id.toStdString());
            const auto actual = valueOf (tree, id);
            // String expectations are compared as text, so a "nan" that must stay in place is
            // checked literally; a numeric comparison involving NaN could never succeed.
            if (value.isVoid())
                EXPECT_FALSE (tree.getChildWithProperty ("id", id).isValid());
            else if (value.isString())
                EXPECT_EQ (actual.toString(), value.toString());
            else
                EXPECT_DOUBLE_EQ ((double) actual, (double) value);
        }
    }
}

TEST (StateMigration, SchemaStepsRunOnlyForOlderTreesAndTheSchemaIsStamped)
{
    struct Case
    {
        const char* name;
        juce::var schema;
        bool eqStepRuns;
    };
    // Anything below 2, including missing, zero and negative, counts as older and runs the EQ
    // step. The off bell at gain 6 shows which path ran, because its gain drops to 0 only when the
    // step ran.
    const Case cases[] {
        { "missing", juce::var(), true },
        { "zero", 0, true },
        { "negative", -3, true },
        { "one", 1, true },
        { "two", 2, false },
        { "seven", 7, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto tree = makeTree ({ { "eq.band3.active", 0.0 }, { "eq.band3.gain", 6.0 } }, c.schema, 2);
        const auto result = migrateState (tree);
        EXPECT_EQ (result, tree); // migrated in place
        EXPECT_DOUBLE_EQ ((double) valueOf (tree, "eq.band3.gain"), c.eqStepRuns ? 0.0 : 6.0);
        // The stamp is 2 even for the tree that said 7, so a higher schema number is overwritten,
        // not kept.
        EXPECT_EQ ((int) tree["stateSchema"], 2);
        EXPECT_TRUE (tree["stateSchema"].isInt());
    }

    // An invalid tree stays invalid and nothing throws.
    EXPECT_FALSE (migrateState ({}).isValid());
}

TEST (StateMigration, SetParamNodeValueUpdatesTheFirstMatchOrAppends)
{
    auto tree = makeTree ({}, 2, 2);
    juce::ValueTree first ("PARAM"), second ("PARAM");
    first.setProperty ("id", "a", nullptr).setProperty ("value", 1.0, nullptr);
    second.setProperty ("id", "a", nullptr).setProperty ("value", 2.0, nullptr);
    tree.appendChild (first, nullptr);
    tree.appendChild (second, nullptr);

    // Only the first PARAM with id "a" changes; the second keeps 2.0. The unknown id "b" then
    // appends a third PARAM whose value is stored as a double, although a float was passed.
    setParamNodeValue (tree, "a", 5.0f);
    EXPECT_DOUBLE_EQ ((double) first["value"], 5.0);
    EXPECT_DOUBLE_EQ ((double) second["value"], 2.0);

    setParamNodeValue (tree, "b", 0.25f);
    ASSERT_EQ (tree.getNumChildren(), 3);
    EXPECT_EQ (tree.getChild (2).getType().toString(), "PARAM");
    EXPECT_EQ (tree.getChild (2)["id"].toString(), "b");
    EXPECT_TRUE (tree.getChild (2)["value"].isDouble());
}

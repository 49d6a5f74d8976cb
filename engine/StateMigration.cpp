/*
 * Upgrades saved state trees in place. migrateState first remaps the delay division under its own
 * version property. It then runs, in list order, each schema step at or above the tree's schema
 * and stamps the current schema. Parameters are the tree's children, looked up by their id
 * property with the first match winning. setParamNodeValue appends a missing one, so a step can
 * always write its value.
 */
#include "engine/StateMigration.h"

#include "engine/ParameterNames.h"

#include <cmath>
#include <utility>
#include <vector>

namespace
{
using SchemaStep = void (*) (juce::ValueTree);

// (version, step): a step of version v upgrades a tree of schema v to v + 1. Built on
// first use; function-local statics are initialised once even when two threads get
// here together.
const std::vector<std::pair<int, SchemaStep>>& getSchemaSteps()
{
    static const std::vector<std::pair<int, SchemaStep>> steps { { 1, &migrateEqBandLayout } };
    return steps;
}

// Returns an invalid tree when no child matches, and a later child with the same id is never
// reached.
juce::ValueTree findParamNode (const juce::ValueTree& tree, const juce::String& paramId)
{
    for (const auto& child : tree)
        if (child.getProperty (stateIds::id).toString() == paramId)
            return child;
    return {};
}

// Old "dly.division" indexes (9 entries, "1/64" to "1/2") into the current 18-entry list.
constexpr int oldDivisionToNew[] { 1, 4, 7, 9, 10, 12, 13, 15, 16 };
constexpr int fallbackDivision = 10; // "1/8"

// These are the frequencies at which the lowest and highest EQ bands count as off under schema 2.
constexpr double lowCutOffHz = 20.0;
constexpr double highCutOffHz = 20000.0;
} // namespace

juce::ValueTree migrateState (juce::ValueTree tree)
{
    if (! tree.isValid())
        return tree;

    migrateDelayDivision (tree);

    // A tree without the property is read as schema 1, so it gets every step.
    int schema = tree.getProperty (stateIds::stateSchema, 1);
    for (const auto& [version, step] : getSchemaSteps())
    {
        // A tree at schema 1 runs step 1 and becomes 2; a tree already at 2 runs nothing and is
        // only stamped again.
        if (version >= schema)
        {
            step (tree);
            schema = version + 1;
        }
    }

    stampStateSchema (tree);
    return tree;
}

void migrateDelayDivision (juce::ValueTree tree)
{
    if (! tree.isValid())
        return;

    // A missing version reads as 1, so the division is remapped.
    if ((int) tree.getProperty (stateIds::delayDivisionVersion, 1) < currentDelayDivisionVersion)
        remapChoiceIndex (tree, "dly.division", oldDivisionToNew, (int) std::size (oldDivisionToNew));
}

void remapChoiceIndex (juce::ValueTree tree, const juce::String& paramId, const int* table, int tableLength)
{
    auto node = findParamNode (tree, paramId);
    if (! node.isValid())
        return;

    // nearbyint rounds half to even in the default rounding mode.
    const auto old = std::nearbyint ((double) node.getProperty (stateIds::value, (double) fallbackDivision));
    const auto inTable = std::isfinite (old) && old >= 0.0 && old < (double) tableLength;
    const auto newIndex = inTable ? table[(int) old] : fallbackDivision;
    node.setProperty (stateIds::value, (double) newIndex, nullptr);
}

void migrateEqBandLayout (juce::ValueTree tree)
{
    if (! tree.isValid())
        return;

    for (int band = 0; band < 8; ++band)
    {
        const auto activeNode = findParamNode (tree, eqBandActiveId (band));
        // A band with no active entry counts as off and is neutralised below.
        const auto active = activeNode.isValid() ? (double) activeNode.getProperty (stateIds::value, 0.0) : 0.0;

        if (active >= 0.5) // NaN counts as off
        {
            // Schema 2 treats a cut at its end frequency as off; keep an active one audible.
            if (band == 0 || band == 7)
            {
                const auto freqNode = findParamNode (tree, eqBandFreqId (band));
                if (freqNode.isValid())
                {
                    const auto edge = band == 0 ? lowCutOffHz : highCutOffHz;
                    const auto freq = (double) freqNode.getProperty (stateIds::value, edge);
                    // Only a frequency within half a hertz of the edge is nudged, so 20.3 Hz
                    // becomes 21 Hz while 20.6 Hz is left alone.
                    if (std::abs (freq - edge) <= 0.5)
                        setParamNodeValue (tree, eqBandFreqId (band), band == 0 ? 21.0f : 19999.0f);
                }
            }
            continue;
        }

        // Off bands get neutral settings: no gain, cut bands parked at their off frequency, and
        // dynamic range zeroed where the band has Q. The switch is then forced on, so the neutral
        // values alone now make the band inaudible.
        if (eqBandHasGain (band))
            setParamNodeValue (tree, eqBandGainId (band), 0.0f);
        if (band == 0)
            setParamNodeValue (tree, eqBandFreqId (band), (float) lowCutOffHz);
        if (band == 7)
            setParamNodeValue (tree, eqBandFreqId (band), (float) highCutOffHz);
        if (eqBandHasQ (band))
            setParamNodeValue (tree, eqBandDynRangeId (band), 0.0f);
        setParamNodeValue (tree, eqBandActiveId (band), 1.0f);
    }
}

void setParamNodeValue (juce::ValueTree tree, const juce::String& paramId, float value)
{
    if (! tree.isValid())
        return;

    auto node = findParamNode (tree, paramId);
    if (! node.isValid())
    {
        // A new node has the shape findParamNode looks for: a "PARAM" type with an id property.
        node = juce::ValueTree (stateIds::param);
        node.setProperty (stateIds::id, paramId, nullptr);
        tree.appendChild (node, nullptr);
    }
    // Values are stored as doubles, matching how this file reads them back.
    node.setProperty (stateIds::value, (double) value, nullptr);
}

void stampStateSchema (juce::ValueTree tree)
{
    if (tree.isValid())
        tree.setProperty (stateIds::stateSchema, currentStateSchema, nullptr);
}

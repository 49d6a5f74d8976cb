#pragma once

#include <juce_data_structures/juce_data_structures.h>

// Migration of saved state trees from older layouts. Every tree about to become the
// live state (host state, preset file, compare slot) passes through migrateState
// first; the functions edit the "PARAM" children of the tree they are given, which
// must be a tree no other thread sees yet. All do nothing for an invalid tree.

constexpr int currentStateSchema = 2;
constexpr int currentDelayDivisionVersion = 2;

namespace stateIds
{
inline const juce::Identifier root { "VELMO" };
inline const juce::Identifier stateSchema { "stateSchema" };
inline const juce::Identifier delayDivisionVersion { "dlyDivV" };
inline const juce::Identifier param { "PARAM" };
inline const juce::Identifier id { "id" };
inline const juce::Identifier value { "value" };
} // namespace stateIds

/** Runs every step an older tree needs (delay divisions, then the schema steps) and
    stamps the current schema. Edits `tree` in place (callers pass a copy) and
    returns it. */
juce::ValueTree migrateState (juce::ValueTree tree);

/** Remaps "dly.division" from the old 9-entry list when "dlyDivV" is below 2.
    "dlyDivV" itself is left alone: the next snapshot writes the current version. */
void migrateDelayDivision (juce::ValueTree tree);

/** Rewrites the first "PARAM" child with this ID through `table`: the stored value,
    rounded half to even, indexes the table; anything outside it (also a non-finite
    value) becomes 10. Does nothing when there is no such child. */
void remapChoiceIndex (juce::ValueTree tree, const juce::String& paramId, const int* table, int tableLength);

/** Schema 1 to 2: bands are no longer switched off by their "active" switch but by
    neutral settings. Off bands are neutralised and their switch set to 1; on cut
    bands sitting exactly at the old off-frequency are nudged to stay audible. */
void migrateEqBandLayout (juce::ValueTree tree);

/** Sets the value of the first "PARAM" child with this ID, appending one when the
    tree has none. */
void setParamNodeValue (juce::ValueTree tree, const juce::String& paramId, float value);

/** Sets "stateSchema" to the current schema. */
void stampStateSchema (juce::ValueTree tree);

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The "MACROS" node of the state: four macro names and up to 24 "MAP" nodes, each
// moving one parameter by a signed amount (in the parameter's own units) at macro
// value 1.

namespace macroIds
{
inline const juce::Identifier macros { "MACROS" };
inline const juce::Identifier map { "MAP" };
inline const juce::Identifier macro { "macro" };
inline const juce::Identifier param { "param" };
inline const juce::Identifier amount { "amount" };
} // namespace macroIds

/** "name0".."name3" */
juce::Identifier macroNameProperty (int macro);

/** "MACRO 1".."MACRO 4" */
juce::String defaultMacroName (int macro);

/** The most characters the macro bar's name field takes. */
constexpr int maxMacroNameLength = 12;

/** A name as the macro bar can show it: control characters (line breaks, tabs, U+0001...)
    are dropped, a blank name gives the default name and a longer one is cut to
    maxMacroNameLength. Any other name is returned as it is. */
juce::String limitedMacroName (const juce::String& name, int macro);

/** A "MAP" node's macro, 0 when missing and clamped to 0..3. */
int readMappingMacro (const juce::ValueTree& mapNode);

/** A "MAP" node's amount as a float; 0 when missing or not finite. */
float readMappingAmount (const juce::ValueTree& mapNode);

/** The k-th "MAP" child of `macros` whose macro equals `macro`, or an invalid tree. */
juce::ValueTree findMacroMapping (const juce::ValueTree& macros, int macro, int k);

/** Appends one "MAP" on macro 0. */
void appendMacroMapNode (juce::ValueTree& macros, const juce::String& paramId, float amount);

/** Macros, the host bypass and the EQ band switches can't be mapped. */
bool isMappableParameter (const juce::RangedAudioParameter& parameter);

/** True for choice and switch parameters. */
bool isSteppedParameter (const juce::RangedAudioParameter& parameter);

/** `amount` on the grid of `step` counted from 0 (every step of the layout is a unit's
    whole fraction: 1, 0.5, 0.1, 0.01, 0.001): a whole number of steps divided by the
    steps per unit, so "5" is 5 and "10.1" the double nearest 10.1. */
double snapMappingAmount (double amount, double step);

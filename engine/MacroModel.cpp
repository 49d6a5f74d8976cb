/*
 * Helpers for the MACROS state node: property and default names, and names cut to fit the macro
 * bar. They read MAP nodes so that a missing or bad value turns into a usable one, and they find
 * the k-th mapping of a macro. They also decide which parameters can be mapped or count as
 * stepped, and put typed amounts on a parameter's step grid.
 */
#include "MacroModel.h"

#include <algorithm>
#include <cmath>

juce::Identifier macroNameProperty (int macro)
{
    // Macro 0 gives "name0".
    return "name" + juce::String (macro);
}

juce::String defaultMacroName (int macro)
{
    // Macro 0 gives "MACRO 1".
    return "MACRO " + juce::String (macro + 1);
}

namespace
{
bool isControlCharacter (juce::juce_wchar c)
{
    // C0 controls below U+0020, plus DEL and the C1 block U+007F..U+009F.
    return c < 0x20 || (c >= 0x7f && c < 0xa0);
}

// The name field never takes them, and a label can't show them: a line break would
// split it, the others would leave it looking blank or garbled.
juce::String withoutControlCharacters (const juce::String& text)
{
    juce::String kept;
    // Only removal happens, so the input's UTF-8 size is an upper bound.
    kept.preallocateBytes (text.getNumBytesAsUTF8());
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        if (const auto c = p.getAndAdvance(); ! isControlCharacter (c))
            kept += c;
    return kept;
}
} // namespace

juce::String limitedMacroName (const juce::String& stored, int macro)
{
    const auto name = withoutControlCharacters (stored);
    // Example: "  Bass  " has 8 characters and is not blank, so it is returned with its spaces
    // kept.
    if (name.length() <= maxMacroNameLength && name.trim().isNotEmpty())
        return name;

    // Only a name the field could not have produced gets here: the blanks around the
    // cut are dropped so no invisible characters take up the label.
    const auto cut = name.trim().substring (0, maxMacroNameLength).trimEnd();
    // A 20-character name is trimmed, cut to 12 and trimmed again; an all-blank name cuts to empty
    // and gets the default.
    return cut.isNotEmpty() ? cut : defaultMacroName (macro);
}

int readMappingMacro (const juce::ValueTree& mapNode)
{
    // A missing property reads 0; 7 becomes 3 and -1 becomes 0.
    return juce::jlimit (0, 3, (int) mapNode.getProperty (macroIds::macro, 0));
}

float readMappingAmount (const juce::ValueTree& mapNode)
{
    const auto amount = (float) (double) mapNode.getProperty (macroIds::amount, 0.0);
    // NaN or infinity would carry into every modulated value, so it reads as 0.
    return std::isfinite (amount) ? amount : 0.0f;
}

juce::ValueTree findMacroMapping (const juce::ValueTree& macros, int macro, int k)
{
    // k counts only MAP children on this macro; a k past the last one falls through to an invalid
    // tree.
    int seen = 0;
    for (const auto& child : macros)
    {
        if (child.hasType (macroIds::map) && readMappingMacro (child) == macro)
        {
            if (seen == k)
                return child;
            ++seen;
        }
    }
    return {};
}

void appendMacroMapNode (juce::ValueTree& macros, const juce::String& paramId, float amount)
{
    juce::ValueTree node (macroIds::map);
    // Always macro 0, the macro a FactoryChain's mappings sit on.
    node.setProperty (macroIds::macro, 0, nullptr);
    node.setProperty (macroIds::param, paramId, nullptr);
    node.setProperty (macroIds::amount, (double) amount, nullptr);
    macros.appendChild (node, nullptr);
}

bool isMappableParameter (const juce::RangedAudioParameter& parameter)
{
    const auto& id = parameter.getParameterID();
    // "eq.band3.active" is excluded; "eq.band3.gain" stays mappable.
    return ! id.startsWith ("macro.")
        && id != "main.bypass"
        && ! (id.startsWith ("eq.band") && id.endsWith (".active"));
}

bool isSteppedParameter (const juce::RangedAudioParameter& parameter)
{
    // Only these two classes count; an AudioParameterInt, for one, is not stepped here.
    return dynamic_cast<const juce::AudioParameterChoice*> (&parameter) != nullptr
        || dynamic_cast<const juce::AudioParameterBool*> (&parameter) != nullptr;
}

double snapMappingAmount (double amount, double step)
{
    // Step 0.1 gives 10 per unit, so 10.14 becomes round(101.4) / 10 = 10.1. A step of 2 gives
    // max(1, 1) = 1, which snaps to whole units.
    const auto perUnit = std::max (1.0, std::round (1.0 / step));
    return std::round (amount * perUnit) / perUnit;
}

#include "VelmoAudioProcessor.h"

#include "engine/MacroModel.h"

#include <cmath>

namespace
{
struct DefaultMapping
{
    const char* paramId;
    float amount;
};

// The "ENERGY" macro every state without a macro node receives.
constexpr DefaultMapping defaultEnergyMappings[] {
    { "dyn.threshold", -18.0f }, { "dyn.makeup", 6.0f }, { "dyn.stageInput", 6.0f },
    { "sat.drive", 0.45f },      { "sat.color", 0.35f }, { "main.outGain", -1.2f },
};

int countMapNodes (const juce::ValueTree& macros)
{
    int count = 0;
    for (const auto& child : macros)
        count += child.hasType (macroIds::map) ? 1 : 0;
    return count;
}
} // namespace

juce::ValueTree VelmoAudioProcessor::getMacrosTree (bool create)
{
    auto macros = apvts.state.getChildWithName (macroIds::macros);
    if (! macros.isValid() && create)
    {
        macros = juce::ValueTree (macroIds::macros);
        apvts.state.appendChild (macros, nullptr);
    }
    return macros;
}

int VelmoAudioProcessor::getNumMacroMappings (int macro) const
{
    const juce::ScopedLock lock (stateLock);
    int count = 0;
    for (const auto& child : apvts.state.getChildWithName (macroIds::macros))
        count += (child.hasType (macroIds::map) && readMappingMacro (child) == macro) ? 1 : 0;
    return count;
}

std::pair<juce::String, float> VelmoAudioProcessor::getMacroMapping (int macro, int k) const
{
    const juce::ScopedLock lock (stateLock);
    const auto node = findMacroMapping (apvts.state.getChildWithName (macroIds::macros), macro, k);
    if (! node.isValid())
        return { {}, 0.0f };
    return { node.getProperty (macroIds::param).toString(), readMappingAmount (node) };
}

void VelmoAudioProcessor::addMacroMapping (int macro, const juce::String& paramId)
{
    const juce::ScopedLock lock (stateLock);
    auto macros = getMacrosTree (true);
    if (countMapNodes (macros) >= maxMacroMappings)
        return;

    juce::ValueTree node (macroIds::map);
    node.setProperty (macroIds::macro, juce::jlimit (0, 3, macro), nullptr);
    node.setProperty (macroIds::param, paramId, nullptr);
    node.setProperty (macroIds::amount, (double) getDefaultMappingAmount (paramId), nullptr);
    macros.appendChild (node, nullptr);
    rebuildMacroCache();
}

void VelmoAudioProcessor::removeMacroMapping (int macro, int k)
{
    const juce::ScopedLock lock (stateLock);
    auto macros = getMacrosTree (false);
    const auto node = findMacroMapping (macros, macro, k);
    if (! node.isValid())
        return;

    macros.removeChild (node, nullptr);
    rebuildMacroCache();
}

void VelmoAudioProcessor::setMacroMappingAmount (int macro, int k, float amount)
{
    const juce::ScopedLock lock (stateLock);
    auto node = findMacroMapping (getMacrosTree (false), macro, k);
    if (! node.isValid())
        return;

    // -0 is stored as 0 (adding 0.0 clears the sign of a zero and of nothing else). The
    // tree ignores a value equal to the one it holds, so a 0 set over a stored -0 (an
    // older state) replaces it first.
    const auto value = (double) (std::isfinite (amount) ? amount : 0.0f) + 0.0;
    if (value == 0.0 && std::signbit ((double) node.getProperty (macroIds::amount)))
        node.removeProperty (macroIds::amount, nullptr);
    node.setProperty (macroIds::amount, value, nullptr);
    rebuildMacroCache();
}

juce::String VelmoAudioProcessor::getMacroName (int macro) const
{
    const juce::ScopedLock lock (stateLock);
    const auto macros = apvts.state.getChildWithName (macroIds::macros);
    if (! macros.isValid())
        return macro == 0 ? juce::String ("ENERGY") : defaultMacroName (macro);

    const auto key = macroNameProperty (macro);
    return macros.hasProperty (key) ? macros.getProperty (key).toString() : defaultMacroName (macro);
}

void VelmoAudioProcessor::setMacroName (int macro, const juce::String& name)
{
    // The same limit a loaded name gets, so a name set here saves and loads back unchanged.
    const juce::ScopedLock lock (stateLock);
    getMacrosTree (true).setProperty (macroNameProperty (macro), limitedMacroName (name, macro), nullptr);
}

void VelmoAudioProcessor::replaceMacroZeroMappings (const juce::String& macroName,
                                                    const std::vector<std::pair<juce::String, float>>& mappings)
{
    const juce::ScopedLock lock (stateLock);
    auto macros = getMacrosTree (true);
    replaceMacroZeroMapNodes (macros, macroName, mappings);
    rebuildMacroCache();
}

void VelmoAudioProcessor::replaceMacroZeroMapNodes (juce::ValueTree& macros, const juce::String& macroName,
                                                    const std::vector<std::pair<juce::String, float>>& mappings)
{
    for (int i = macros.getNumChildren(); --i >= 0;)
    {
        const auto child = macros.getChild (i);
        if (child.hasType (macroIds::map) && readMappingMacro (child) == 0)
            macros.removeChild (i, nullptr);
    }

    auto count = countMapNodes (macros);
    for (const auto& [paramId, amount] : mappings)
    {
        if (count >= maxMacroMappings)
            break;
        appendMacroMapNode (macros, paramId, amount);
        ++count;
    }

    macros.setProperty (macroNameProperty (0), macroName, nullptr);
}

void VelmoAudioProcessor::ensureDefaultMacros (juce::ValueTree& state)
{
    if (state.getChildWithName (macroIds::macros).isValid())
        return;

    juce::ValueTree macros (macroIds::macros);
    macros.setProperty (macroNameProperty (0), "ENERGY", nullptr);
    for (const auto& mapping : defaultEnergyMappings)
        appendMacroMapNode (macros, mapping.paramId, mapping.amount);
    state.appendChild (macros, nullptr);
}

void VelmoAudioProcessor::keepOnlyTheFirstMacrosNode (juce::ValueTree& tree)
{
    // The model reads the first "MACROS" node only; a second one (a damaged or foreign
    // state) would be carried, unchecked and unseen, into every later save.
    const auto first = tree.getChildWithName (macroIds::macros);
    for (int i = tree.getNumChildren(); --i >= 0;)
        if (const auto child = tree.getChild (i); child.hasType (macroIds::macros) && child != first)
            tree.removeChild (i, nullptr);
}

void VelmoAudioProcessor::keepOnlyUsedMacroMappings (juce::ValueTree& tree) const
{
    // A state within the limit is installed as it is, mappings the cache ignores
    // included. One with more "MAP" nodes than the cache holds (a damaged or foreign
    // preset) keeps only those the cache takes - the first 24 usable ones - so the
    // map panel lists exactly the mappings that sound, and adding works again.
    auto macros = tree.getChildWithName (macroIds::macros);
    if (! macros.isValid() || countMapNodes (macros) <= maxMacroMappings)
        return;

    int kept = 0;
    for (int i = 0; i < macros.getNumChildren();)
    {
        const auto child = macros.getChild (i);
        if (child.hasType (macroIds::map))
        {
            const auto* parameter = apvts.getParameter (child.getProperty (macroIds::param).toString());
            if (kept >= maxMacroMappings || parameter == nullptr || ! isMappableParameter (*parameter))
            {
                macros.removeChild (i, nullptr);
                continue;
            }
            ++kept;
        }
        ++i;
    }
}

void VelmoAudioProcessor::keepMacroSettingsInRange (juce::ValueTree& tree) const
{
    // A damaged or hand-edited state can hold amounts no control can set (1e30, NaN, text
    // that means no number) and names the name field can't show. Installed as they are,
    // the map panel would show its slider's end stop while the state kept, and saved
    // back, the wild value, and the target would jump to its own end stop at the first
    // touch of the macro. So an amount is brought within the map slider's range, plus or
    // minus the target's span, and stored as the number the model reads; a name is
    // brought within what the name field takes. Amounts and names already within those
    // limits keep their values exactly as they were saved.
    auto macros = tree.getChildWithName (macroIds::macros);
    if (! macros.isValid())
        return;

    for (int m = 0; m < numMacros; ++m)
    {
        const auto key = macroNameProperty (m);
        if (! macros.hasProperty (key))
            continue;

        const auto name = macros.getProperty (key).toString();
        const auto limited = limitedMacroName (name, m);
        if (limited != name)
            macros.setProperty (key, limited, nullptr);
    }

    for (auto child : macros)
    {
        if (! child.hasType (macroIds::map) || ! child.hasProperty (macroIds::amount))
            continue;

        // Not a number: no direction to keep, so the mapping stays but moves nothing
        // (as a non-finite amount typed in does). An unknown target (a newer version's
        // parameter) has no span here; its finite amount is carried as it is.
        const auto stored = child.getProperty (macroIds::amount);
        const auto amount = (double) stored;
        const auto paramId = child.getProperty (macroIds::param).toString();
        auto limited = std::isfinite (amount) ? amount : 0.0;
        if (apvts.getParameter (paramId) != nullptr)
        {
            const auto span = std::abs ((double) getParameterRangeSpan (paramId));
            limited = juce::jlimit (-span, span, limited);
        }

        // A state read from XML holds every amount as text: stored as the number itself,
        // it saves back as what the model holds, not as the text it came in.
        if (! stored.isDouble() || ! std::isfinite (amount) || limited != amount)
            child.setProperty (macroIds::amount, limited, nullptr);
    }
}

void VelmoAudioProcessor::rebuildMacroCache()
{
    const juce::ScopedLock lock (stateLock);
    rebuildMacroCache (apvts.state);
}

void VelmoAudioProcessor::rebuildMacroCache (const juce::ValueTree& state)
{
    auto& table = macroExchange.backTable();
    table.fill ({});

    int count = 0;
    for (const auto& child : state.getChildWithName (macroIds::macros))
    {
        if (count >= maxMacroMappings)
            break;
        if (! child.hasType (macroIds::map))
            continue;

        auto* parameter = apvts.getParameter (child.getProperty (macroIds::param).toString());
        if (parameter == nullptr || ! isMappableParameter (*parameter))
            continue;

        const auto& range = parameter->getNormalisableRange();
        auto& slot = table[(size_t) count++];
        slot.amount = readMappingAmount (child);
        slot.rangeMin = std::min (range.start, range.end);
        slot.rangeMax = std::max (range.start, range.end);
        slot.macroIndex = readMappingMacro (child);
        slot.stepped = isSteppedParameter (*parameter);
        slot.target = apvts.getRawParameterValue (parameter->getParameterID());
    }

    editorMacroExchange.backTable() = table;
    editorMacroExchange.publish();
    macroExchange.publish();
}

float VelmoAudioProcessor::getMacroValue (int macro) const
{
    const auto* live = liveParams.macro[(size_t) juce::jlimit (0, 3, macro)];
    return live != nullptr ? live->load (std::memory_order_relaxed) : 0.0f;
}

//==============================================================================
juce::StringArray VelmoAudioProcessor::getMappableParameterIds() const
{
    juce::StringArray ids;
    for (auto* p : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            if (isMappableParameter (*ranged))
                ids.add (ranged->getParameterID());
    return ids;
}

float VelmoAudioProcessor::getDefaultMappingAmount (const juce::String& paramId) const
{
    auto* parameter = apvts.getParameter (paramId);
    if (parameter == nullptr)
        return 0.0f;

    // A quarter of the span, on the amount's own step: the map panel's fader holds and
    // shows only whole steps, so an amount between two would show as one it isn't.
    const auto& range = parameter->getNormalisableRange();
    if (! isSteppedParameter (*parameter))
        return (float) snapMappingAmount ((range.end - range.start) * 0.25, getMappingAmountStep (paramId));

    const auto v = getParameterRawValue (paramId);
    return (range.end - v >= v - range.start) ? range.end - v : range.start - v;
}

double VelmoAudioProcessor::getMappingAmountStep (const juce::String& paramId) const
{
    auto* parameter = apvts.getParameter (paramId);
    if (parameter == nullptr)
        return 0.01;
    if (isSteppedParameter (*parameter))
        return 1.0;

    const auto interval = (double) parameter->getNormalisableRange().interval;
    return interval > 0.0 ? interval : 0.01;
}

juce::String VelmoAudioProcessor::getParameterValueText (const juce::String& paramId, float value) const
{
    auto* parameter = apvts.getParameter (paramId);
    if (parameter == nullptr)
        return juce::String (value, 2);

    const auto& range = parameter->getNormalisableRange();
    return parameter->getText (range.convertTo0to1 (range.snapToLegalValue (value)), 16);
}

juce::String VelmoAudioProcessor::getParameterDisplayName (const juce::String& paramId) const
{
    auto* parameter = apvts.getParameter (paramId);
    return parameter != nullptr ? parameter->getName (28) : paramId;
}

float VelmoAudioProcessor::getMappedTargetValue (const juce::String& paramId, float amount) const
{
    auto* parameter = apvts.getParameter (paramId);
    if (parameter == nullptr)
        return 0.0f;

    const auto& range = parameter->getNormalisableRange();
    const auto sum = getParameterRawValue (paramId) + amount;
    auto value = sum < range.start ? range.start : std::min (range.end, sum);
    if (isSteppedParameter (*parameter))
        value = std::floor (value + 0.5f);
    return value;
}

float VelmoAudioProcessor::getParameterRawValue (const juce::String& paramId) const
{
    const auto* live = apvts.getRawParameterValue (paramId);
    return live != nullptr ? live->load (std::memory_order_relaxed) : 0.0f;
}

float VelmoAudioProcessor::getParameterRangeSpan (const juce::String& paramId) const
{
    auto* parameter = apvts.getParameter (paramId);
    if (parameter == nullptr)
        return 1.0f;
    const auto& range = parameter->getNormalisableRange();
    return range.end - range.start;
}

bool VelmoAudioProcessor::isDiscreteParameter (const juce::String& paramId) const
{
    auto* parameter = apvts.getParameter (paramId);
    return parameter != nullptr && isSteppedParameter (*parameter);
}

#include "VelmoAudioProcessor.h"

#include "engine/MacroModel.h"
#include "engine/ParameterLayout.h"
#include "engine/StateMigration.h"

#include <cmath>

VelmoAudioProcessor::VelmoAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, stateIds::root, createParameterLayout())
{
    liveParams.fill (apvts);

    {
        const juce::ScopedLock lock (stateLock);
        juce::ValueTree chainMacros;
        applyEnvironmentHooks (chainMacros);

        // A VST3 host may build the processor on a thread of its own while the parameter
        // state's timer already writes parameter values into the live tree on the message
        // thread: the macros go into a copy, which replaces the tree in one step under the
        // parameter state's lock.
        auto initial = apvts.copyState();
        if (chainMacros.isValid())
            initial.appendChild (chainMacros, nullptr);
        ensureDefaultMacros (initial);
        apvts.replaceState (initial);
        rebuildMacroCache (initial);
        blockMacros = MacroTableView::of (macroExchange.acquire().data());
    }

    // The audio thread never tells the host of a new latency itself: it publishes it in
    // reportedLatency, and the hand-over passes it on from the message thread.
    latencyHandOver.attach (*this, reportedLatency);
}

VelmoAudioProcessor::~VelmoAudioProcessor()
{
    // Before any member goes: the parameter state's flush or a latency poll may be due or
    // running on the message thread.
    holdMessageThread();
    latencyHandOver.detach();
}

bool VelmoAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == out;
}

juce::AudioProcessorParameter* VelmoAudioProcessor::getBypassParameter() const
{
    return apvts.getParameter ("main.bypass");
}

//==============================================================================
std::array<int, 6> VelmoAudioProcessor::getModuleOrder() const noexcept
{
    const auto word = moduleOrder.load (std::memory_order_relaxed);
    std::array<int, 6> order {};
    for (int i = 0; i < 6; ++i)
        order[(size_t) i] = (int) ((word >> (3 * i)) & 7u) % 6;
    return order;
}

uint32_t VelmoAudioProcessor::packModuleOrder (const std::array<int, 6>& order) noexcept
{
    uint32_t word = 0;
    for (int i = 0; i < 6; ++i)
        word |= ((uint32_t) order[(size_t) i] & 7u) << (3 * i);
    return word;
}

void VelmoAudioProcessor::setModuleOrder (const std::array<int, 6>& order) noexcept
{
    moduleOrder.store (packModuleOrder (order), std::memory_order_relaxed);
}

//==============================================================================
juce::ValueTree VelmoAudioProcessor::buildStateTree() const
{
    const juce::ScopedLock lock (stateLock);
    auto tree = const_cast<juce::AudioProcessorValueTreeState&> (apvts).copyState();

    tree.setProperty ("uiW", uiWidth.load(), nullptr);
    tree.setProperty ("uiH", uiHeight.load(), nullptr);

    juce::String route;
    for (const auto m : getModuleOrder())
        route << m;
    tree.setProperty ("moduleRoute", route, nullptr);
    tree.setProperty (stateIds::delayDivisionVersion, currentDelayDivisionVersion, nullptr);
    stampStateSchema (tree);
    return tree;
}

void VelmoAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (const auto xml = buildStateTree().createXml())
        copyXmlToBinary (*xml, destData);
}

void VelmoAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr)
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (stateIds::root.toString()))
        return;

    const juce::ScopedLock lock (stateLock);
    const auto installed = installState (migrateState (juce::ValueTree::fromXml (*xml)));

    uiWidth.store (juce::jlimit (1000, 3200, (int) installed.getProperty ("uiW", 1280)));
    uiHeight.store (juce::jlimit (744, 2000, (int) installed.getProperty ("uiH", 864)));
}

void VelmoAudioProcessor::loadStateTree (const juce::ValueTree& tree)
{
    if (! tree.isValid())
        return;

    const juce::ScopedLock lock (stateLock);
    installState (migrateState (tree.createCopy()));
}

void VelmoAudioProcessor::keepCurrentValuesWhereTreeHasNone (juce::ValueTree& tree) const
{
    // "nan" or "inf" in a loaded state must never reach a parameter: such a child takes
    // the parameter's current value.
    for (auto child : tree)
    {
        if (! child.hasType (stateIds::param) || ! child.hasProperty (stateIds::value)
            || std::isfinite ((double) child.getProperty (stateIds::value)))
            continue;

        if (const auto* live = apvts.getRawParameterValue (child.getProperty (stateIds::id).toString()))
            child.setProperty (stateIds::value, (double) live->load(), nullptr);
    }

    // A parameter the tree doesn't mention keeps its current value. The parameter state
    // would add an empty child for it after the swap and so reset it to its default;
    // adding the child here with the current value avoids that.
    for (auto* parameter : getParameters())
    {
        const auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter);
        if (withId == nullptr || tree.getChildWithProperty (stateIds::id, withId->paramID).isValid())
            continue;

        const auto& id = withId->paramID;
        juce::ValueTree child (stateIds::param);
        child.setProperty (stateIds::id, id, nullptr);
        child.setProperty (stateIds::value, (double) apvts.getRawParameterValue (id)->load(), nullptr);
        tree.appendChild (child, nullptr);
    }
}

juce::ValueTree VelmoAudioProcessor::installState (const juce::ValueTree& migrated)
{
    // A host may call this on a thread of its own while the parameter state's timer writes
    // parameter values into the live tree on the message thread, under the parameter
    // state's lock. So the tree is finished first and goes live in one replaceState under
    // that lock. Afterwards only what the timer never writes is read (the root's
    // properties and the macros), and every other edit of those holds stateLock.
    //
    // A root accepted in another letter case is installed under our own type, so the
    // live tree's type never changes.
    auto tree = migrated;
    if (tree.getType() != stateIds::root)
    {
        juce::ValueTree renamed (stateIds::root);
        renamed.copyPropertiesAndChildrenFrom (tree, nullptr);
        tree = renamed;
    }

    keepCurrentValuesWhereTreeHasNone (tree);
    keepOnlyTheFirstMacrosNode (tree);
    keepOnlyUsedMacroMappings (tree);
    keepMacroSettingsInRange (tree);
    ensureDefaultMacros (tree);
    apvts.replaceState (tree);
    loadRouteFromState (tree);
    rebuildMacroCache (tree);
    return tree;
}

void VelmoAudioProcessor::loadRouteFromState (const juce::ValueTree& state)
{
    const auto text = state.getProperty ("moduleRoute", "541203").toString();

    std::array<int, 6> order {};
    bool seen[6] {};
    bool valid = text.length() == 6;

    for (int i = 0; valid && i < 6; ++i)
    {
        const auto c = text[i];
        valid = c >= '0' && c <= '5' && ! seen[c - '0'];
        if (valid)
        {
            seen[c - '0'] = true;
            order[(size_t) i] = c - '0';
        }
    }

    moduleOrder.store (valid ? packModuleOrder (order) : defaultModuleOrder, std::memory_order_relaxed);
}

#include "engine/VelmoAudioProcessor.h"

// The A/B compare slots live in memory only: host state saves and preset files don't
// carry them, and loading either changes neither slot.

void VelmoAudioProcessor::selectCompareSlot (int slot)
{
    slot = juce::jlimit (0, 1, slot);
    if (slot == compareSlot)
        return;

    const juce::ScopedLock lock (stateLock);
    compareSlots[(size_t) compareSlot] = buildStateTree();
    compareSlot = slot;

    if (compareSlots[(size_t) slot].isValid())
    {
        loadStateTree (compareSlots[(size_t) slot]);
        return;
    }

    // Only B can be empty here: leaving A above always fills it.
    if (slot == 1)
        resetToBlankState();

    compareSlots[(size_t) slot] = buildStateTree();
}

void VelmoAudioProcessor::copyCompareSlotToOther()
{
    const juce::ScopedLock lock (stateLock);
    compareSlots[(size_t) (1 - compareSlot)] = buildStateTree();
}

void VelmoAudioProcessor::resetToBlankState()
{
    const juce::ScopedLock lock (stateLock);

    for (auto* parameter : getParameters())
        parameter->setValueNotifyingHost (parameter->getDefaultValue());

    for (auto* id : { "util.on", "sat.on", "eq.on", "flt.on", "dyn.on", "dly.on", "rev.on" })
        if (auto* parameter = apvts.getParameter (id))
            parameter->setValueNotifyingHost (0.0f);

    moduleOrder.store (defaultModuleOrder, std::memory_order_relaxed);
}

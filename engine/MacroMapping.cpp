#include "MacroMapping.h"

#include <cmath>

float macroModulatedValue (const MacroMappingSlot* slots, const std::atomic<float>* live, const float* macroValues) noexcept
{
    auto value = live->load (std::memory_order_relaxed);
    bool matched = false, stepped = false;
    float lo = 0.0f, hi = 0.0f;

    for (int i = 0; i < maxMacroMappings; ++i)
    {
        const auto& slot = slots[i];
        if (slot.target != live)
            continue;

        value += slot.amount * macroValues[slot.macroIndex];
        lo = slot.rangeMin;
        hi = slot.rangeMax;
        stepped = stepped || slot.stepped;
        matched = true;
    }

    if (! matched)
        return value;

    value = lo > value ? lo : std::min (hi, value);
    return stepped ? std::floor (value + 0.5f) : value;
}

void MacroTableExchange::publish() noexcept
{
    back = middle.exchange (back | freshFlag, std::memory_order_acq_rel) & 3;
}

const MacroMappingTable& MacroTableExchange::acquire() noexcept
{
    if ((middle.load (std::memory_order_relaxed) & freshFlag) != 0)
        front = middle.exchange (front, std::memory_order_acq_rel) & 3;

    return tables[(std::size_t) front];
}

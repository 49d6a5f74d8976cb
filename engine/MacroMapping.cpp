/*
 * Adds the macro contributions to one parameter's live value and hands mapping tables from their
 * writer to the audio thread. modulatedValue scans the slots, and MacroTableView limits that scan
 * to the leading used slots. It also skips it when a parameter's hash bit is clear.
 * MacroTableExchange rotates three table indices through one atomic.
 */
#include "MacroMapping.h"

#include <cmath>

namespace
{
float modulatedValue (const MacroMappingSlot* slots, int count, const std::atomic<float>* live, const float* macroValues) noexcept
{
    auto value = live->load (std::memory_order_relaxed);
    bool matched = false, stepped = false;
    float lo = 0.0f, hi = 0.0f;

    for (int i = 0; i < count; ++i)
    {
        const auto& slot = slots[i];
        if (slot.target != live)
            continue;

        // Example: live 2, slot amounts 1 and -0.5 on macros at 0.5 and 1 gives 2 + 0.5 - 0.5 = 2.
        value += slot.amount * macroValues[slot.macroIndex];
        // Each match overwrites the bounds, so the last matching slot's range is used.
        lo = slot.rangeMin;
        hi = slot.rangeMax;
        stepped = stepped || slot.stepped;
        matched = true;
    }

    if (! matched)
        return value;

    // With range 0..10, 12.3 becomes 10. When stepped, floor(x + 0.5) turns 2.5 into 3 and -2.5
    // into -2.
    value = lo > value ? lo : std::min (hi, value);
    return stepped ? std::floor (value + 0.5f) : value;
}
} // namespace

float macroModulatedValue (const MacroMappingSlot* slots, const std::atomic<float>* live, const float* macroValues) noexcept
{
    return modulatedValue (slots, maxMacroMappings, live, macroValues);
}

MacroTableView MacroTableView::of (const MacroMappingSlot* table) noexcept
{
    MacroTableView view;
    view.slots = table;

    for (int i = 0; i < maxMacroMappings; ++i)
    {
        if (const auto* target = table[i].target)
        {
            // count is one past the last used slot; empty slots before it are still scanned.
            view.count = i + 1;
            view.targetBits |= bitFor (target);
            view.macrosUsed |= 1u << (table[i].macroIndex & 7);
        }
    }
    return view;
}

float MacroTableView::scan (const std::atomic<float>* live, const float* macroValues) const noexcept
{
    return modulatedValue (slots, count, live, macroValues);
}

void MacroTableExchange::publish() noexcept
{
    // The filled table goes to the middle, marked fresh, and the old middle's index (the low two
    // bits) becomes the next back.
    back = middle.exchange (back | freshFlag, std::memory_order_acq_rel) & 3;
}

const MacroMappingTable& MacroTableExchange::acquire() noexcept
{
    // The cheap relaxed check avoids an exchange when nothing is new. Front goes back unmarked, so
    // only the next publish sets the flag again.
    if ((middle.load (std::memory_order_relaxed) & freshFlag) != 0)
        front = middle.exchange (front, std::memory_order_acq_rel) & 3;

    return tables[(std::size_t) front];
}

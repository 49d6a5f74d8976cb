#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

/** One cached macro mapping: which live parameter value it moves, by how much at
    macro value 1 (in the target's units), and how the result is bounded. */
struct MacroMappingSlot
{
    const std::atomic<float>* target = nullptr; // null marks an empty slot
    float amount = 0.0f;
    float rangeMin = 0.0f;
    float rangeMax = 0.0f;
    int macroIndex = 0;
    bool stepped = false; // choice or switch target: the result snaps to a whole number
};

constexpr int maxMacroMappings = 24;
constexpr int numMacros = 4;

using MacroMappingTable = std::array<MacroMappingSlot, maxMacroMappings>;

/** What controls need to show macro modulation. */
class MacroHost
{
public:
    virtual ~MacroHost() = default;
    virtual const MacroMappingSlot* getMacroMappingSlots() const = 0;
    virtual float getMacroValue (int macro) const = 0;
};

/** The effective value of a parameter: its live value plus every mapping that targets
    it, clamped to the range and snapped for stepped targets when anything matched. */
float macroModulatedValue (const MacroMappingSlot* slots, const std::atomic<float>* live, const float* macroValues) noexcept;

/** A mapping table made ready for the many reads of one block: how many leading slots can
    hold a target, and one bit per target (by a hash of its address), so that a parameter no
    mapping targets is answered without a scan. It gives exactly what macroModulatedValue
    gives on the whole table. */
struct MacroTableView
{
    const MacroMappingSlot* slots = nullptr;
    int count = 0;
    uint64_t targetBits = 0;
    unsigned macrosUsed = 0; // bit m: some mapping follows macro m

    bool usesMacro (int m) const noexcept { return ((macrosUsed >> m) & 1u) != 0; }

    /** A view of the maxMacroMappings slots from `table` on (the table must outlive it). */
    static MacroTableView of (const MacroMappingSlot* table) noexcept;

    /** The effective value of a parameter (see macroModulatedValue). */
    float effectiveValue (const std::atomic<float>* live, const float* macroValues) const noexcept
    {
        if ((targetBits & bitFor (live)) == 0)
            return live->load (std::memory_order_relaxed);

        return scan (live, macroValues);
    }

    static uint64_t bitFor (const std::atomic<float>* live) noexcept
    {
        // Fibonacci hashing: the top six bits of the address times 2^64 / phi.
        return uint64_t { 1 } << (((uint64_t) reinterpret_cast<std::uintptr_t> (live) * 0x9e3779b97f4a7c15ull) >> 58);
    }

private:
    float scan (const std::atomic<float>* live, const float* macroValues) const noexcept;
};

/** Hands rebuilt mapping tables from the thread that rebuilds them (the message thread,
    or a host thread loading a state) to one reading thread without locks or waits (a
    triple buffer). One writer at a time; one reader. */
class MacroTableExchange
{
public:
    /** Writer: the table to fill before publish(). */
    MacroMappingTable& backTable() noexcept { return tables[(std::size_t) back]; }

    /** Writer: makes the filled back table the newest one. */
    void publish() noexcept;

    /** Reader: the newest complete table. It stays unchanged until the reader's next call. */
    const MacroMappingTable& acquire() noexcept;

private:
    static constexpr int freshFlag = 4;

    std::array<MacroMappingTable, 3> tables {};
    int back = 0;                    // writer only
    std::atomic<int> middle { 1 };   // index of the spare table, plus freshFlag when it is newer than front
    int front = 2;                   // audio thread only
};

#pragma once

#include <cstdint>

class VelmoAudioProcessor;

// Whether what a module publishes for its display (the Filter's readout, the EQ's dynamic
// gains) follows the module's settings right now: the module is switched on, it ran in the
// latest block, and blocks are still arriving. Otherwise the published values are the last
// ones it ran with, and a panel shows what the settings alone give instead.
//
// Message thread; each panel keeps its own and calls update once per editor tick.
class ModuleActivity
{
public:
    ModuleActivity (const VelmoAudioProcessor& processor, int moduleIndex) noexcept;

    // One editor tick; `switchedOn` is the module's own switch as the tile shows it.
    // Returns isLive().
    bool update (bool switchedOn) noexcept;

    bool isLive() const noexcept { return live; }

    // Ticks without a new block before the audio counts as stopped, for blocks up to about
    // 5,300 samples at 44.1 kHz: short enough that a setting changed while nothing plays
    // shows within a quarter of a second.
    static constexpr int stoppedAfterTicks = 15;

    // Longer blocks come further apart: the wait is twice the latest block's length, so a
    // block may arrive a whole block late (offline renders, hosts' large buffers).
    int ticksToWait() const noexcept;

    static constexpr double tickSeconds = 0.016; // the editor's refresh period
    static constexpr int longestWait = 4096;      // about a minute: no length or rate waits longer

private:
    const VelmoAudioProcessor& processor;
    int moduleIndex;
    uint32_t lastBlockCount;
    int ticksWithoutBlock = longestWait; // a new panel waits for a block of its own
    bool live = false;
};

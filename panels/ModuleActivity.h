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

    // Ticks without a new block before the audio counts as stopped: long enough for the
    // largest blocks hosts send (8192 samples at 44.1 kHz is 11 ticks), short enough that
    // a setting changed while nothing plays shows within a quarter of a second.
    static constexpr int stoppedAfterTicks = 15;

private:
    const VelmoAudioProcessor& processor;
    int moduleIndex;
    uint32_t lastBlockCount;
    int ticksWithoutBlock = stoppedAfterTicks; // a new panel waits for a block of its own
    bool live = false;
};

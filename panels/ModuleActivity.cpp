/*
 * Decides each editor tick whether a module's published display values are current. It reads three
 * things the processor publishes: a block counter, the latest block's size and rate, and a
 * per-module flag saying whether the module ran in that block.
 */
#include "panels/ModuleActivity.h"

#include "engine/VelmoAudioProcessor.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

ModuleActivity::ModuleActivity (const VelmoAudioProcessor& p, int index) noexcept
    : processor (p),
      moduleIndex (juce::jlimit (0, 5, index)),
      lastBlockCount (p.displayBlockCount.load (std::memory_order_relaxed))
{
}

int ModuleActivity::ticksToWait() const noexcept
{
    const auto samples = processor.displayBlockSamples.load (std::memory_order_relaxed);
    const auto rate = processor.displayBlockRate.load (std::memory_order_relaxed);
    // For example, 65536 samples at 44100 Hz last about 1.49 s, or 92.9 ticks. Twice that is
    // 185.8, rounded up to 186, which beats the floor of 15. A rate of zero or less counts as 48
    // kHz.
    const auto blockTicks = (double) samples / (rate > 0.0 ? rate : 48000.0) / tickSeconds;
    return std::max (stoppedAfterTicks, (int) std::ceil (std::min (2.0 * blockTicks, (double) longestWait)));
}

bool ModuleActivity::update (bool switchedOn) noexcept
{
    const auto count = processor.displayBlockCount.load (std::memory_order_relaxed);
    if (count != lastBlockCount)
    {
        lastBlockCount = count;
        ticksWithoutBlock = 0;
    }
    else if (ticksWithoutBlock < longestWait)
    {
        // The cap keeps the counter from growing without bound while no audio arrives.
        ++ticksWithoutBlock;
    }

    live = switchedOn && ticksWithoutBlock < ticksToWait()
           && processor.moduleRanLastBlock[(size_t) moduleIndex].load (std::memory_order_relaxed);
    return live;
}

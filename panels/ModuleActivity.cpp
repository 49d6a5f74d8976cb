#include "panels/ModuleActivity.h"

#include "engine/VelmoAudioProcessor.h"

#include <juce_core/juce_core.h>

ModuleActivity::ModuleActivity (const VelmoAudioProcessor& p, int index) noexcept
    : processor (p),
      moduleIndex (juce::jlimit (0, 5, index)),
      lastBlockCount (p.displayBlockCount.load (std::memory_order_relaxed))
{
}

bool ModuleActivity::update (bool switchedOn) noexcept
{
    const auto count = processor.displayBlockCount.load (std::memory_order_relaxed);
    if (count != lastBlockCount)
    {
        lastBlockCount = count;
        ticksWithoutBlock = 0;
    }
    else if (ticksWithoutBlock < stoppedAfterTicks)
    {
        ++ticksWithoutBlock;
    }

    live = switchedOn && ticksWithoutBlock < stoppedAfterTicks
           && processor.moduleRanLastBlock[(size_t) moduleIndex].load (std::memory_order_relaxed);
    return live;
}

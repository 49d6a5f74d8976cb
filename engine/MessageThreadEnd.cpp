#include "MessageThreadEnd.h"

void MessageThreadEnd::holdMessageThread()
{
    // Without a message manager no timer runs; once the loop has been told to stop it
    // grants no lock, and dispatches nothing more either.
    const auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || mm->currentThreadHasLockedMessageManager() || mm->hasStopMessageBeenSent())
        return;

    held = std::make_unique<juce::MessageManagerLock>();
}

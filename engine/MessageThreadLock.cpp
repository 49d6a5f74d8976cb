#include "MessageThreadLock.h"

namespace
{
bool loopHasStopped (const juce::MessageManager* mm) noexcept
{
    return mm == nullptr || mm->hasStopMessageBeenSent();
}
} // namespace

/** Tells a waiting juce::MessageManagerLock to give up (it listens for this thread's exit
    signal) once the message loop has been told to stop. */
class MessageThreadLock::StopWatch : public juce::Thread
{
public:
    StopWatch() : juce::Thread ("Velmora message loop watch") {}

    void run() override
    {
        while (! threadShouldExit())
        {
            if (loopHasStopped (juce::MessageManager::getInstanceWithoutCreating()))
            {
                signalThreadShouldExit();
                return;
            }
            wait (watchMs);
        }
    }
};

MessageThreadLock::MessageThreadLock()
{
    const auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm != nullptr && mm->currentThreadHasLockedMessageManager())
    {
        locked = true;
        return;
    }

    if (loopHasStopped (mm))
        return;

    // Returns with the lock, or without it once the watch has signalled the stop. A
    // host at its limit of threads may refuse the watch: the lock is then waited for
    // as JUCE's own is, with nothing to end the wait at the stop, rather than the
    // caller going on while a message runs.
    StopWatch watch;
    if (watch.startThread())
        held = std::make_unique<juce::MessageManagerLock> (&watch);
    else
        held = std::make_unique<juce::MessageManagerLock>();
    locked = held->lockWasGained();
    if (! locked)
        held.reset();

    watch.stopThread (-1);
}

MessageThreadLock::~MessageThreadLock() = default;

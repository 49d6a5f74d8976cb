#pragma once

#include <juce_events/juce_events.h>

namespace juce
{
// JUCE's own message-loop step (juce_events); modal loops are off in this build,
// so the tests pump deferred work through it.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

/** Runs queued messages until `done` holds or the time runs out; returns whether it held. */
template <typename Predicate>
bool pumpUntil (Predicate done, int timeoutMs = 2000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        while (juce::dispatchNextMessageOnSystemQueue (true))
        {
        }
        juce::Thread::sleep (2);
    }
    return true;
}

/** Runs queued messages for `ms` milliseconds. */
inline void pumpFor (int ms)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
    pumpUntil ([end] { return juce::Time::getMillisecondCounter() > end; }, ms + 100);
}

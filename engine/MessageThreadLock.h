#pragma once

#include <juce_events/juce_events.h>

#include <memory>

/** Holds the message thread from another thread, as juce::MessageManagerLock does, but
    gives up once the message loop has been told to stop.

    The message manager's lock is granted by a message the loop runs. Once the loop has been
    told to stop, every message posted is refused, and JUCE's own lock then retries for ever;
    a message that got in just before the stop may never run either. This lock waits with a
    watch on the loop and returns, unlocked, as soon as the stop has been sent. Where nothing
    could run on the message thread any more, there is nothing to hold it from. When the
    watch's thread cannot be started (a host at its limit of threads), it waits as JUCE's
    own lock does: it still returns only with the lock, but a stop during the wait is not
    seen.

    For the ends of objects, not for work that needs the lock: taking it starts a thread. */
class MessageThreadLock
{
public:
    MessageThreadLock();
    ~MessageThreadLock();

    /** True when no message runs until this lock goes: this thread is the message thread or
        holds its lock. False without a message manager or once its loop has been told to
        stop. */
    bool isLocked() const noexcept { return locked; }

    /** How often the wait looks for the loop's stop. */
    static constexpr int watchMs = 2;

private:
    class StopWatch;

    std::unique_ptr<juce::MessageManagerLock> held;
    bool locked = false;

    JUCE_DECLARE_NON_COPYABLE (MessageThreadLock)
};

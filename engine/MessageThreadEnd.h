#pragma once

#include "engine/MessageThreadLock.h"

#include <memory>

/** A first base for an object whose message-thread timers must never run on it while it
    is being destroyed.

    A JUCE timer's callback runs on the message thread after the timer thread has let go of
    it, so stopping a timer on another thread does not wait for a callback under way. A host
    that releases the processor on a thread of its own could destroy it in the middle of the
    parameter state's flush or of a latency hand-over. The derived class's destructor calls
    holdMessageThread first: off the message thread that takes the message thread's lock,
    which waits for the message in hand to end and lets no other run until this base, the
    last part of the object to go, lets it go. Once the message loop has been told to stop,
    no new message runs and no lock is granted: the end then goes on without one rather
    than wait for a loop that will not run again. */
class MessageThreadEnd
{
protected:
    MessageThreadEnd() = default;
    ~MessageThreadEnd() = default;

    /** From the derived class's destructor. */
    void holdMessageThread();

private:
    std::unique_ptr<MessageThreadLock> held;
};

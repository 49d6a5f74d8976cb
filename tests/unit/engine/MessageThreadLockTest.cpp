#include "engine/MessageThreadLock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

namespace juce
{
// JUCE's own message-loop step (juce_events); modal loops are off in this build.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
/** What a thread other than the message thread saw of a MessageThreadLock it took. Shared
    with that thread, which outlives a test that gave up on it. */
struct Taken
{
    std::atomic<bool> go { false };
    std::atomic<bool> locked { false };       // the lock's isLocked()
    std::atomic<bool> holding { false };      // the thread held the message manager's lock
    std::atomic<bool> posted { false };       // a message was posted while the lock was there
    std::atomic<bool> ranWhileHeld { false }; // ... and ran before the lock went
    std::atomic<bool> ran { false };
    std::atomic<bool> released { false };
    std::atomic<int> rounds { 0 }; // dispatch rounds the message thread has finished
};

/** Starts a thread that waits for `go`, then takes a MessageThreadLock, posts a message and
    looks whether the message ran before the lock went. */
std::shared_ptr<Taken> startTaker()
{
    auto t = std::make_shared<Taken>();
    std::thread ([t]
    {
        while (! t->go)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        {
            const MessageThreadLock lock;
            t->locked = lock.isLocked();
            const auto* mm = juce::MessageManager::getInstanceWithoutCreating();
            t->holding = mm != nullptr && mm->currentThreadHasLockedMessageManager();

            const int round = t->rounds;
            t->posted = juce::MessageManager::callAsync ([t] { t->ran = true; });

            // Two more rounds of a loop that runs freely have run the message; a held loop
            // finishes none.
            const auto giveUp = juce::Time::getMillisecondCounter() + 500;
            while (t->rounds < round + 2 && juce::Time::getMillisecondCounter() < giveUp)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            t->ranWhileHeld = t->ran.load();
        }
        t->released = true;
    }).detach();
    return t;
}

/** On the message thread: lets the thread take the lock and runs the loop until the lock
    has gone and its message has run, or 10 s have passed (a sanitizer build is several
    times slower). */
void runTheLoopWhileTaken (Taken& t)
{
    t.go = true;
    const auto giveUp = juce::Time::getMillisecondCounter() + 10000;
    while (! (t.released && (t.ran || ! t.posted)) && juce::Time::getMillisecondCounter() < giveUp)
    {
        while (juce::dispatchNextMessageOnSystemQueue (true))
        {
        }
        ++t.rounds;
        juce::Thread::sleep (1);
    }
}

/** In a child process: exits 0 when the lock went and isLocked() said what was held, and
    with what went wrong on stderr otherwise. */
[[noreturn]] void exitWithWhatWasSeen (const Taken& t, bool lockExpected)
{
    const char* wrong = nullptr;
    if (! t.released)
        wrong = "the lock never returned or never went";
    else if (t.locked != lockExpected)
        wrong = lockExpected ? "isLocked() was false" : "isLocked() was true";
    else if (t.locked != t.holding)
        wrong = "isLocked() didn't say whether the message manager's lock was held";
    else if (t.locked && t.ranWhileHeld)
        wrong = "a message ran while the lock was held";
    else if (t.posted && ! t.ran)
        wrong = "the message posted under the lock never ran";

    if (wrong != nullptr)
        std::fprintf (stderr, "%s\n", wrong);
    std::_Exit (wrong == nullptr ? 0 : 1);
}

/** In a process of its own: a host at its limit of threads. The thread that takes the lock
    exists already; every thread started after it fails (its stack cannot be mapped, even
    for root), so the lock's watch cannot start. */
[[noreturn]] void takeWithNoThreadToSpare()
{
    auto t = startTaker();

    pthread_attr_t attributes;
    pthread_attr_init (&attributes);
    pthread_attr_setstacksize (&attributes, (size_t) 1 << 48);
    pthread_setattr_default_np (&attributes);

    struct Idle : juce::Thread
    {
        Idle() : juce::Thread ("idle") {}
        void run() override {}
    } idle;
    if (idle.startThread())
    {
        std::fprintf (stderr, "threads still start: the case is not set up\n");
        std::_Exit (2);
    }

    runTheLoopWhileTaken (*t);
    exitWithWhatWasSeen (*t, true);
}

enum class Stop
{
    beforeTheLock,     // the lock is taken after the loop was told to stop
    whileTheLockWaits, // the message thread is busy, then its loop stops and runs no more
};

/** In a process of its own (a stopped loop never starts again). */
[[noreturn]] void takeAsTheLoopStops (Stop stop)
{
    auto* mm = juce::MessageManager::getInstance();
    if (stop == Stop::beforeTheLock)
        mm->stopDispatchLoop();

    auto t = startTaker();
    t->go = true;
    if (stop == Stop::whileTheLockWaits)
    {
        juce::Thread::sleep (100);
        mm->stopDispatchLoop();
    }

    const auto giveUp = juce::Time::getMillisecondCounter() + 10000;
    while (! t->released && juce::Time::getMillisecondCounter() < giveUp)
        juce::Thread::sleep (1);
    exitWithWhatWasSeen (*t, false);
}
} // namespace

TEST (MessageThreadLock, NoMessageRunsWhileItSaysItIsLocked)
{
    auto t = startTaker();
    runTheLoopWhileTaken (*t);

    ASSERT_TRUE (t->released);
    EXPECT_TRUE (t->locked);
    EXPECT_TRUE (t->holding);
    ASSERT_TRUE (t->posted);
    EXPECT_FALSE (t->ranWhileHeld);
    EXPECT_TRUE (t->ran);
}

TEST (MessageThreadLock, WithNoThreadForItsWatchItStillWaitsForTheLock)
{
    // An instance's end on a host thread must not run beside a message that uses the
    // instance because the host could spare no thread for the lock's watch.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    // A sanitizer's report in the child would go unseen in its exit code.
    EXPECT_EXIT (takeWithNoThreadToSpare(), testing::ExitedWithCode (0),
                 testing::Not (testing::HasSubstr ("Sanitizer")));
}

TEST (MessageThreadLock, HoldsNothingOnceTheLoopHasBeenToldToStop)
{
    // Unlocked means nothing held: the caller goes on without the message thread.
    GTEST_FLAG_SET (death_test_style, "threadsafe");

    struct Case
    {
        const char* name;
        Stop stop;
    };
    const Case cases[] {
        { "stopped before the lock is taken", Stop::beforeTheLock },
        { "stopped while the lock waits", Stop::whileTheLockWaits },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EXIT (takeAsTheLoopStops (c.stop), testing::ExitedWithCode (0),
                     testing::Not (testing::HasSubstr ("Sanitizer")));
    }
}

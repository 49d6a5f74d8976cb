#include "support/ProcessorHarness.h"
#include "support/SignalTools.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace juce
{
// JUCE's own message-loop step (juce_events); modal loops are off in this build.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
enum class LoopAfterStop
{
    keepsDispatching, // the messages already queued still run
    runsNoMore,       // the thread that ran the loop has gone on to something else
};

/** In a process of its own (a stopped loop never starts again): a prepared processor
    with the limiter running is destroyed on another thread after the message loop was
    told to stop; exits 0 when the destruction returned within two seconds. */
[[noreturn]] void destroyAfterTheLoopStops (bool stopFirst, LoopAfterStop after)
{
    auto h = std::make_unique<ProcessorHarness>();
    h->set ("dyn.on", 1.0f);
    h->prepare();
    h->run (signals::constant (0.1f, 512));

    auto* mm = juce::MessageManager::getInstance();
    if (stopFirst)
        mm->stopDispatchLoop();

    std::atomic<bool> done { false };
    std::thread host ([&]
    {
        h.reset();
        done = true;
    });
    host.detach();

    if (! stopFirst)
    {
        // The end is waiting for the message thread, which is busy; then the loop stops
        // without ever running the message it waits for.
        juce::Thread::sleep (100);
        mm->stopDispatchLoop();
    }

    const auto deadline = juce::Time::getMillisecondCounter() + 2000;
    while (! done && juce::Time::getMillisecondCounter() < deadline)
    {
        if (after == LoopAfterStop::keepsDispatching)
            while (juce::dispatchNextMessageOnSystemQueue (true)) {}
        juce::Thread::sleep (1);
    }
    std::_Exit (done ? 0 : 1);
}
} // namespace

TEST (ProcessorEnd, NeverWaitsForAMessageLoopThatWillNotRunAgain)
{
    // A host releasing instances on its own threads as the plug-in's message thread shuts
    // down: the processor's end must not wait for a lock the loop can no longer grant.
    GTEST_FLAG_SET (death_test_style, "threadsafe");

    struct Case
    {
        const char* name;
        bool stopFirst;
        LoopAfterStop after;
    };
    const Case cases[] = {
        { "stopped before the end, queued messages still run", true, LoopAfterStop::keepsDispatching },
        { "stopped before the end, nothing runs", true, LoopAfterStop::runsNoMore },
        { "stopped while the end waits, queued messages still run", false, LoopAfterStop::keepsDispatching },
        { "stopped while the end waits, nothing runs", false, LoopAfterStop::runsNoMore },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A sanitizer's report in the child would go unseen in its exit code.
        EXPECT_EXIT (destroyAfterTheLoopStops (c.stopFirst, c.after), testing::ExitedWithCode (0),
                     testing::Not (testing::HasSubstr ("Sanitizer")));
    }
}

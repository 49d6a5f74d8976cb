#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <mutex>

/** Tells the host a processor's latency, never from the audio thread.

    JUCE keeps the latency a processor reports in a plain int: setLatencySamples writes it
    and notifies the host at once, and the plug-in wrapper reads it back when the host asks.
    A Linux VST3 host asks on a thread of its own, not on the one that wrote the int; that
    read of JUCE's int is outside our control. The audio thread therefore only publishes a
    figure (an atomic the processor owns); a timer on the message thread passes a changed
    figure on, and prepareToPlay passes its figure on at once on whatever thread the host
    calls it, so a host that asks right after activating already hears the new latency.

    Every hand-over runs under one lock, so JUCE's int is never written on two threads at
    once and each hand-over sees what the last one wrote. No hand-over waits for another:
    one that finds the lock taken leaves the figure published for the next poll, so a host
    callback made from inside a hand-over can never deadlock against a prepare elsewhere.

    The processor may be destroyed on any thread while a poll is due or running: detach
    deletes the timer only where none of its callbacks can be running (on the message
    thread, or holding the message thread's lock), and nothing touches the processor after
    it returns. Once the message loop has been told to stop, that lock is never granted, yet
    a poll already under way may still be running: the timer is then left to it, with a
    link that no longer leads to the processor. */
class LatencyHandOver
{
public:
    LatencyHandOver();
    ~LatencyHandOver();

    /** Starts polling `published` for `processor` (both must outlive detach). Without a
        message manager (a bare benchmark) no timer could run, so none starts and only
        handOver passes the figure on. */
    void attach (juce::AudioProcessor& processor, const std::atomic<int>& published);

    /** Ends every hand-over; returns once none is running. Safe to call more than once. */
    void detach();

    /** Any thread but the audio thread: passes the published figure on now. Returns false
        when a hand-over was running elsewhere; the next poll then passes it on. */
    bool handOver();

    /** How often the message thread looks for a figure the audio thread published. */
    static constexpr int pollMs = 25;

private:
    class Poll;

    // What a hand-over needs, shared with the poll so that a poll left running outlives
    // nothing it reads.
    struct Link
    {
        bool handOver();
        void cut();

        // Held by every hand-over; recursive, as a host may prepare again from inside one.
        std::recursive_mutex lock;
        juce::AudioProcessor* processor = nullptr;  // guarded by lock; null once detached
        const std::atomic<int>* published = nullptr; // guarded by lock
    };

    std::shared_ptr<Link> link;
    std::unique_ptr<Poll> poll; // fires on the message thread

    JUCE_DECLARE_NON_COPYABLE (LatencyHandOver)
};

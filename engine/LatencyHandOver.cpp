#include "LatencyHandOver.h"

class LatencyHandOver::Poll : public juce::Timer
{
public:
    explicit Poll (LatencyHandOver& o) : owner (o) {}

    void timerCallback() override { owner.handOver(); }

private:
    LatencyHandOver& owner;
};

LatencyHandOver::LatencyHandOver() = default;

LatencyHandOver::~LatencyHandOver()
{
    detach();
}

void LatencyHandOver::attach (juce::AudioProcessor& p, const std::atomic<int>& figure)
{
    {
        const std::lock_guard<std::recursive_mutex> guard (lock);
        processor = &p;
        published = &figure;
    }

    if (poll == nullptr && juce::MessageManager::getInstanceWithoutCreating() != nullptr)
    {
        poll = std::make_unique<Poll> (*this);
        poll->startTimer (pollMs);
    }
}

void LatencyHandOver::detach()
{
    if (poll != nullptr)
    {
        // A timer's callback runs on the message thread after the timer thread has let go
        // of it, so stopping the timer elsewhere does not wait for a callback under way.
        // It is deleted where none can be running: on the message thread, or while this
        // thread holds the message manager's lock (the message thread is then between
        // messages).
        poll->stopTimer();
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        if (mm == nullptr || mm->currentThreadHasLockedMessageManager())
        {
            poll.reset();
        }
        else
        {
            const juce::MessageManagerLock mmLock;
            if (! mmLock.lockWasGained())
            {
                // The loop has stopped taking messages and grants no lock; at most the
                // message in hand still runs. Wait for its hand-over to end and leave it
                // nothing to do.
                const std::lock_guard<std::recursive_mutex> guard (lock);
                processor = nullptr;
                published = nullptr;
            }
            poll.reset();
        }
    }

    const std::lock_guard<std::recursive_mutex> guard (lock);
    processor = nullptr;
    published = nullptr;
}

bool LatencyHandOver::handOver()
{
    const std::unique_lock<std::recursive_mutex> guard (lock, std::try_to_lock);
    if (! guard.owns_lock())
        return false;

    if (processor != nullptr)
    {
        const auto latency = published->load (std::memory_order_relaxed);
        if (latency != processor->getLatencySamples())
            processor->setLatencySamples (latency);
    }
    return true;
}

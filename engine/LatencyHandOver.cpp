#include "LatencyHandOver.h"

#include "engine/MessageThreadLock.h"

#include <vector>

class LatencyHandOver::Poll : public juce::Timer
{
public:
    explicit Poll (std::shared_ptr<Link> l) : link (std::move (l)) {}

    void timerCallback() override { link->handOver(); }

private:
    const std::shared_ptr<Link> link;
};

namespace
{
// Polls whose loop stopped while one of them may have been under way. A stopped timer
// never fires again, but the callback in hand reads its poll to the end: those few are
// kept here, reachable, for the rest of the process.
void keepForTheLoopsEnd (std::unique_ptr<juce::Timer> poll)
{
    static std::mutex lock;
    static auto* kept = new std::vector<std::unique_ptr<juce::Timer>>();
    const std::lock_guard<std::mutex> guard (lock);
    kept->push_back (std::move (poll));
}
} // namespace

bool LatencyHandOver::Link::handOver()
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

void LatencyHandOver::Link::cut()
{
    // Waits for a hand-over under way to end, and leaves the next nothing to do.
    const std::lock_guard<std::recursive_mutex> guard (lock);
    processor = nullptr;
    published = nullptr;
}

LatencyHandOver::LatencyHandOver() : link (std::make_shared<Link>()) {}

LatencyHandOver::~LatencyHandOver()
{
    detach();
}

void LatencyHandOver::attach (juce::AudioProcessor& p, const std::atomic<int>& figure)
{
    {
        const std::lock_guard<std::recursive_mutex> guard (link->lock);
        link->processor = &p;
        link->published = &figure;
    }

    if (poll == nullptr && juce::MessageManager::getInstanceWithoutCreating() != nullptr)
    {
        poll = std::make_unique<Poll> (link);
        poll->startTimer (pollMs);
    }
}

void LatencyHandOver::detach()
{
    link->cut();

    if (poll == nullptr)
        return;

    // A timer's callback runs on the message thread after the timer thread has let go of
    // it, so stopping the timer elsewhere does not wait for a callback under way. It is
    // deleted where none can be running: on the message thread, or while this thread holds
    // the message thread (which is then between messages).
    poll->stopTimer();
    const MessageThreadLock messageThread;
    if (messageThread.isLocked())
        poll.reset();
    else
        keepForTheLoopsEnd (std::move (poll)); // it keeps the cut link
}

bool LatencyHandOver::handOver()
{
    return link->handOver();
}

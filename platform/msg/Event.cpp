#include "msg/Event.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace msg {
namespace {

// One lock and one wake-up for every event: waits on several events must
// see all of them change atomically, and the program has at most some
// hundred waiting threads, so a shared wake-up costs little.
struct WaitLock {
    std::mutex mutex;
    std::condition_variable changed;
};

WaitLock& Shared()
{
    // Never destroyed: threads may still wait while statics are torn down.
    static WaitLock* lock = new WaitLock;
    return *lock;
}

// Waits on `changed` until `ready` holds or the time-out passes; answers ready().
template <typename Ready>
bool WaitUntil(std::unique_lock<std::mutex>& lock, std::uint32_t timeoutMs, Ready ready)
{
    auto& shared = Shared();
    if (timeoutMs == kInfinite) {
        shared.changed.wait(lock, ready);
        return true;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    return shared.changed.wait_until(lock, deadline, ready);
}

}  // namespace

Event::Event(Mode mode, bool signaled) : mode_(mode), signaled_(signaled) {}

void Event::Set()
{
    auto& shared = Shared();
    {
        std::lock_guard lock(shared.mutex);
        signaled_ = true;
    }
    shared.changed.notify_all();
}

void Event::Reset()
{
    std::lock_guard lock(Shared().mutex);
    signaled_ = false;
}

bool Event::Wait(std::uint32_t timeoutMs)
{
    Event* self = this;
    return WaitForAny(std::span<Event* const>(&self, 1), timeoutMs) == 0;
}

int WaitForAny(std::span<Event* const> events, std::uint32_t timeoutMs)
{
    if (events.empty())
        return kWaitTimeout;
    std::unique_lock lock(Shared().mutex);
    int found = kWaitTimeout;
    auto ready = [&] {
        for (size_t i = 0; i < events.size(); ++i) {
            if (events[i]->signaled_) {
                found = static_cast<int>(i);
                return true;
            }
        }
        return false;
    };
    if (!WaitUntil(lock, timeoutMs, ready))
        return kWaitTimeout;
    Event* event = events[static_cast<size_t>(found)];
    if (event->mode_ == Event::Mode::AutoReset)
        event->signaled_ = false;
    return found;
}

bool WaitForAll(std::span<Event* const> events, std::uint32_t timeoutMs)
{
    std::unique_lock lock(Shared().mutex);
    auto ready = [&] {
        return std::all_of(events.begin(), events.end(), [](const Event* e) { return e->signaled_; });
    };
    if (!WaitUntil(lock, timeoutMs, ready))
        return false;
    for (Event* event : events) {
        if (event->mode_ == Event::Mode::AutoReset)
            event->signaled_ = false;
    }
    return true;
}

}  // namespace msg

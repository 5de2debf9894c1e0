#pragma once
// CEventLock: the export run's log lock, an auto-reset event that is
// signalled while the lock is free. It meets the standard lockable
// requirements, so `std::lock_guard<CEventLock>` holds it for a scope.
// Like the event it stands for it has no owner: any thread may free it. It
// waits on its own condition, not on the one all events share: the lock is
// taken and freed for every item of a run, and freeing it must not wake every
// thread that waits for some event.
#include <condition_variable>
#include <mutex>

namespace msg {

class CEventLock {
public:
    CEventLock() = default;
    // Waits until the lock is free, so no holder is left with a dead lock.
    ~CEventLock();
    CEventLock(const CEventLock&) = delete;
    CEventLock& operator=(const CEventLock&) = delete;

    // Waits for the event without time-out; the wait takes its signal.
    void lock();
    // Signals the event: the lock is free again.
    void unlock();

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    bool free_ = true;  // the event's signal
};

}  // namespace msg

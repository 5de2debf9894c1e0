#pragma once
// CEventLock: the export run's log lock, an auto-reset event that is
// signalled while the lock is free. It meets the standard lockable
// requirements, so `std::lock_guard<CEventLock>` holds it for a scope.
#include "msg/Event.h"

namespace msg {

class CEventLock {
public:
    CEventLock();
    // Waits until the lock is free, so no holder is left with a dead lock.
    ~CEventLock();
    CEventLock(const CEventLock&) = delete;
    CEventLock& operator=(const CEventLock&) = delete;

    // Waits for the event without time-out; the wait takes its signal.
    void lock();
    // Signals the event: the lock is free again.
    void unlock();

private:
    Event event_;
};

}  // namespace msg

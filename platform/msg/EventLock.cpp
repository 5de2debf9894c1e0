#include "msg/EventLock.h"

namespace msg {

CEventLock::~CEventLock()
{
    lock();
}

void CEventLock::lock()
{
    std::unique_lock guard(mutex_);
    // The wait takes the signal, which is the reset.
    freed_.wait(guard, [this] { return free_; });
    free_ = false;
}

void CEventLock::unlock()
{
    // Woken under the mutex: the woken thread may be the destructor, which
    // must not run before this call is done with the lock.
    std::lock_guard guard(mutex_);
    free_ = true;
    freed_.notify_one();
}

}  // namespace msg

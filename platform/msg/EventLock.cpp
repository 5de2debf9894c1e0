#include "msg/EventLock.h"

namespace msg {

CEventLock::CEventLock() : event_(Event::Mode::AutoReset, false)
{
    event_.Set();
}

CEventLock::~CEventLock()
{
    event_.Wait();
}

void CEventLock::lock()
{
    // The auto-reset wait takes the signal, which is the reset.
    event_.Wait();
}

void CEventLock::unlock()
{
    event_.Set();
}

}  // namespace msg

#pragma once
// Events that threads wait on: automatically resetting (a successful wait
// consumes the signal) or manually resetting (signalled until Reset).
#include <cstdint>
#include <span>

namespace msg {

// A time-out that never ends.
constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;
// WaitForAny's answer when no event came within the time-out.
constexpr int kWaitTimeout = -1;

class Event {
public:
    enum class Mode { AutoReset, ManualReset };

    explicit Event(Mode mode, bool signaled = false);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // True when the event was signalled within the time-out (milliseconds);
    // an auto-reset event is reset again by that wait.
    bool Wait(std::uint32_t timeoutMs = kInfinite);

private:
    friend int WaitForAny(std::span<Event* const>, std::uint32_t);
    friend bool WaitForAll(std::span<Event* const>, std::uint32_t);

    const Mode mode_;
    bool signaled_;  // guarded by the process-wide wait lock (Event.cpp)
};

// Waits until one of the events is signalled and answers the index of the
// first signalled one (its auto-reset signal is consumed), or kWaitTimeout.
int WaitForAny(std::span<Event* const> events, std::uint32_t timeoutMs);

// Waits until all events are signalled at the same moment and then takes
// them together (every auto-reset event among them is reset); false on
// time-out, in which case no event was touched.
bool WaitForAll(std::span<Event* const> events, std::uint32_t timeoutMs);

}  // namespace msg

#pragma once
// Polling the stop state that a user-interface thread writes and a worker reads.
#include <atomic>
#include <chrono>
#include <thread>

#include "kit/StopState.h"

// Waits in 200 ms sleeps while paused; true to go on, false when stopped.
inline bool PollStopState(const std::atomic<int>& state) {
  for (;;) {
    const int s = state.load(std::memory_order_relaxed);
    if (s == STOP_STATE_RUN) return true;
    if (s != STOP_STATE_PAUSED) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

#pragma once
// The stop state of a long-running job, shared by the dialog that owns the job
// and every thread that works for it.
#include <atomic>

enum STOP_STATE {
  STOP_STATE_RUN = 0,     // keep going
  STOP_STATE_STOP = 1,    // end at the next check
  STOP_STATE_PAUSED = 2,  // wait: the user is being asked whether to stop
};

namespace kit {

// One word of atomics; the owners write it, the workers poll it. Held by
// shared_ptr so that no thread ever reads through a pointer into a dialog
// that is already gone.
class StopState {
 public:
  STOP_STATE Get() const { return m_value.load(std::memory_order_acquire); }
  void Set(STOP_STATE value) { m_value.store(value, std::memory_order_release); }
  bool IsStopped() const { return Get() == STOP_STATE_STOP; }

 private:
  std::atomic<STOP_STATE> m_value{STOP_STATE_RUN};
};

}  // namespace kit

#pragma once
// Running calls on the UI thread. The windowing layer installs a dispatcher
// when the application starts; without one (tests and tools without a
// display) every call runs on the calling thread.
#include <functional>

namespace kit {

class UiDispatcher {
 public:
  virtual ~UiDispatcher() = default;
  virtual bool IsUiThread() const = 0;
  // Runs the call on the UI thread and waits until it has run. Answers false,
  // without running it, when the UI thread no longer takes calls.
  virtual bool RunAndWait(const std::function<void()>& call) = 0;
  // Queues the call for the UI thread and returns at once.
  virtual bool Post(std::function<void()> call) = 0;
};

// Installs the dispatcher (nullptr removes it: calls run where they are
// made again). Not owned.
void SetUiDispatcher(UiDispatcher* dispatcher);

// The UI thread has ended its loop: from now on a call from another thread
// fails instead of running there (where it might touch windows); the former
// UI thread still runs its own calls.
void CloseUiThread(UiDispatcher* closing);

// True on the UI thread, and everywhere when no dispatcher is installed.
bool IsUiThread();

// Runs the call on the UI thread and waits for it; on the UI thread itself it
// runs at once. An exception of the call is thrown again to the caller.
// Answers false when the call could not run (the UI thread has shut down).
bool RunOnUiThread(const std::function<void()>& call);

// Queues the call for the UI thread; without a dispatcher it runs at once.
bool PostToUiThread(std::function<void()> call);

}  // namespace kit

#include "kit/UiThread.h"

#include <atomic>
#include <exception>

namespace kit {

namespace {
std::atomic<UiDispatcher*> g_dispatcher{nullptr};
}

void SetUiDispatcher(UiDispatcher* dispatcher) { g_dispatcher.store(dispatcher); }

bool IsUiThread() {
  UiDispatcher* d = g_dispatcher.load();
  return d == nullptr || d->IsUiThread();
}

bool RunOnUiThread(const std::function<void()>& call) {
  UiDispatcher* d = g_dispatcher.load();
  if (d == nullptr || d->IsUiThread()) {
    call();
    return true;
  }
  // The call's exception belongs to the caller, not to the UI thread's loop.
  std::exception_ptr error;
  const bool ran = d->RunAndWait([&] {
    try {
      call();
    } catch (...) {
      error = std::current_exception();
    }
  });
  if (error) std::rethrow_exception(error);
  return ran;
}

bool PostToUiThread(std::function<void()> call) {
  UiDispatcher* d = g_dispatcher.load();
  if (d == nullptr) {
    call();
    return true;
  }
  return d->Post(std::move(call));
}

}  // namespace kit

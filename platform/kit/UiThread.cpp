#include "kit/UiThread.h"

#include <atomic>
#include <exception>

namespace kit {

namespace {

std::atomic<UiDispatcher*> g_dispatcher{nullptr};

// Marks the thread that closed its UI loop; a thread id could be reused by a
// later thread, this cannot.
thread_local bool t_formerUiThread = false;

// Stands in for a dispatcher whose loop has ended.
class ClosedDispatcher : public UiDispatcher {
 public:
  bool IsUiThread() const override { return t_formerUiThread; }
  bool RunAndWait(const std::function<void()>&) override { return false; }
  bool Post(std::function<void()>) override { return false; }
};

ClosedDispatcher g_closed;

}  // namespace

void SetUiDispatcher(UiDispatcher* dispatcher) { g_dispatcher.store(dispatcher); }

void CloseUiThread(UiDispatcher* closing) {
  t_formerUiThread = true;
  UiDispatcher* expected = closing;
  g_dispatcher.compare_exchange_strong(expected, &g_closed);
}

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

/*
 * Carries a function to a window's thread as a pointer in a message, and its exception back to the
 * sender.
 */
#include "kit/WindowTarget.h"

#include <exception>

namespace kit {

WindowTarget::WindowTarget(msg::MessageHandler handler) {
  m_handle = msg::CreateTarget(
      [handler = std::move(handler)](msg::UINT message, msg::WPARAM wParam, msg::LPARAM lParam) -> msg::LRESULT {
        if (message == WM_KIT_CALL) {
          (*reinterpret_cast<const std::function<void()>*>(lParam))();
          // Tells RunOnWindow that the call ran; 0 would count as not run.
          return 1;
        }
        return handler ? handler(message, wParam, lParam) : 0;
      });
}

WindowTarget::~WindowTarget() { msg::DestroyTarget(m_handle); }

bool RunOnWindow(msg::HWND window, const std::function<void()>& call) {
  std::exception_ptr error;
  // Lives on this stack frame, so the pointer is good only while Send waits. Catching here keeps
  // the exception out of the window's message loop.
  const std::function<void()> guarded = [&] {
    try {
      call();
    } catch (...) {
      error = std::current_exception();
    }
  };
  msg::LRESULT ran = 0;
  const bool sent = msg::Send(window, WM_KIT_CALL, 0, reinterpret_cast<msg::LPARAM>(&guarded), &ran);
  if (error) std::rethrow_exception(error);
  return sent && ran == 1;
}

}  // namespace kit

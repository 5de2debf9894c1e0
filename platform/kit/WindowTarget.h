#pragma once
// A window's message target: the handle that worker threads post and send to.
// It also answers the kit's call message, so RunOnWindow can run a function
// on the window's thread for as long as the window exists.
#include <functional>

#include "msg/MessageQueue.h"

namespace kit {

// The kit's own messages, above the program's range.
constexpr msg::UINT WM_KIT_CALL = 0x8000 + 0x0F00;        // lParam: const std::function<void()>*
constexpr msg::UINT WM_KIT_POSTED_CALL = 0x8000 + 0x0F01;
constexpr msg::UINT WM_KIT_END_MODAL = 0x8000 + 0x0F02;    // wParam: the result

class WindowTarget {
 public:
  // Creates the target on the calling thread; the handler gets every message
  // but the kit's call message.
  explicit WindowTarget(msg::MessageHandler handler);
  // Destroys the target: later posts and sends to it fail.
  ~WindowTarget();
  WindowTarget(const WindowTarget&) = delete;
  WindowTarget& operator=(const WindowTarget&) = delete;

  msg::HWND Handle() const { return m_handle; }

 private:
  msg::HWND m_handle = 0;
};

// Runs the call on the thread of the window's target and waits for it. False,
// without running it, when the window is gone (or goes before its turn).
// An exception of the call is thrown again to the caller.
bool RunOnWindow(msg::HWND window, const std::function<void()>& call);

}  // namespace kit

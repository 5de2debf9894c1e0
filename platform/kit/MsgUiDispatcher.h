#pragma once
// The UI dispatcher over the message layer: calls for the UI thread travel as
// messages to a target of that thread, so a thread that waits for the UI
// thread still answers the sends made to it meanwhile.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "kit/UiThread.h"
#include "kit/WindowTarget.h"

namespace kit {

class MsgUiDispatcher : public UiDispatcher {
 public:
  // Construct on the UI thread; installs itself.
  MsgUiDispatcher();
  // Closes the UI thread (CloseUiThread); calls still queued are dropped,
  // waiting callers fail.
  ~MsgUiDispatcher() override;

  bool IsUiThread() const override;
  bool RunAndWait(const std::function<void()>& call) override;
  bool Post(std::function<void()> call) override;

 private:
  msg::LRESULT OnMessage(msg::UINT message);

  std::thread::id m_uiThread;
  msg::HWND m_handle = 0;
  std::mutex m_lock;
  std::deque<std::function<void()>> m_posted;
  std::unique_ptr<WindowTarget> m_target;
};

}  // namespace kit

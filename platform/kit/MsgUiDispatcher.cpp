#include "kit/MsgUiDispatcher.h"

namespace kit {

MsgUiDispatcher::MsgUiDispatcher() : m_uiThread(std::this_thread::get_id()) {
  m_target = std::make_unique<WindowTarget>(
      [this](msg::UINT message, msg::WPARAM, msg::LPARAM) { return OnMessage(message); });
  m_handle = m_target->Handle();
  SetUiDispatcher(this);
}

MsgUiDispatcher::~MsgUiDispatcher() {
  CloseUiThread(this);
  m_target.reset();
  std::lock_guard<std::mutex> hold(m_lock);
  m_posted.clear();
}

bool MsgUiDispatcher::IsUiThread() const { return std::this_thread::get_id() == m_uiThread; }

bool MsgUiDispatcher::RunAndWait(const std::function<void()>& call) {
  return RunOnWindow(m_handle, call);
}

bool MsgUiDispatcher::Post(std::function<void()> call) {
  std::lock_guard<std::mutex> hold(m_lock);
  // The call waits here, not in the message, so nothing leaks when the target
  // goes with the message still queued.
  m_posted.push_back(std::move(call));
  if (!msg::Post(m_handle, WM_KIT_POSTED_CALL)) {
    m_posted.pop_back();
    return false;
  }
  return true;
}

msg::LRESULT MsgUiDispatcher::OnMessage(msg::UINT message) {
  if (message != WM_KIT_POSTED_CALL) return 0;
  std::function<void()> call;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_posted.empty()) return 0;
    call = std::move(m_posted.front());
    m_posted.pop_front();
  }
  try {
    call();
  } catch (...) {
    // A posted call has nobody to report to; the loop goes on.
  }
  return 0;
}

}  // namespace kit

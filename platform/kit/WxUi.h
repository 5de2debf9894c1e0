#pragma once
// Binds the kit to the running wx application: calls for the UI thread and
// the UI thread's message queue are served by wx's event loop (so also inside
// every modal dialog and message box), and message boxes and pickers are wx
// windows. Create one on the UI thread once wx is initialised; destroy it
// before the application object goes.
#include <memory>

namespace kit {

class MsgUiDispatcher;
class WxBackend;

class WxUi {
 public:
  WxUi();
  ~WxUi();
  WxUi(const WxUi&) = delete;
  WxUi& operator=(const WxUi&) = delete;

 private:
  std::unique_ptr<MsgUiDispatcher> m_dispatcher;
  std::unique_ptr<WxBackend> m_backend;
};

}  // namespace kit

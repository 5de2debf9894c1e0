#include "WxTestApp.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/timer.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "kit/WxUi.h"

namespace kit::testing {

namespace {

class TestApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

class WxEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    wxApp::SetInstance(new TestApp);
    static int argc = 1;
    static char name[] = "kit_wx_tests";
    static char* argv[] = {name, nullptr};
    // Without wx every window test would be skipped silently: fail loudly.
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
      std::fprintf(stderr, "wx could not start: is there a display? (DISPLAY=%s)\n",
                   std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "");
      std::exit(1);
    }
    m_ui = std::make_unique<WxUi>();
  }

  void TearDown() override {
    m_ui.reset();
    if (wxTheApp != nullptr) {
      wxTheApp->OnExit();
      wxEntryCleanup();
    }
  }

 private:
  std::unique_ptr<WxUi> m_ui;
};

[[maybe_unused]] const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

}  // namespace

bool RunLoopUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  if (condition()) return true;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  wxGUIEventLoop loop;
  wxTimer timer;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (condition() || std::chrono::steady_clock::now() >= deadline) loop.Exit();
  });
  timer.Start(5);
  loop.Run();
  timer.Stop();
  return condition();
}

void Settle() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  RunLoopUntil([&] { return std::chrono::steady_clock::now() >= until; }, std::chrono::seconds(1));
}

}  // namespace kit::testing

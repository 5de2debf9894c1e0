#include "WxTestApp.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/timer.h>

#include <ftw.h>
#include <stdio.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "kit/WxUi.h"

namespace kit::testing {

namespace {

// Window-test programs run side by side, and the program keeps its scratch
// store and preview pages in the user's temporary folder, which each process
// would otherwise share (and empty) with the others: every test process gets
// a temporary folder of its own, set before anything reads $TMPDIR, and
// removed with everything in it when the process ends.
class PrivateTempFolder {
 public:
  PrivateTempFolder() {
    const char* parent = std::getenv("TMPDIR");
    std::string pattern = std::string(parent != nullptr && parent[0] == '/' ? parent : "/tmp") + "/pelmark-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror(("no temporary folder of its own for the test process: " + pattern).c_str());
      std::exit(1);
    }
    m_path = pattern;
    ::setenv("TMPDIR", m_path.c_str(), 1);
  }
  ~PrivateTempFolder() {
    // Links are removed, never followed.
    ::nftw(
        m_path.c_str(), [](const char* path, const struct stat*, int, struct FTW*) {
          ::remove(path);
          return 0;
        }, 16,
        FTW_DEPTH | FTW_PHYS);
  }
  PrivateTempFolder(const PrivateTempFolder&) = delete;
  PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;

 private:
  std::string m_path;
};

const PrivateTempFolder g_privateTemp;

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
    // A modal dialog may run its own loop inside this one (a click that
    // opens it): this loop then ends when that one has.
    if (condition() || std::chrono::steady_clock::now() >= deadline) {
      timer.Stop();
      loop.ScheduleExit();
    }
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

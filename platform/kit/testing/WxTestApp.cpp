#include "WxTestApp.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/timer.h>

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Test processes that share a display share its pointer and its stacking: a
// window that another process shows can come up under the pointer between a
// test's look at the spot and its click, and take the click. Each test
// process draws on a display server of its own, started here before the
// toolkit opens a display, and ended with the process. Without the server
// program the display in $DISPLAY is used.
class PrivateDisplay {
 public:
  PrivateDisplay() {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    m_server = ::fork();
    if (m_server == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::fcntl(ready[1], F_SETFD, 0);  // the server writes its display number here
      // Its chatter about keyboard maps and fonts is not the test's output.
      const int quiet = ::open("/dev/null", O_WRONLY);
      if (quiet >= 0) {
        ::dup2(quiet, 1);
        ::dup2(quiet, 2);
      }
      const std::string fd = std::to_string(ready[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(ready[1]);
    std::string number;
    pollfd wait{ready[0], POLLIN, 0};
    char c = 0;
    while (m_server > 0 && ::poll(&wait, 1, 20000) == 1 && ::read(ready[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(ready[0]);
    if (m_server > 0 && !number.empty() && c == '\n') {
      ::setenv("DISPLAY", (":" + number).c_str(), 1);
    } else {
      std::fprintf(stderr, "no display server of its own (Xvfb); the tests use DISPLAY=%s\n",
                   std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "");
      Stop();
    }
  }
  ~PrivateDisplay() { Stop(); }
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;

 private:
  void Stop() {
    if (m_server <= 0) return;
    ::kill(m_server, SIGTERM);
    ::waitpid(m_server, nullptr, 0);
    m_server = -1;
  }

  pid_t m_server = -1;
};

const PrivateDisplay g_privateDisplay;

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

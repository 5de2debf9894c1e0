/*
 * Tests the kit's boxes, pickers, file filters and UI-thread calls without opening a window. A
 * UiScript takes the place of the user: it hands out prepared answers in order and records the
 * requests for the checks afterwards. Where a test needs a second thread as the UI thread,
 * UiThreadWithoutWindows runs a message loop on one; the other tests have no dispatcher, and their
 * calls run on the test's own thread.
 */
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "kit/MessageBox.h"
#include "kit/MsgUiDispatcher.h"
#include "kit/Pickers.h"
#include "kit/UiBackend.h"
#include "kit/UiScript.h"
#include "kit/UiThread.h"
#include "kit/WindowTarget.h"
#include "win/Text.h"

namespace {

// The three answers are used up in order, one per box, so the fourth box finds none. It is still
// recorded, which makes four requests with one unanswered and no answer left over.
TEST(MessageBoxes, CaptionsButtonsAndAnswers) {
  kit::UiScript script;
  script.AnswerButton(kit::IDOK);
  script.AnswerButton(kit::IDYES);
  script.AnswerButton(kit::IDCANCEL);  // Escape on a question
  kit::ShowMessage(L"EML folder already exists.");
  EXPECT_TRUE(kit::AskYesNo(L"Would you like to stop the process?"));
  EXPECT_FALSE(kit::AskYesNo(L"Are you sure you want to remove selected files?"));
  EXPECT_FALSE(kit::AskYesNo(L"Unanswered question"));  // no answer left: No

  auto asked = script.Requests();
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[0].box.caption, L"Tovana Mailvane");
  EXPECT_EQ(asked[0].box.text, L"EML folder already exists.");
  EXPECT_EQ(asked[0].box.buttons, kit::MessageBoxButtons::Ok);
  EXPECT_EQ(asked[1].box.caption, L"Confirmation");
  EXPECT_EQ(asked[1].box.buttons, kit::MessageBoxButtons::YesNo);
  EXPECT_EQ(script.UnansweredCount(), 1);
  EXPECT_EQ(script.PendingAnswers(), 0u);
}

// A picker writes the path only when it returns true, so the cancelled call must leave the
// caller's text as it was.
TEST(MessageBoxes, PickersReturnPathOrCancel) {
  kit::UiScript script;
  script.AnswerPath(L"/tmp/map.csv");
  script.AnswerCancel();
  script.AnswerPath(L"/data/eml");

  kit::FilePickerRequest save;
  save.mode = kit::FilePickerMode::Save;
  save.filter = L"CSV File(*.csv)|*.csv";
  save.overwritePrompt = true;
  std::wstring path = L"unchanged";
  EXPECT_TRUE(kit::PickFile(save, path));
  EXPECT_EQ(path, L"/tmp/map.csv");

  // Set again because the first pick has overwritten it; otherwise the check after the cancel
  // would compare with the wrong text.
  path = L"unchanged";
  EXPECT_FALSE(kit::PickFile(kit::FilePickerRequest{}, path));
  EXPECT_EQ(path, L"unchanged");

  kit::FolderPickerRequest folder;
  folder.title = L"Select The Target Folder";
  EXPECT_TRUE(kit::PickFolder(folder, path));
  EXPECT_EQ(path, L"/data/eml");

  auto asked = script.Requests();
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].kind, kit::UiRequest::FilePicker);
  EXPECT_EQ(asked[0].file.mode, kit::FilePickerMode::Save);
  EXPECT_TRUE(asked[0].file.overwritePrompt);
  // The cancelled file picker is recorded too, at index 1, so the folder request is at index 2.
  EXPECT_EQ(asked[2].kind, kit::UiRequest::FolderPicker);
  EXPECT_EQ(asked[2].folder.title, L"Select The Target Folder");
}

TEST(MessageBoxes, FileFiltersSplitIntoPairs) {
  using Pairs = std::vector<std::pair<std::wstring, std::wstring>>;
  EXPECT_EQ(kit::ParseFileFilter(L"CSV File(*.csv)|*.csv"), (Pairs{{L"CSV File(*.csv)", L"*.csv"}}));
  // A filter without a bar serves as both description and pattern.
  EXPECT_EQ(kit::ParseFileFilter(L"*.CSV"), (Pairs{{L"*.CSV", L"*.CSV"}}));
  // The closing bars end the list and add no empty pair.
  EXPECT_EQ(kit::ParseFileFilter(L"HTML File(*.html)|*.html|All|*.*||"),
            (Pairs{{L"HTML File(*.html)", L"*.html"}, {L"All", L"*.*"}}));
  EXPECT_TRUE(kit::ParseFileFilter(L"").empty());
}

// The program's own CSV export writes "folders.csv"; the mapping's "*.CSV" filter
// must still show it, as must every filter whatever the case of the name.
TEST(MessageBoxes, FilePatternsMatchWhateverTheLetterCase) {
  // In the last row "*.*" does not match "README" because fnmatch wants a real dot in the name.
  const struct {
    const wchar_t* pattern;
    const char* name;
    bool shown;
  } cases[] = {
      {L"*.CSV", "folders.csv", true},   {L"*.CSV", "FOLDERS.CSV", true},
      {L"*.csv", "List.CsV", true},      {L"*.CSV", "folders.csvx", false},
      {L"*.CSV", "folders.txt", false},  {L"*.[ch]", "a.H", false},  // a class is kept as given
      {L"*.[ch]", "a.h", true},          {L"*.*", "README", false},
  };
  for (const auto& c : cases) {
    // fnmatch works on narrow strings, hence the UTF-8 copy of the pattern; it returns 0 for a
    // match.
    const std::string pattern = win::ToUtf8(kit::AnyCasePattern(c.pattern));
    EXPECT_EQ(fnmatch(pattern.c_str(), c.name, 0) == 0, c.shown)
        << pattern << " " << c.name;
  }
  EXPECT_EQ(kit::AnyCasePattern(L"*.CSV"), L"*.[cC][sS][vV]");
}

// A UI thread without windows: the message layer's modal loop serves it.
class UiThreadWithoutWindows {
 public:
  // Returns only once the new thread has built its dispatcher and its loop window, so a test can
  // make UI calls at once. The wait also keeps the local promise, which the thread uses by
  // reference, in place until the handle has arrived.
  UiThreadWithoutWindows() {
    std::promise<msg::HWND> ready;
    auto started = ready.get_future();
    m_thread = std::thread([this, &ready] {
      kit::MsgUiDispatcher dispatcher;
      kit::WindowTarget loop(nullptr);
      ready.set_value(loop.Handle());
      // Blocks here until Stop ends the loop; the window and then the dispatcher are destroyed on
      // this same thread.
      msg::RunModal(loop.Handle());
    });
    m_loop = started.get();
  }
  ~UiThreadWithoutWindows() { Forget(); }
  // Can be called twice, as when a test stops the thread and the destructor follows: after the
  // join the thread is no longer joinable, and the second call does nothing. UI calls made after
  // Stop alone are refused, not run elsewhere.
  void Stop() {
    if (m_thread.joinable()) {
      msg::EndModal(m_loop, 0);
      m_thread.join();
    }
  }
  // Back to no UI thread at all: calls run where they are made.
  void Forget() {
    // The thread is joined first, so its dispatcher has already gone when the registration is
    // cleared for the next test.
    Stop();
    kit::SetUiDispatcher(nullptr);
  }

 private:
  std::thread m_thread;
  msg::HWND m_loop = 0;
};

// A worker's calls cross to the UI thread and block until they are done, which is why it can read
// ranOnUi right after the call. An exception thrown inside the call comes out on the worker.
TEST(UiThread, CallsRunOnTheUiThreadAndCarryExceptionsBack) {
  UiThreadWithoutWindows ui;
  kit::UiScript script;
  script.AnswerButton(kit::IDYES);
  std::thread worker([&] {
    EXPECT_FALSE(kit::IsUiThread());
    EXPECT_TRUE(kit::AskYesNo(L"From a worker"));
    bool ranOnUi = false;
    EXPECT_TRUE(kit::RunOnUiThread([&] { ranOnUi = kit::IsUiThread(); }));
    EXPECT_TRUE(ranOnUi);
    EXPECT_THROW(kit::RunOnUiThread([] { throw std::runtime_error("inside"); }), std::runtime_error);
  });
  worker.join();
  ASSERT_EQ(script.Requests().size(), 1u);
  EXPECT_TRUE(script.Requests()[0].onUiThread);

  // Once the UI thread has gone, nothing runs in its place on another thread.
  ui.Stop();
  // The starting values are the opposite of what a wrong result would leave unnoticed: asked
  // starts true, so only a refused question can turn it false.
  bool ran = false;
  bool asked = true;
  std::thread late([&] {
    EXPECT_FALSE(kit::RunOnUiThread([&] { ran = true; }));
    asked = kit::AskYesNo(L"After the end");
  });
  late.join();
  EXPECT_FALSE(ran);
  EXPECT_FALSE(asked);
  EXPECT_EQ(script.Requests().size(), 1u);
}

// Both threads depend on each other here: the worker waits for its call, and the call waits for
// the worker's window to answer. It finishes only because the waiting worker still handles
// messages sent to it. The handler returns the raised counter, so the sender receives 1.
TEST(UiThread, WaitingWorkerAnswersSendsFromTheUiThread) {
  UiThreadWithoutWindows ui;
  int answered = 0;
  std::thread worker([&] {
    kit::WindowTarget own([&](msg::UINT, msg::WPARAM, msg::LPARAM) { return ++answered; });
    // The UI thread sends back to the worker while the worker waits for it.
    msg::LRESULT got = 0;
    EXPECT_TRUE(kit::RunOnUiThread([&] { msg::Send(own.Handle(), msg::WM_USER + 1, 0, 0, &got); }));
    EXPECT_EQ(got, 1);
  });
  worker.join();
  EXPECT_EQ(answered, 1);
}

// The handle is kept after its window is destroyed. A call on it then has to report false without
// running the function, so the counter stays at 1.
TEST(UiThread, RunOnWindowFailsOnceTheWindowIsGone) {
  auto window = std::make_unique<kit::WindowTarget>(nullptr);
  const msg::HWND handle = window->Handle();
  int runs = 0;
  EXPECT_TRUE(kit::RunOnWindow(handle, [&] { ++runs; }));
  window.reset();
  EXPECT_FALSE(kit::RunOnWindow(handle, [&] { ++runs; }));
  EXPECT_EQ(runs, 1);
}

TEST(UiThread, WaitersRunOnceTheLastBoxHasClosed) {
  kit::UiScript script;
  std::vector<std::string> order;
  // The script calls this while the box counts as open, so a waiter registered here has to be held
  // back: "box" is noted before "deferred", although the waiter was handed over first.
  script.AnswerWith([&](const kit::UiRequest&) {
    EXPECT_EQ(kit::OpenBoxCount(), 1);
    kit::CallWhenNoBoxOpen([&] { order.push_back("deferred"); });
    order.push_back("box");
    return kit::UiAnswer{};
  });
  kit::ShowMessage(L"nested");
  order.push_back("after");
  // Without a dispatcher the waiter runs as the box closes.
  EXPECT_EQ(order, (std::vector<std::string>{"box", "deferred", "after"}));
  EXPECT_EQ(kit::OpenBoxCount(), 0);
}

}  // namespace

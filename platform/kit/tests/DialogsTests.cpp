#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "kit/MessageBox.h"
#include "kit/Pickers.h"
#include "kit/UiBackend.h"
#include "kit/UiScript.h"
#include "kit/UiThread.h"

namespace {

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
  EXPECT_EQ(asked[2].kind, kit::UiRequest::FolderPicker);
  EXPECT_EQ(asked[2].folder.title, L"Select The Target Folder");
}

// A stand-in UI thread: runs queued calls in order until shut down.
class ThreadDispatcher : public kit::UiDispatcher {
 public:
  ThreadDispatcher() : m_thread([this] { Loop(); }) { kit::SetUiDispatcher(this); }
  ~ThreadDispatcher() override {
    kit::SetUiDispatcher(nullptr);
    Shutdown();
    m_thread.join();
  }
  void Shutdown() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_closed = true;
    m_wake.notify_all();
  }
  bool IsUiThread() const override { return std::this_thread::get_id() == m_thread.get_id(); }
  bool Post(std::function<void()> call) override {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_closed) return false;
    m_calls.push_back(std::move(call));
    m_wake.notify_all();
    return true;
  }
  bool RunAndWait(const std::function<void()>& call) override {
    std::mutex doneLock;
    std::condition_variable doneWake;
    bool done = false;
    if (!Post([&] {
          call();
          std::lock_guard<std::mutex> hold(doneLock);
          done = true;
          doneWake.notify_all();
        })) {
      return false;
    }
    std::unique_lock<std::mutex> wait(doneLock);
    doneWake.wait(wait, [&] { return done; });
    return true;
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> hold(m_lock);
    for (;;) {
      m_wake.wait(hold, [&] { return m_closed || !m_calls.empty(); });
      if (m_calls.empty()) return;
      auto call = std::move(m_calls.front());
      m_calls.pop_front();
      hold.unlock();
      call();
      hold.lock();
    }
  }

  std::mutex m_lock;
  std::condition_variable m_wake;
  std::deque<std::function<void()>> m_calls;
  bool m_closed = false;
  std::thread m_thread;
};

TEST(UiThread, CallsRunOnTheUiThreadAndCarryExceptionsBack) {
  ThreadDispatcher ui;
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

  ui.Shutdown();
  bool ran = false;
  EXPECT_FALSE(kit::RunOnUiThread([&] { ran = true; }));
  EXPECT_FALSE(ran);
}

TEST(UiThread, WaitersRunOnceTheLastBoxHasClosed) {
  kit::UiScript script;
  std::vector<std::string> order;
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

/*
 * Drives worker dialogs, message boxes and cross-thread calls through real modal loops, with no
 * person at the screen. ShowModal blocks, so each test queues its actions with CallAfter to run
 * inside the loop, while a UiScript answers the questions and records them. Workers reach the UI
 * thread through RunOnUiThread or a message sent to a window target. Threads started by a test are
 * joined before their results are read.
 */
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>

#include <atomic>
#include <thread>

#include "WxTestApp.h"
#include "kit/MessageBox.h"
#include "kit/UiScript.h"
#include "kit/UiThread.h"
#include "kit/WindowTarget.h"
#include "kit/WorkerDialog.h"
#include "msg/Event.h"

namespace {

using kit::testing::RunLoopUntil;

void PressEscape(wxDialog* dialog) {
  // Sent to the dialog directly, so the test needs neither keyboard focus nor a display server's
  // key events.
  wxKeyEvent key(wxEVT_CHAR_HOOK);
  key.m_keyCode = WXK_ESCAPE;
  key.SetEventObject(dialog);
  dialog->ProcessWindowEvent(key);
}

void PressCancel(wxDialog* dialog) {
  wxCommandEvent click(wxEVT_BUTTON, wxID_CANCEL);
  click.SetEventObject(dialog);
  dialog->ProcessWindowEvent(click);
}

// A worker dialog whose worker waits for the test's word and whose end of
// work ends the dialog.
class GatedWorkerDialog : public kit::WorkerDialog {
 public:
  // Passing false gives the same dialog with no work running.
  explicit GatedWorkerDialog(bool startWorker = true) : kit::WorkerDialog(nullptr, wxID_ANY, "Item Progress") {
    new wxButton(this, wxID_CANCEL, "Cancel");
    Bind(wxEVT_INIT_DIALOG, [this, startWorker](wxInitDialogEvent& event) {
      // The wait has a limit, so a test that never sets the event fails instead of hanging.
      if (startWorker) StartWorker([this] { release.Wait(5000); });
      // Without Skip the dialog's own init handling would not run.
      event.Skip();
    });
  }
  // The count tells a test that the end of work has been handled, even if the dialog is still
  // modal.
  void OnWorkFinished() override {
    ++finished;
    EndModal(wxID_OK);
  }
  bool Running() const { return IsWorkerRunning(); }

  msg::Event release{msg::Event::Mode::ManualReset};
  int finished = 0;
};

// The work ends while the stop question is open. The dialog must outlive the box, then close with
// the worker's result and disregard the late answer.
TEST(WorkerDialogWindow, WorkerEndingUnderTheStopQuestionEndsTheDialogAfterIt) {
  kit::UiScript script;
  GatedWorkerDialog dialog;
  bool stillOpenAfterFinish = false;
  STOP_STATE stateWhileAsked = STOP_STATE_RUN;
  // This runs in place of the box, so it can look at the dialog at the moment the question is
  // asked.
  script.AnswerWith([&](const kit::UiRequest&) {
    stateWhileAsked = dialog.GetStopState()->Get();
    dialog.release.Set();
    // The box stays open until the dialog has handled the end of the work.
    EXPECT_TRUE(RunLoopUntil([&] { return dialog.finished == 1; }));
    kit::testing::Settle();
    stillOpenAfterFinish = dialog.IsModal();
    kit::UiAnswer yes;
    yes.button = kit::IDYES;
    return yes;
  });
  wxTheApp->CallAfter([&] { PressCancel(&dialog); });

  EXPECT_EQ(dialog.ShowModal(), wxID_OK);
  // Asking pauses the work; the state is not yet a stop.
  EXPECT_EQ(stateWhileAsked, STOP_STATE_PAUSED);
  EXPECT_TRUE(stillOpenAfterFinish);  // the end waited for the box
  EXPECT_EQ(dialog.GetStopState()->Get(), STOP_STATE_PAUSED);  // the Yes was ignored
  ASSERT_EQ(script.Requests().size(), 1u);
  EXPECT_EQ(script.Requests()[0].box.text, L"Would you like to stop the process?");
  EXPECT_EQ(script.Requests()[0].box.caption, L"Confirmation");
}

// Answers are used in order: the close box gets No and the state returns to run, then Cancel gets
// Yes and the state becomes stop.
TEST(WorkerDialogWindow, StopQuestionAnswersSetTheStopState) {
  kit::UiScript script;
  script.AnswerButton(kit::IDNO);
  script.AnswerButton(kit::IDYES);
  GatedWorkerDialog dialog;
  std::vector<STOP_STATE> states;
  wxTheApp->CallAfter([&] {
    dialog.Close();                 // the close box: No goes on
    states.push_back(dialog.GetStopState()->Get());
    EXPECT_TRUE(dialog.IsModal());  // never closes while the worker runs
    // EndModal is held back too while the worker runs, and it asks nothing: only two requests are
    // counted at the end.
    dialog.EndModal(wxID_CANCEL);
    EXPECT_TRUE(dialog.IsModal());
    PressCancel(&dialog);           // Yes: stop
    states.push_back(dialog.GetStopState()->Get());
    // Stopping is only a request; the dialog ends once the worker has returned.
    dialog.release.Set();
  });
  EXPECT_EQ(dialog.ShowModal(), wxID_OK);
  EXPECT_EQ(states, (std::vector<STOP_STATE>{STOP_STATE_RUN, STOP_STATE_STOP}));
  EXPECT_EQ(script.Requests().size(), 2u);
}

// With nothing to stop, Cancel closes at once and no question is asked.
TEST(WorkerDialogWindow, CancelWithoutWorkerEndsTheDialog) {
  kit::UiScript script;
  GatedWorkerDialog dialog(false);
  wxTheApp->CallAfter([&] { PressCancel(&dialog); });
  EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
  EXPECT_TRUE(script.Requests().empty());
}

// One scripted answer serves both dialogs, and the single request at the end shows that the one
// without a worker did not ask.
TEST(WorkerDialogWindow, EscapeIsCancelEvenWithoutACancelButton) {
  kit::UiScript script;
  script.AnswerButton(kit::IDNO);
  kit::WorkerDialog plain(nullptr, wxID_ANY, "EML Folders Property");
  new wxButton(&plain, wxID_OK, "OK");
  wxTheApp->CallAfter([&] { PressEscape(&plain); });
  EXPECT_EQ(plain.ShowModal(), wxID_CANCEL);

  GatedWorkerDialog running;  // with a worker, Escape asks first
  wxTheApp->CallAfter([&] {
    PressEscape(&running);
    EXPECT_TRUE(running.IsModal());
    // The No kept the dialog open, so the worker's own end closes it with OK.
    running.release.Set();
  });
  EXPECT_EQ(running.ShowModal(), wxID_OK);
  ASSERT_EQ(script.Requests().size(), 1u);
  EXPECT_EQ(script.Requests()[0].box.text, L"Would you like to stop the process?");
}

// A question asked on a worker thread must be shown on the UI thread even while that thread is
// inside a modal loop.
TEST(UiThreadWindow, WorkerMessageBoxIsAnsweredInsideAModalDialog) {
  kit::UiScript script;
  script.AnswerButton(kit::IDYES);
  wxDialog dialog(nullptr, wxID_ANY, "Modal");
  std::atomic<bool> answer{false};
  std::thread worker;
  wxTheApp->CallAfter([&] {
    worker = std::thread([&] {
      answer = kit::AskYesNo(L"Are you sure?");
      // The dialog belongs to the UI thread, so the worker hands the closing over instead of
      // calling EndModal itself.
      kit::RunOnUiThread([&] { dialog.EndModal(wxID_OK); });
    });
  });
  EXPECT_EQ(dialog.ShowModal(), wxID_OK);
  worker.join();
  EXPECT_TRUE(answer);
  ASSERT_EQ(script.Requests().size(), 1u);
  EXPECT_TRUE(script.Requests()[0].onUiThread);
}

// A send must be served by whichever loop is innermost. The target counts only messages that
// arrive while the inner dialog is modal.
TEST(UiThreadWindow, SendFromWorkerIsAnsweredInANestedModalLoop) {
  std::atomic<int> answeredWhileNested{0};
  wxDialog outer(nullptr, wxID_ANY, "Outer");
  wxDialog inner(&outer, wxID_ANY, "Inner");
  kit::WindowTarget target([&](msg::UINT message, msg::WPARAM, msg::LPARAM) -> msg::LRESULT {
    if (message == msg::WM_USER + 5 && inner.IsModal()) ++answeredWhileNested;
    return 42;
  });
  std::thread worker;
  msg::LRESULT result = 0;
  bool sent = false;
  wxTheApp->CallAfter([&] {
    // Queued from the outer loop but run by the inner one, since ShowModal below blocks first.
    // Starting the worker directly here could get the message answered before the inner dialog is
    // modal.
    wxTheApp->CallAfter([&] {
      worker = std::thread([&] {
        sent = msg::Send(target.Handle(), msg::WM_USER + 5, 0, 0, &result);
        kit::RunOnUiThread([&] { inner.EndModal(wxID_OK); });
      });
    });
    inner.ShowModal();
    outer.EndModal(wxID_OK);  // only once the inner loop has returned
  });
  EXPECT_EQ(outer.ShowModal(), wxID_OK);
  worker.join();
  EXPECT_TRUE(sent);
  EXPECT_EQ(result, 42);
  EXPECT_EQ(answeredWhileNested, 1);
}

// A handle kept past its dialog's life must make the call fail without running the function.
TEST(UiThreadWindow, RunOnWindowFailsForADestroyedDialog) {
  auto* dialog = new GatedWorkerDialog;
  const msg::HWND handle = dialog->GetMessageTarget();
  dialog->Destroy();
  // Destroy may put off the deletion, so pending events are run before the handle is tried.
  kit::testing::Settle();
  bool ran = false;
  std::thread worker([&] { EXPECT_FALSE(kit::RunOnWindow(handle, [&] { ran = true; })); });
  worker.join();
  EXPECT_FALSE(ran);
}

}  // namespace

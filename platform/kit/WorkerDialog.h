#pragma once
// The base of the modal dialogs that run one worker thread (folder search,
// item loading, folder properties, export). It starts the worker, stays
// responsive while it runs, asks before stopping it, never closes while it
// runs, and ends only after a nested message box has closed.
#include <wx/dialog.h>

#include <functional>
#include <memory>

#include "kit/StopState.h"
#include "kit/WindowTarget.h"
#include "msg/MessageQueue.h"
#include "msg/Messages.h"
#include "msg/WorkerThread.h"

namespace kit {

inline constexpr wchar_t kStopQuestion[] = L"Would you like to stop the process?";

class WorkerDialog : public wxDialog {
 public:
  WorkerDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos = wxDefaultPosition,
               const wxSize& size = wxDefaultSize, long style = wxDEFAULT_DIALOG_STYLE);
  // A worker still running is told to stop and waited for; its posts and
  // sends to the dialog fail from here on.
  ~WorkerDialog() override;

  // The dialog's message target: the worker posts and sends to it.
  msg::HWND GetMessageTarget() const { return m_handle; }
  const std::shared_ptr<StopState>& GetStopState() const { return m_stop; }
  // From StartWorker until the dialog has handled WM_WORK_FINISHED.
  bool IsWorkerRunning() const { return m_worker != nullptr; }

  // Refused while the worker runs; while a message box or picker is open it
  // waits until the box has closed (ending the dialog under an open box would
  // end the box's loop instead).
  void EndModal(int retCode) override;

 protected:
  // Runs the work on a new thread with the stop state at 0; WM_WORK_FINISHED
  // is posted to the dialog when it returns (also after an exception, which
  // is dropped there). False when a worker already runs.
  bool StartWorker(std::function<void()> work);

  // Messages of the dialog's target other than WM_WORK_FINISHED (UI thread).
  virtual msg::LRESULT OnMessage(msg::UINT message, msg::WPARAM wParam, msg::LPARAM lParam);
  // The worker has ended and been joined.
  virtual void OnWorkFinished() {}
  // Cancel, Escape and the close box (Escape never presses OK, also in a
  // dialog without a Cancel button): the stop question while the worker
  // runs, else the dialog ends with wxID_CANCEL.
  virtual void OnCancelRequest();
  // Writes the stop state; a dialog with copies elsewhere writes those too.
  virtual void SetStopState(STOP_STATE state) { m_stop->Set(state); }

  // The stop question: the state is 2 while it is open, then 1 (Yes) or 0
  // (No). When the worker ended while it was open the answer is ignored and
  // false comes back.
  bool AskToStop();

 private:
  msg::LRESULT Dispatch(msg::UINT message, msg::WPARAM wParam, msg::LPARAM lParam);
  void OnCancelButton(wxCommandEvent& event);
  void OnCloseWindow(wxCloseEvent& event);
  void OnCharHook(wxKeyEvent& event);

  std::shared_ptr<StopState> m_stop = std::make_shared<StopState>();
  std::unique_ptr<WindowTarget> m_target;
  msg::HWND m_handle = 0;
  std::unique_ptr<msg::WorkerThread> m_worker;
};

}  // namespace kit

#include "kit/WorkerDialog.h"

#include <wx/grid.h>

#include "kit/MessageBox.h"
#include "kit/UiBackend.h"

namespace kit {

WorkerDialog::WorkerDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                           const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style) {
  m_target = std::make_unique<WindowTarget>(
      [this](msg::UINT message, msg::WPARAM wParam, msg::LPARAM lParam) { return Dispatch(message, wParam, lParam); });
  m_handle = m_target->Handle();
  Bind(wxEVT_BUTTON, &WorkerDialog::OnCancelButton, this, wxID_CANCEL);
  Bind(wxEVT_CLOSE_WINDOW, &WorkerDialog::OnCloseWindow, this);
  Bind(wxEVT_CHAR_HOOK, &WorkerDialog::OnCharHook, this);
}

WorkerDialog::~WorkerDialog() {
  // The target goes first, so a worker waiting in a send to us is released.
  m_target.reset();
  if (m_worker) {
    m_stop->Set(STOP_STATE_STOP);
    m_worker.reset();  // joins
  }
}

bool WorkerDialog::StartWorker(std::function<void()> work) {
  if (m_worker) return false;
  m_stop->Set(STOP_STATE_RUN);
  const msg::HWND handle = m_handle;
  m_worker = std::make_unique<msg::WorkerThread>([work = std::move(work), handle]() -> std::uint32_t {
    try {
      work();
    } catch (...) {
      // The dialog must still learn that the work has ended.
    }
    msg::Post(handle, msg::WM_WORK_FINISHED);
    return 0;
  });
  return true;
}

msg::LRESULT WorkerDialog::OnMessage(msg::UINT, msg::WPARAM, msg::LPARAM) { return 0; }

msg::LRESULT WorkerDialog::Dispatch(msg::UINT message, msg::WPARAM wParam, msg::LPARAM lParam) {
  if (message == WM_KIT_END_MODAL) {
    EndModal(static_cast<int>(wParam));
    return 0;
  }
  if (message == msg::WM_WORK_FINISHED && m_worker) {
    m_worker.reset();  // the post was the worker's last act: this join is short
    OnWorkFinished();
    return 0;
  }
  return OnMessage(message, wParam, lParam);
}

void WorkerDialog::EndModal(int retCode) {
  if (m_worker || !IsModal()) return;
  if (OpenBoxCount() > 0) {
    const msg::HWND handle = m_handle;
    CallWhenNoBoxOpen([handle, retCode] { msg::Post(handle, WM_KIT_END_MODAL, static_cast<msg::WPARAM>(retCode)); });
    return;
  }
  wxDialog::EndModal(retCode);
}

void WorkerDialog::OnCancelRequest() {
  if (m_worker) {
    AskToStop();
  } else {
    EndModal(wxID_CANCEL);
  }
}

bool WorkerDialog::AskToStop() {
  SetStopState(STOP_STATE_PAUSED);
  const bool yes = AskYesNo(kStopQuestion);
  if (!m_worker) return false;  // ended meanwhile: nothing left to stop
  SetStopState(yes ? STOP_STATE_STOP : STOP_STATE_RUN);
  return yes;
}

void WorkerDialog::OnCancelButton(wxCommandEvent&) { OnCancelRequest(); }

void WorkerDialog::OnCharHook(wxKeyEvent& event) {
  // wx would press OK for Escape when there is no Cancel button; an Escape
  // that ends the editing of a grid cell stays with the grid.
  if (event.GetKeyCode() != WXK_ESCAPE || event.HasAnyModifiers()) {
    event.Skip();
    return;
  }
  for (wxWindow* w = wxWindow::FindFocus(); w != nullptr && w != this; w = w->GetParent()) {
    auto* grid = dynamic_cast<wxGrid*>(w);
    if (grid != nullptr && grid->IsCellEditControlShown()) {
      event.Skip();
      return;
    }
  }
  OnCancelRequest();
}

void WorkerDialog::OnCloseWindow(wxCloseEvent& event) {
  if (event.CanVeto()) {
    event.Veto();
    OnCancelRequest();
    return;
  }
  event.Skip();
}

}  // namespace kit

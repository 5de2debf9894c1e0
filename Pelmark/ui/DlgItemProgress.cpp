#include "ui/DlgItemProgress.h"

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <chrono>
#include <vector>

#include "kit/WindowTarget.h"

int NextProgressPosition(int position) {
  const int next = position + 1;
  return next > 99 ? 2 : next;
}

// The scanner makes rows on the worker; they are added to the grid on the
// dialog's thread, so the grid is never changed while it paints. Each hand-over
// waits for that thread, so rows found in quick succession go over together:
// a row waits at most until 50 ms after the last hand-over, or for the next
// row, or for the end of the listing. A dialog that has gone answers no more
// calls, and its rows are dropped.
class CDlgItemProgress::GridOnUiThread : public IEmlItemGrid {
 public:
  GridOnUiThread(IEmlItemGrid* grid, msg::HWND dialog) : m_grid(grid), m_columns(grid->GetColumnCount()), m_dialog(dialog) {}
  int GetColumnCount() const override { return m_columns; }
  void AddItemRow(EmlItemRow row) override {
    m_waiting.push_back(std::move(row));
    if (m_waiting.size() >= kRowsPerHandOver || std::chrono::steady_clock::now() - m_handedOver >= kHandOverEvery)
      HandOver();
  }
  // The rows still waiting go to the grid (worker thread).
  void HandOver() {
    m_handedOver = std::chrono::steady_clock::now();
    if (m_waiting.empty()) return;
    IEmlItemGrid* grid = m_grid;
    std::vector<EmlItemRow>& rows = m_waiting;
    kit::RunOnWindow(m_dialog, [grid, &rows] {
      for (EmlItemRow& row : rows) grid->AddItemRow(std::move(row));
    });
    m_waiting.clear();
  }

 private:
  static constexpr size_t kRowsPerHandOver = 256;
  static constexpr std::chrono::milliseconds kHandOverEvery{50};

  IEmlItemGrid* m_grid;
  int m_columns;
  msg::HWND m_dialog;
  std::vector<EmlItemRow> m_waiting;
  std::chrono::steady_clock::time_point m_handedOver{};
};

CDlgItemProgress::CDlgItemProgress(wxWindow* parent)
    : kit::WorkerDialog(parent, 157, kItemProgressCaption, wxDefaultPosition, wxDefaultSize,
                        wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU) {
  m_path = new wxStaticText(this, IDC_ITEM_PROGRESS_PATH, wxEmptyString, wxDefaultPosition, wxSize(360, -1),
                            wxST_ELLIPSIZE_MIDDLE | wxST_NO_AUTORESIZE);
  auto* found = new wxStaticText(this, wxID_ANY, L"Item Found:");
  m_countLabel = new wxStaticText(this, IDC_ITEM_PROGRESS_COUNT, wxEmptyString, wxDefaultPosition, wxSize(80, -1));
  m_bar = new wxGauge(this, IDC_ITEM_PROGRESS_BAR, 100, wxDefaultPosition, wxSize(360, 16));
  auto* ok = new wxButton(this, wxID_OK, L"OK");
  ok->Hide();
  m_cancel = new wxButton(this, wxID_CANCEL, L"Cancel");

  auto* countRow = new wxBoxSizer(wxHORIZONTAL);
  countRow->Add(found, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
  countRow->Add(m_countLabel, 1, wxALIGN_CENTER_VERTICAL);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->AddStretchSpacer();
  buttons->Add(ok);
  buttons->Add(m_cancel);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(m_path, 0, wxEXPAND | wxALL, 10);
  sizer->Add(countRow, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
  sizer->Add(m_bar, 0, wxEXPAND | wxALL, 10);
  sizer->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);
  SetSizerAndFit(sizer);
  CentreOnParent();

  m_endTimer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { EndModal(wxID_OK); });
}

CDlgItemProgress::~CDlgItemProgress() = default;

int CDlgItemProgress::ShowModal() {
  m_path->SetLabel(wxEmptyString);
  m_countLabel->SetLabel(wxEmptyString);
  m_bar->SetValue(0);
  m_count = 0;
  if (m_grid != nullptr) {
    m_path->SetLabelText(m_folderPath);  // "&" in a folder name is no mnemonic
    auto scanner = m_scanner;
    auto grid = std::make_shared<GridOnUiThread>(m_grid, GetMessageTarget());
    const std::wstring folder = m_folderPath;
    const msg::HWND dialog = GetMessageTarget();
    StartWorker([scanner, grid, folder, dialog] {
      if (!folder.empty()) scanner->ListFolderItems(folder, grid.get(), dialog);
      grid->HandOver();
    });
  } else {
    msg::Post(GetMessageTarget(), msg::WM_WORK_FINISHED);
  }
  return kit::WorkerDialog::ShowModal();
}

int CDlgItemProgress::GetProgressPosition() const { return m_bar->GetValue(); }

msg::LRESULT CDlgItemProgress::OnMessage(msg::UINT message, msg::WPARAM, msg::LPARAM) {
  if (message == msg::WM_EML_ITEM) {
    ++m_count;
    StepProgress();
  } else if (message == msg::WM_WORK_FINISHED) {
    OnWorkFinished();  // nothing to list: no worker was started
  }
  return 0;
}

void CDlgItemProgress::StepProgress() {
  m_bar->SetValue(NextProgressPosition(m_bar->GetValue()));
  // Setting the label lays the dialog out again, which takes longer than
  // finding a file: the count is shown twenty times a second, and whole
  // whenever the listing pauses or ends.
  if (std::chrono::steady_clock::now() - m_countShown >= std::chrono::milliseconds(50)) ShowCount();
}

void CDlgItemProgress::ShowCount() {
  m_countLabel->SetLabel(wxString::Format("%d", m_count));
  m_countShown = std::chrono::steady_clock::now();
}

void CDlgItemProgress::OnWorkFinished() {
  // A short pause lets the last count be read; the window stays live meanwhile.
  if (m_count > 0) ShowCount();
  m_endTimer.StartOnce(400);
}

void CDlgItemProgress::OnCancelRequest() {
  // The dialog ends only when the listing has; Yes stops it after the
  // current file.
  if (!IsWorkerRunning()) return;
  ShowCount();
  if (AskToStop()) m_cancel->Disable();
}

void CDlgItemProgress::SetStopState(STOP_STATE state) {
  kit::WorkerDialog::SetStopState(state);
  m_scanner->SetStopStates(state);
}

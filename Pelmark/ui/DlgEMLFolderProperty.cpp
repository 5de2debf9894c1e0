/*
 * Shows the folders in a grid and fills in their file counts row by row while the dialog is
 * already open. ShowModal copies the paths out of the grid, starts the worker and enters the modal
 * loop; the worker counts one folder at a time and passes each result to the UI thread. m_counting
 * decides what OK and Cancel do: while it is set they only raise the stop state, and
 * OnWorkFinished then ends the dialog.
 */
#include "ui/DlgEMLFolderProperty.h"

#include <wx/button.h>
#include <wx/sizer.h>

#include <memory>
#include <vector>

#include "eml/EmlFolderScanner.h"
#include "kit/GridCtrl.h"
#include "kit/WindowTarget.h"
#include "win/DirectoryListing.h"

namespace {
constexpr int kGridWidth = 640;
constexpr int kGridHeight = 260;
}  // namespace

// A stop in the middle of a folder returns the count reached so far, so a caller must check the
// stop state again before it uses the result.
int CountEmlFiles(const kit::StopState& stop, const std::wstring& folderPath) {
  std::vector<win::DirEntry> entries;
  std::wstring ignored;
  if (!win::ListDirectory(folderPath, entries, ignored)) return 0;
  int count = 0;
  for (const win::DirEntry& entry : entries) {
    if (stop.IsStopped()) break;
    if (entry.kind != win::DirEntryKind::File) continue;
    if (IsEmlFile(folderPath + L"/" + entry.name)) ++count;
  }
  return count;
}

CDlgEMLFolderProperty::CDlgEMLFolderProperty(wxWindow* parent, const EmlFolderInfoList* folders)
    : kit::WorkerDialog(parent, 177, kFolderPropertyCaption, wxDefaultPosition, wxDefaultSize,
                        wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      m_folders(folders) {
  m_grid = new kit::GridCtrl();
  m_grid->Create(this, IDC_FOLDER_PROPERTY_GRID, wxDefaultPosition, wxSize(kGridWidth, kGridHeight));
  // The three columns take 300, 200 and 100 of the 640 pixels, which leaves 40 spare in the grid.
  m_grid->InsertColumn(FOLDER_PROPERTY_COLUMN_PATH, L"EML Files Folder Name", kGridWidth / 2 - 20);
  m_grid->InsertColumn(FOLDER_PROPERTY_COLUMN_HIERARCHY, L"Display Folder Hierarchy", kGridWidth / 2 - 120);
  m_grid->InsertColumn(FOLDER_PROPERTY_COLUMN_COUNT, L"Item Count", 100);
  if (m_folders != nullptr) {
    for (const ST_EML_ITEM_FOLDER_INFO* record : *m_folders) {
      m_grid->AddRow({record->folderPath, record->hierarchy, wxString()});
    }
  }

  // Never visible, but it gives the dialog a default item and a source for wxID_OK.
  auto* ok = new wxButton(this, wxID_OK, L"OK");
  ok->Hide();
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->AddStretchSpacer();
  buttons->Add(ok);
  buttons->Add(new wxButton(this, wxID_CANCEL, L"Cancel"));
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(m_grid, 1, wxEXPAND | wxALL, 10);
  sizer->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);
  SetSizerAndFit(sizer);
  SetDefaultItem(ok);
  CentreOnParent();

  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOkRequest(); }, wxID_OK);
  // The grid holds the focus and would take Enter as a move to the next row:
  // in this dialog Enter is the hidden OK, wherever the focus is.
  m_grid->Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    // Enter together with a modifier key is passed on to the grid.
    if ((key == WXK_RETURN || key == WXK_NUMPAD_ENTER) && !event.HasAnyModifiers()) {
      OnOkRequest();
      return;
    }
    event.Skip();
  });
}

int CDlgEMLFolderProperty::ShowModal() {
  // The worker gets its own copy of the paths: the grid is the UI thread's.
  std::vector<std::wstring> paths;
  for (int row = 0; row < m_grid->GetRowCount(); ++row) {
    paths.push_back(m_grid->GetCellText(row, FOLDER_PROPERTY_COLUMN_PATH).ToStdWstring());
  }
  // Set before the worker starts, so a Cancel or Enter that comes early asks for a stop instead of
  // closing the dialog.
  m_counting = true;
  const std::shared_ptr<kit::StopState> stop = GetStopState();
  const msg::HWND dialog = GetMessageTarget();
  kit::GridCtrl* grid = m_grid;
  // The worker captures the shared stop state and the window target, not the dialog itself, so the
  // stop state stays valid for as long as the worker uses it. The index in paths is also the grid
  // row.
  StartWorker([stop, dialog, grid, paths = std::move(paths)] {
    for (size_t row = 0; row < paths.size(); ++row) {
      if (stop->IsStopped()) return;
      const int count = CountEmlFiles(*stop, paths[row]);
      // This second check drops the partial count of a folder that was interrupted.
      if (stop->IsStopped()) return;
      // The grid is changed on its own thread only; a dialog gone drops it.
      kit::RunOnWindow(dialog, [grid, row, count] {
        grid->SetCellText(static_cast<int>(row), FOLDER_PROPERTY_COLUMN_COUNT, wxString::Format("%d", count));
      });
    }
  });
  return kit::WorkerDialog::ShowModal();
}

void CDlgEMLFolderProperty::OnWorkFinished() {
  const bool stopped = IsStopRequested();
  m_counting = false;
  // Without a stop request the dialog stays open with the finished counts, and the next OK or
  // Cancel closes it at once.
  if (stopped) EndModal(wxID_OK);
}

void CDlgEMLFolderProperty::OnCancelRequest() {
  if (m_counting) {
    SetStopState(STOP_STATE_STOP);
    return;
  }
  EndModal(wxID_CANCEL);
}

void CDlgEMLFolderProperty::OnOkRequest() {
  if (m_counting) {
    SetStopState(STOP_STATE_STOP);
    return;
  }
  EndModal(wxID_OK);
}

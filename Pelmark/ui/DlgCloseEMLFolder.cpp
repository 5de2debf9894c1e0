/*
 * Lets the user tick folders in a grid and removes the ticked ones from the caller's list when OK
 * is pressed. The constructor fills the grid and a parallel vector of record pointers; OnOK walks
 * the rows and uses that vector to find the records to remove. The list is changed in place and
 * its removed records are deleted, so the caller must not use pointers to them afterwards.
 */
#include "ui/DlgCloseEMLFolder.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>

#include "kit/CheckBoxBCGPReportCtrl.h"
#include "kit/MessageBox.h"

namespace {
constexpr int kGridWidth = 560;
constexpr int kGridHeight = 260;
}  // namespace

CDlgCloseEMLFolder::CDlgCloseEMLFolder(wxWindow* parent, EmlFolderInfoList* folders)
    : wxDialog(parent, 176, kCloseFoldersCaption, wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      m_folders(folders) {
  m_hint = new wxStaticText(this, IDC_CLOSE_FOLDERS_HINT, kCloseFoldersHint);
  m_grid = new CCheckBoxBCGPReportCtrl();
  m_grid->Create(this, IDC_CLOSE_FOLDERS_GRID, wxDefaultPosition, wxSize(kGridWidth, kGridHeight));
  m_grid->InsertColumn(0, L"EML Files Folder Name", kGridWidth / 2 - 20);
  m_grid->InsertColumn(1, L"Display Folder Hierarchy", kGridWidth / 2 - 80);
  if (m_folders != nullptr) {
    for (const ST_EML_ITEM_FOLDER_INFO* record : *m_folders) {
      m_grid->AddRow({record->folderPath, record->hierarchy});
      // Grows in step with the grid, because OnOK takes row n to be m_rowRecords[n].
      m_rowRecords.push_back(record);
    }
  }
  m_grid->UpdateHeaderCheckState();

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->AddStretchSpacer();
  buttons->Add(new wxButton(this, wxID_OK, L"OK"), 0, wxRIGHT, 6);
  buttons->Add(new wxButton(this, wxID_CANCEL, L"Cancel"));
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(m_hint, 0, wxEXPAND | wxALL, 10);
  sizer->Add(m_grid, 1, wxEXPAND | wxLEFT | wxRIGHT, 10);
  sizer->Add(buttons, 0, wxEXPAND | wxALL, 10);
  SetSizerAndFit(sizer);
  CentreOnParent();

  // The event is not skipped, so wxDialog's own OK handling cannot close the box when nothing is
  // checked.
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOK(); }, wxID_OK);
}

void CDlgCloseEMLFolder::OnOK() {
  if (!m_grid->HasCheckedRow()) {
    kit::ShowMessage(kCloseFoldersNoneChecked);
    return;
  }
  // Removal touches neither the grid nor m_rowRecords, so the row numbers stay valid throughout
  // the loop.
  for (int row = 0; row < m_grid->GetRowCount() && row < static_cast<int>(m_rowRecords.size()); ++row) {
    if (m_grid->GetRowCheck(row) == 1) RemoveCheckedFolders(m_rowRecords[row]);
  }
  EndModal(wxID_OK);
}

void CDlgCloseEMLFolder::RemoveCheckedFolders(const ST_EML_ITEM_FOLDER_INFO* record) {
  if (m_folders == nullptr) return;
  // Compares pointers, so two records with the same path and hierarchy remain distinct.
  const auto it = std::find(m_folders->begin(), m_folders->end(), record);
  if (it == m_folders->end()) return;  // gone from the list meanwhile: nothing to do
  ST_EML_ITEM_FOLDER_INFO* found = *it;
  m_folders->erase(it);
  DeleteFolderInfo(found);
}

#pragma once
// "Close EML Folders": the user checks added folders and OK removes them from
// the folder tree's list.
#include <wx/dialog.h>

#include <vector>

#include "eml/EmlFolderInfo.h"

class CCheckBoxBCGPReportCtrl;
class wxStaticText;

enum CLOSE_FOLDERS_ID {
  IDC_CLOSE_FOLDERS_GRID = 1,
  IDC_CLOSE_FOLDERS_PLACEHOLDER = 1084,
  IDC_CLOSE_FOLDERS_HINT = 1093,
};

inline constexpr wchar_t kCloseFoldersCaption[] = L"Close EML Folders";
inline constexpr wchar_t kCloseFoldersHint[] = L"Please select a folder which you want to close.";
inline constexpr wchar_t kCloseFoldersNoneChecked[] = L"Please select at least one EML folder from the list to close.";

class CDlgCloseEMLFolder : public wxDialog {
 public:
  // The list is the tree's list of all folders; it changes only on OK.
  CDlgCloseEMLFolder(wxWindow* parent, EmlFolderInfoList* folders);

  CCheckBoxBCGPReportCtrl& Grid() { return *m_grid; }

  // OK: every checked row's record leaves the list (the dialog then ends with
  // OK); without a checked row the user is told and the dialog stays.
  void OnOK();

  // Unlinks and frees the record, if the list still holds it. Rows keep
  // their record, so of two records with the same path the checked one goes.
  void RemoveCheckedFolders(const ST_EML_ITEM_FOLDER_INFO* record);

 private:
  EmlFolderInfoList* m_folders;
  wxStaticText* m_hint = nullptr;
  CCheckBoxBCGPReportCtrl* m_grid = nullptr;
  std::vector<const ST_EML_ITEM_FOLDER_INFO*> m_rowRecords;  // by row index
};

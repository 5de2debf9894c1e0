#pragma once
// The "Add EML Files Folder" dialog: a root folder is browsed or typed,
// searched for EML folders on a worker thread or added as one folder; each
// row gets a destination hierarchy; the user edits, removes, exports or maps
// the list, checks the rows to keep and confirms. OK hands the checked rows
// back and stores them in SaveLastData.dat; restore mode reloads that file
// instead of showing the dialog.
#include <wx/timer.h>

#include <memory>
#include <string>

#include "eml/EmlFolderInfo.h"
#include "eml/EmlFolderRows.h"
#include "eml/EmlFolderScanner.h"
#include "kit/CheckBoxBCGPGridCtrl.h"
#include "kit/WorkerDialog.h"

class wxButton;
class wxChoice;
class wxStaticText;
class wxTextCtrl;

// Control ids of the dialog.
enum SEARCH_EML_FOLDERS_ID {
  IDC_SEARCH_BROWSE = 1001,
  IDC_SEARCH_ADD = 1058,
  IDC_SEARCH_ROOT = 1068,
  IDC_SEARCH_SEARCH = 1069,
  IDC_SEARCH_STOP = 1070,
  IDC_SEARCH_REMOVE = 1071,
  IDC_SEARCH_REMOVE_ALL = 1072,
  IDC_SEARCH_HINT = 1073,
  IDC_SEARCH_GRID = 1084,
  IDC_SEARCH_TRIM_LEVEL = 1092,
  IDC_SEARCH_COLUMN_HINT = 1094,
  IDC_SEARCH_TRIM_GROUP = 1098,
  IDC_SEARCH_EXAMPLE_SOURCE = 1099,
  IDC_SEARCH_EXAMPLE_TARGET = 1100,
  IDC_SEARCH_EXPORT_CSV = 1104,
  IDC_SEARCH_MAP_CSV = 1105,
};

// The worker hands each status text and each folder found to the dialog's
// thread by these synchronous messages; lParam points at the text.
constexpr msg::UINT WM_SEARCH_STATUS = msg::WM_USER + 0x70;
constexpr msg::UINT WM_SEARCH_FOLDER = msg::WM_USER + 0x71;

inline constexpr wchar_t kExampleSourcePath[] = L"/EMLFiles/Folder1/Folder2/Folder3/Folder4/Inbox/Imp";

// The folder grid: check-box clicks go to the dialog's rows.
class CEmlFolderGrid : public CCheckBoxBCGPGridCtrl {
 public:
  explicit CEmlFolderGrid(CEmlFolderRows& rows) : m_rows(rows) {}
  void OnRowCheckClick(int row) override;
  void OnHeaderCheckClick() override;
  // Shows the rows' checks and the header state.
  void ShowChecks();

 private:
  CEmlFolderRows& m_rows;
};

class CSearchEMLFolders : public kit::WorkerDialog {
 public:
  explicit CSearchEMLFolders(wxWindow* parent);
  ~CSearchEMLFolders() override;

  // Set by the caller before the dialog runs.
  void SetRestoreMode(bool restore) { m_restore = restore; }
  void SetTreeFolders(const EmlFolderInfoList* folders) { m_treeFolders = folders; }

  // In restore mode a successful load of SaveLastData.dat answers wxID_OK at
  // once and the dialog is never shown.
  int ShowModal() override;

  // The confirmed folders (path and hierarchy, no tree node), in grid order;
  // owned by the dialog.
  const EmlFolderInfoList& GetResultList() const { return m_result; }
  const std::wstring& GetRootPath() const { return m_root; }
  bool IsSearching() const { return m_searching; }
  const CEmlFolderRows& Rows() const { return m_rows; }
  CEmlFolderGrid* Grid() const { return m_grid; }

 protected:
  msg::LRESULT OnMessage(msg::UINT message, msg::WPARAM wParam, msg::LPARAM lParam) override;
  void OnWorkFinished() override;
  void OnCancelRequest() override;
  void SetStopState(STOP_STATE state) override;

 private:
  struct SearchWork;

  void CreateControls();
  void EnableControls(bool enable);
  void EnableListButtons();
  void EnableRootButtons();
  // The grid shows the rows as they stand.
  void ShowRows();
  void ShowRow(int row);
  void ApplyTrimLevel();
  // Ends any cell edit, so the rows hold what the user typed.
  void CommitEdit();
  bool LoadLastData();

  void OnBrowse(wxCommandEvent&);
  void OnSearch(wxCommandEvent&);
  void OnStop(wxCommandEvent&);
  void OnRemove(wxCommandEvent&);
  void OnRemoveAll(wxCommandEvent&);
  void OnAdd(wxCommandEvent&);
  void OnRootPathChanged(wxCommandEvent&);
  void OnTrimLevelChanged(wxCommandEvent&);
  void OnExportCsv(wxCommandEvent&);
  void OnMapCsv(wxCommandEvent&);
  void OnOK(wxCommandEvent&);

  bool m_restore = false;
  const EmlFolderInfoList* m_treeFolders = nullptr;
  EmlFolderInfoList m_result;
  bool m_searching = false;
  bool m_closeAfterSearch = false;
  CEmlFolderRows m_rows;
  // Shared with the worker, which may outlive a dialog destroyed mid-search.
  std::shared_ptr<SearchWork> m_work;
  std::wstring m_root;

  CEmlFolderGrid* m_grid = nullptr;
  wxTextCtrl* m_rootEdit = nullptr;
  wxStaticText* m_hint = nullptr;
  wxStaticText* m_columnHint = nullptr;
  wxStaticText* m_exampleSource = nullptr;
  wxStaticText* m_exampleTarget = nullptr;
  wxChoice* m_trimLevel = nullptr;
  wxButton* m_ok = nullptr;
  wxButton* m_stop = nullptr;
  wxTimer m_enableTimer;
};

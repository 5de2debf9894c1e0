#pragma once
// "EML Folders Property": the added folders with the number of EML files
// each holds, counted on a worker thread while the dialog is open.
#include <string>

#include "eml/EmlFolderInfo.h"
#include "kit/StopState.h"
#include "kit/WorkerDialog.h"

namespace kit {
class GridCtrl;
}

enum FOLDER_PROPERTY_ID {
  IDC_FOLDER_PROPERTY_GRID = 1,
  IDC_FOLDER_PROPERTY_PLACEHOLDER = 1084,
};

enum FOLDER_PROPERTY_COLUMN {
  FOLDER_PROPERTY_COLUMN_PATH = 0,
  FOLDER_PROPERTY_COLUMN_HIERARCHY = 1,
  FOLDER_PROPERTY_COLUMN_COUNT = 2,
};

inline constexpr wchar_t kFolderPropertyCaption[] = L"EML Folders Property";

// The EML files directly in the folder (subfolders, links and other entries
// are not counted); a folder that cannot be listed counts 0. Ends early when
// the stop state says stop.
int CountEmlFiles(const kit::StopState& stop, const std::wstring& folderPath);

class CDlgEMLFolderProperty : public kit::WorkerDialog {
 public:
  CDlgEMLFolderProperty(wxWindow* parent, const EmlFolderInfoList* folders);

  // Starts the counting, then runs the dialog.
  int ShowModal() override;

  kit::GridCtrl& Grid() { return *m_grid; }
  bool IsCounting() const { return m_counting; }
  bool IsStopRequested() const { return GetStopState()->IsStopped(); }

 protected:
  void OnWorkFinished() override;
  // While counting, Cancel, Escape, Enter and the close box only ask the
  // count to stop; the dialog then ends with OK once it has.
  void OnCancelRequest() override;

 private:
  void OnOkRequest();

  bool m_counting = true;
  const EmlFolderInfoList* m_folders;
  kit::GridCtrl* m_grid = nullptr;
};

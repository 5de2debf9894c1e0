#pragma once
// "Item Progress": lists one folder's EML files into the item grid on a
// worker thread, counting them as they come; Cancel asks before stopping.
#include <wx/timer.h>

#include <chrono>
#include <memory>
#include <string>

#include "eml/EmlFolderScanner.h"
#include "kit/WorkerDialog.h"

class wxButton;
class wxGauge;
class wxStaticText;

enum ITEM_PROGRESS_ID {
  IDC_ITEM_PROGRESS_COUNT = 1050,
  IDC_ITEM_PROGRESS_BAR = 1060,
  IDC_ITEM_PROGRESS_PATH = 1061,
};

inline constexpr wchar_t kItemProgressCaption[] = L"Item Progress";

// The bar's next position: one step on, back to 2 after 99.
int NextProgressPosition(int position);

class CDlgItemProgress : public kit::WorkerDialog {
 public:
  explicit CDlgItemProgress(wxWindow* parent);
  ~CDlgItemProgress() override;

  // Set by the caller before the dialog runs; a null grid means nothing to do.
  void SetFolderPath(const std::wstring& path) { m_folderPath = path; }
  void SetGrid(IEmlItemGrid* grid) { m_grid = grid; }

  // Starts the listing, then runs the dialog; it ends with OK once the
  // listing has ended.
  int ShowModal() override;

  int GetItemCount() const { return m_count; }
  int GetProgressPosition() const;

 protected:
  msg::LRESULT OnMessage(msg::UINT message, msg::WPARAM wParam, msg::LPARAM lParam) override;
  void OnWorkFinished() override;
  void OnCancelRequest() override;
  void SetStopState(STOP_STATE state) override;

 private:
  class GridOnUiThread;

  void StepProgress();
  void ShowCount();

  // Shared with the worker, so neither can go while it still runs.
  std::shared_ptr<CEmlFolderScanner> m_scanner = std::make_shared<CEmlFolderScanner>();
  int m_count = 0;
  std::wstring m_folderPath;
  IEmlItemGrid* m_grid = nullptr;
  wxStaticText* m_path = nullptr;
  wxStaticText* m_countLabel = nullptr;
  wxGauge* m_bar = nullptr;
  wxButton* m_cancel = nullptr;
  wxTimer m_endTimer;
  std::chrono::steady_clock::time_point m_countShown{};
};

#pragma once
// The wizard's filter panel and progress panel.
#include <wx/panel.h>

#include <memory>
#include <string>

#include "engine/ExportRunApi.h"
#include "ui/FilterRules.h"

class wxCheckBox;
class wxChoice;
class wxGauge;
class wxStaticText;
class wxTextCtrl;

enum EXPORT_PANEL_ID {
  IDC_FILTER_BOX = 1036,
  IDC_FILTER_SUBJECT_ON = 1037,
  IDC_FILTER_SUBJECT = 1038,
  IDC_FILTER_FROM_ON = 1039,
  IDC_FILTER_FROM = 1040,
  IDC_FILTER_TO_ON = 1041,
  IDC_FILTER_TO = 1042,
  IDC_FILTER_HINT = 1046,
  IDC_FILTER_SUBJECT_MODE = 1090,
  IDC_FILTER_FROM_MODE = 1091,
  IDC_FILTER_TO_MODE = 1092,

  IDC_PROGRESS_FOLDER = 1047,
  IDC_PROGRESS_ACTIVITY = 1048,
  IDC_PROGRESS_OVERALL = 1049,
  IDC_PROGRESS_COUNTER = 1050,
  IDC_PROGRESS_HIERARCHY = 1051,
  IDC_PROGRESS_NOTICE = 1052,
};

// "Select Export Filter Criteria": Subject, From and To, each off or on with
// its keywords and Include or Exclude.
class CDlgFilter : public wxPanel {
 public:
  explicit CDlgFilter(wxWindow* parent);
  void ReadFields(FilterFields& fields) const;
  void ShowFields(const FilterFields& fields);

 private:
  struct Row {
    wxCheckBox* on = nullptr;
    wxTextCtrl* text = nullptr;
    wxChoice* mode = nullptr;
  };
  Row AddRow(wxWindow* parent, wxSizer* grid, const wchar_t* label, int onId, int textId, int modeId);
  static void EnableRow(const Row& row);

  Row m_subject;
  Row m_from;
  Row m_to;
};

// "Export Status": the folder and hierarchy lines, the activity and overall
// bars, the counter line and, while the mail store retries, its notice.
class CDlgExportProgress : public wxPanel {
 public:
  explicit CDlgExportProgress(wxWindow* parent);

  void ClearProgress();
  void SetFolderLine(const std::wstring& text);
  void SetHierarchyLine(const std::wstring& text);
  void SetCounterLine(const std::wstring& text);
  void SetActivityBar(int position);
  void SetOverallBar(int position);
  void ShowNetworkNotice(const std::wstring& text);  // empty hides it

  std::wstring GetFolderLine() const;
  std::wstring GetHierarchyLine() const;
  std::wstring GetCounterLine() const;
  std::wstring GetNetworkNotice() const;
  int GetActivityBar() const;
  int GetOverallBar() const;

 private:
  wxStaticText* m_folder = nullptr;
  wxStaticText* m_hierarchy = nullptr;
  wxGauge* m_activity = nullptr;
  wxGauge* m_overall = nullptr;
  wxStaticText* m_counter = nullptr;
  wxStaticText* m_notice = nullptr;
};

// The run's view of the progress panel. Calls arrive on the run's threads and
// are queued for the UI thread; once the panel has gone (Detach) they are
// dropped, so the run never reaches a window that no longer exists.
class CExportProgressLink : public IExportProgress {
 public:
  using StoreChooser = std::function<bool(TARGET_STORE_KIND, CTargetSession&, const std::wstring&)>;

  CExportProgressLink(CDlgExportProgress* panel, StoreChooser chooseStore);
  // The panel is going: nothing reaches it from now on (UI thread).
  void Detach();

  void ClearProgress() override;
  void SetFolderLine(const std::wstring& text) override;
  void SetHierarchyLine(const std::wstring& text) override;
  void SetCounterLine(const std::wstring& text) override;
  void SetActivityBar(int position) override;
  void SetOverallBar(int position) override;
  void ShowNetworkNotice(const std::wstring& text) override;
  void ClearNetworkNotice() override;
  void ExportFinished(const ST_EXPORT_SUMMARY& summary) override;
  bool SelectTargetStore(TARGET_STORE_KIND kind, CTargetSession& session, const std::wstring& cacheKey) override;

 private:
  void OnPanel(std::function<void(CDlgExportProgress&)> call);

  // Read and cleared on the UI thread only, where every queued call runs.
  std::shared_ptr<CDlgExportProgress*> m_panel;
  StoreChooser m_chooseStore;
};

#pragma once
// "Export Status": how an export run went, in coloured lines, and one row per
// folder report with its counts; the count cells with files behind them open
// the Report window, and Save Report writes the grid as HTML.
#include <wx/dialog.h>

#include <vector>

#include "engine/ExportSummary.h"
#include "ui/ExportStatusLog.h"
#include "ui/HtmlGridReport.h"

class CReportGridCtrl;
class wxStaticText;
class wxTextCtrl;

enum EXPORT_STATUS_ID {
  IDC_EXPORT_STATUS_SAVE_REPORT = 1079,
  IDC_EXPORT_STATUS_LOG = 1080,
  IDC_EXPORT_STATUS_TITLE = 1081,
  IDC_EXPORT_STATUS_GRID = 1,
};

inline constexpr wchar_t kExportStatusCaption[] = L"Export Status";
inline constexpr wchar_t kExportStatusTitle[] = L"Exported EML Items Status Report";

// Opens a saved report in the desktop's browser.
bool OpenReportInBrowser(const std::wstring& path);

class CDlgExportError : public wxDialog {
 public:
  explicit CDlgExportError(wxWindow* parent);
  ~CDlgExportError() override;

  // Set before the window runs. The summary is read, never changed.
  void SetSummary(const ST_EXPORT_SUMMARY* summary) { m_summary = summary; }
  void SetStopped(int stopped) { m_stopped = stopped; }
  // What Yes to "open report?" does; the desktop's browser unless a test says otherwise.
  void SetReportOpener(ReportOpener opener) { m_openReport = std::move(opener); }

  // Fills the log and the grid from the summary, then runs the window.
  int ShowModal() override;

  CReportGridCtrl* Grid() const { return m_grid; }
  wxTextCtrl* StatusLog() const { return m_log; }

 private:
  void InitFromSummary();
  void AppendStatusLine(const StatusLogEntry& entry);
  void OnSaveReport(wxCommandEvent& event);
  void OnCountButton(const CShowReportItem& item);

  const ST_EXPORT_SUMMARY* m_summary = nullptr;
  int m_stopped = 0;
  ReportOpener m_openReport = OpenReportInBrowser;
  // The run's reports as the window read them; the count cells point into it.
  std::vector<ST_PROCESS_FOLDER_REPORT> m_reports;
  CReportGridCtrl* m_grid = nullptr;
  wxTextCtrl* m_log = nullptr;
  wxStaticText* m_title = nullptr;
};

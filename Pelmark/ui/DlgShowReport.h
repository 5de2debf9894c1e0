#pragma once
// "Report": the file names behind one count of a folder report (exported,
// filtered, or failed with their error texts); Save Report writes them as HTML.
#include <wx/dialog.h>

#include "engine/ExportSummary.h"
#include "ui/HtmlGridReport.h"

class CReportGridCtrl;
class wxStaticText;

enum SHOW_REPORT_ID {
  IDC_SHOW_REPORT_SAVE_REPORT = 1079,
  IDC_SHOW_REPORT_FOLDER = 1095,
  IDC_SHOW_REPORT_GRID = 1,
};

class CDlgShowReport : public wxDialog {
 public:
  // The report is read, never changed; it must outlive the window.
  CDlgShowReport(wxWindow* parent, const ST_PROCESS_FOLDER_REPORT* report, int32_t kind,
                 ReportOpener openReport);
  ~CDlgShowReport() override;

  CReportGridCtrl* Grid() const { return m_grid; }
  wxStaticText* FolderLine() const { return m_folderLine; }

 private:
  void OnSaveReport(wxCommandEvent& event);

  const ST_PROCESS_FOLDER_REPORT* m_report;
  int32_t m_kind;
  ReportOpener m_openReport;
  CReportGridCtrl* m_grid = nullptr;
  wxStaticText* m_folderLine = nullptr;
};

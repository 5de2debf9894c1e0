/*
 * Presents an export summary as coloured log lines above a grid of folder rows. SetSummary and
 * SetStopped have to come before ShowModal, which fills log and grid through InitFromSummary and
 * then runs the window. The count cells lead to entries of m_reports, the window's own copy of the
 * reports, and Save Report writes out the same grid model.
 */
#include "ui/DlgExportError.h"

#include <wx/button.h>
#include <wx/display.h>
#include <wx/settings.h>
#include <wx/filename.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include "ui/DlgShowReport.h"
#include "ui/ExportReportRows.h"
#include "ui/ReportGridCtrl.h"

#include <algorithm>

namespace {

// The grid takes the place and size of the template's placeholder.
const wxSize kPlaceholderSize(620, 240);

}  // namespace

bool OpenReportInBrowser(const std::wstring& path) {
  // The path is turned into a file URL first, which escapes characters such as spaces. The result
  // is false when no browser could be started.
  return wxLaunchDefaultBrowser(wxFileName::FileNameToURL(wxFileName(path)));
}

CDlgExportError::CDlgExportError(wxWindow* parent)
    : wxDialog(parent, 169, kExportStatusCaption, wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
  m_title = new wxStaticText(this, IDC_EXPORT_STATUS_TITLE, wxEmptyString);
  m_log = new wxTextCtrl(this, IDC_EXPORT_STATUS_LOG, wxEmptyString, wxDefaultPosition,
                         wxSize(kPlaceholderSize.x, 150), wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH2 | wxVSCROLL);
  m_grid = new CReportGridCtrl(this, IDC_EXPORT_STATUS_GRID, wxDefaultPosition, kPlaceholderSize);
  m_grid->SetButtonHandler([this](const CShowReportItem& item) { OnCountButton(item); });
  auto* save = new wxButton(this, IDC_EXPORT_STATUS_SAVE_REPORT, L"Save Report");
  auto* ok = new wxButton(this, wxID_OK, L"OK");
  // The button stays hidden. Its empty handler below does not skip the event, which keeps
  // wxDialog's own handling of OK from ending the window.
  ok->Hide();
  auto* close = new wxButton(this, wxID_CANCEL, L"Close");

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(save);
  buttons->AddStretchSpacer();
  buttons->Add(ok);
  buttons->Add(close);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(m_title, 0, wxEXPAND | wxALL, 10);
  sizer->Add(m_log, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
  sizer->Add(m_grid, 1, wxEXPAND | wxALL, 10);
  sizer->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);
  SetSizerAndFit(sizer);
  CentreOnParent();

  Bind(wxEVT_BUTTON, &CDlgExportError::OnSaveReport, this, IDC_EXPORT_STATUS_SAVE_REPORT);
  // OK does nothing: only Close and Escape end the window.
  Bind(wxEVT_BUTTON, [](wxCommandEvent&) {}, wxID_OK);
}

CDlgExportError::~CDlgExportError() = default;

int CDlgExportError::ShowModal() {
  InitFromSummary();
  return wxDialog::ShowModal();
}

// Starts from an empty log and model, so running the window again does not add to what the last
// run showed.
void CDlgExportError::InitFromSummary() {
  SetTitle(kExportStatusCaption);
  m_log->Clear();
  m_title->SetLabel(kExportStatusTitle);
  // The model goes before m_reports is cleared, because its count cells point into that vector.
  m_grid->Model() = ReportGridModel();
  m_reports.clear();

  const std::vector<StatusLogEntry> log = BuildExportStatusLog(m_summary, m_stopped == 1);
  for (const StatusLogEntry& entry : log) AppendStatusLine(entry);
  if (m_summary != nullptr) {
    const EXPORT_REPORT_TYPE type = m_summary->GetReportType();
    SetupFolderColumns(m_grid->Model(), type == EXPORT_REPORT_PST);
    // With an error text the grid keeps its headings but gets no folder rows; the log alone tells
    // what happened.
    if (m_summary->GetErrorText().empty()) {
      // The copy must be complete before the rows are filled, and the vector must not change while
      // they exist, or the cells would point at freed reports.
      m_reports = m_summary->GetReports();
      FillFolderRows(m_grid->Model(), m_reports, type);
    }
  }
  m_grid->Reload();
  // Columns grown to their headings widen the window rather than hide the
  // last counts behind a scroll bar (up to most of the screen).
  int columns = wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, m_grid) + 4;
  for (int col = 0; col < m_grid->GetNumberCols(); ++col) columns += m_grid->GetColSize(col);
  const int screen = wxDisplay(this).IsOk() ? wxDisplay(this).GetClientArea().width : 1024;
  // On a screen 1920 pixels wide the limit is 1920 * 9 / 10 - 40 = 1688.
  const int wanted = std::min(columns, screen * 9 / 10 - 40);
  // The grid only ever grows here; narrower columns leave its minimum size alone.
  if (wanted > m_grid->GetMinSize().x) {
    m_grid->SetMinSize(wxSize(wanted, kPlaceholderSize.y));
    GetSizer()->SetSizeHints(this);
    CentreOnParent();
  }
}

void CDlgExportError::AppendStatusLine(const StatusLogEntry& entry) {
  // The line break goes in front of an entry, so the log neither starts nor ends with an empty
  // line on its account. An entry without newLine continues the last line in its own colour.
  const wxString text = !m_log->IsEmpty() && entry.newLine ? L"\n" + entry.text : entry.text;
  m_log->SetInsertionPointEnd();
  // The default style applies to text added after it, so it has to be set before AppendText.
  m_log->SetDefaultStyle(wxTextAttr(wxColour(entry.colour.red, entry.colour.green, entry.colour.blue)));
  m_log->AppendText(text);
  m_log->ShowPosition(m_log->GetLastPosition());
}

void CDlgExportError::OnSaveReport(wxCommandEvent&) {
  CHtmlGridReport report;
  for (int32_t col : ExportStatusReportColumns()) report.AddColumn(col);
  ReportTitles titles;
  // Stays -1, meaning no group column, unless the summary is that of a PST export.
  int32_t groupColumn = -1;
  if (m_summary != nullptr) {
    titles = ExportStatusReportTitles(*m_summary, win::DateTime::Now());
    if (m_summary->GetReportType() == EXPORT_REPORT_PST) groupColumn = STATUS_COLUMN_PST;
  }
  for (const std::wstring& sub : titles.subHeadings) report.AddSubHeading(sub);
  report.SaveGridAsHtmlReport(&m_grid->Model(), titles.heading, groupColumn, m_openReport);
}

void CDlgExportError::OnCountButton(const CShowReportItem& item) {
  CDlgShowReport report(this, item.GetReport(), item.GetKind(), m_openReport);
  report.ShowModal();
}

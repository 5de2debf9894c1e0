#include "ui/DlgShowReport.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "ui/ExportReportRows.h"
#include "ui/ReportGridCtrl.h"

namespace {

// The grid takes the place and size of the template's placeholder.
const wxSize kPlaceholderSize(520, 300);

// Breaks the text into lines no wider than width as the window draws them:
// after the last space or "/" that fits, else between two characters, so a
// long path shows whole rather than cut.
wxString WrapToWidth(const wxWindow& window, const wxString& text, int width) {
  wxString out, line;
  for (const wxUniChar c : text) {
    line += c;
    while (line.length() > 1 && window.GetTextExtent(line).x > width) {
      size_t cut = line.find_last_of(L" /", line.length() - 2);
      if (cut == wxString::npos) cut = line.length() - 2;
      out += line.substr(0, cut + 1) + L"\n";
      line = line.substr(cut + 1);
    }
  }
  return out + line;
}

}  // namespace

CDlgShowReport::CDlgShowReport(wxWindow* parent, const ST_PROCESS_FOLDER_REPORT* report, int32_t kind,
                               ReportOpener openReport)
    : wxDialog(parent, 178, ItemReportCaption(kind), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      m_report(report),
      m_kind(kind),
      m_openReport(std::move(openReport)) {
  m_folderLine = new wxStaticText(this, IDC_SHOW_REPORT_FOLDER, wxEmptyString, wxDefaultPosition,
                                  wxSize(kPlaceholderSize.x, -1));
  // Folder and file names are shown as they are ("&" is no mnemonic here),
  // and whole: a line too long for the window goes on in the next.
  if (m_report != nullptr) {
    m_folderLine->SetLabelText(WrapToWidth(*m_folderLine, ReportFolderLine(m_report->source), kPlaceholderSize.x));
  }
  m_folderLine->SetMinSize(wxSize(kPlaceholderSize.x, m_folderLine->GetBestSize().y));
  m_grid = new CReportGridCtrl(this, IDC_SHOW_REPORT_GRID, wxDefaultPosition, kPlaceholderSize);
  auto* save = new wxButton(this, IDC_SHOW_REPORT_SAVE_REPORT, L"Save Report");
  auto* ok = new wxButton(this, wxID_OK, L"OK");
  ok->Hide();
  auto* cancel = new wxButton(this, wxID_CANCEL, L"Cancel");

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(save);
  buttons->AddStretchSpacer();
  buttons->Add(ok);
  buttons->Add(cancel);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(m_folderLine, 0, wxEXPAND | wxALL, 10);
  sizer->Add(m_grid, 1, wxEXPAND | wxLEFT | wxRIGHT, 10);
  sizer->Add(buttons, 0, wxEXPAND | wxALL, 10);
  SetSizerAndFit(sizer);
  CentreOnParent();

  SetupFileColumns(m_grid->Model(), m_kind, kPlaceholderSize.x);
  if (m_report != nullptr) FillFileRows(m_grid->Model(), *m_report, m_kind);
  m_grid->Reload();

  Bind(wxEVT_BUTTON, &CDlgShowReport::OnSaveReport, this, IDC_SHOW_REPORT_SAVE_REPORT);
}

CDlgShowReport::~CDlgShowReport() = default;

void CDlgShowReport::OnSaveReport(wxCommandEvent&) {
  CHtmlGridReport report;
  for (int32_t col : ItemReportColumns(m_kind)) report.AddColumn(col);
  ST_PROCESS_FOLDER_REPORT none;
  const ReportTitles titles = ItemReportTitles(m_report != nullptr ? *m_report : none, m_kind, win::DateTime::Now());
  for (const std::wstring& sub : titles.subHeadings) report.AddSubHeading(sub);
  report.SaveGridAsHtmlReport(&m_grid->Model(), titles.heading, -1, m_openReport);
}

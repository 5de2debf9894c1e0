/*
 * Implements the filter panel, the progress panel and the link through which a run reaches the
 * progress panel. The filter panel moves three rows of check box, text and mode to and from
 * FilterFields. The progress panel's methods touch the controls directly and belong on the UI
 * thread; CExportProgressLink posts its progress calls there and drops them once Detach has
 * cleared the shared panel pointer. Only SelectTargetStore is called directly, because the run
 * needs its answer.
 */
#include "ui/DlgExportPanels.h"

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "kit/UiThread.h"

namespace {

constexpr int kGap = 6;

}  // namespace

// --- filter panel ---

CDlgFilter::CDlgFilter(wxWindow* parent) : wxPanel(parent, 151) {
  auto* box = new wxStaticBoxSizer(new wxStaticBox(this, IDC_FILTER_BOX, L"Select Export Filter Criteria"), wxVERTICAL);
  wxWindow* inBox = box->GetStaticBox();
  auto* grid = new wxFlexGridSizer(3, kGap, kGap);
  // Of the three columns only the text field takes up extra width.
  grid->AddGrowableCol(1);
  m_subject = AddRow(inBox, grid, L"Subject", IDC_FILTER_SUBJECT_ON, IDC_FILTER_SUBJECT, IDC_FILTER_SUBJECT_MODE);
  m_from = AddRow(inBox, grid, L"From", IDC_FILTER_FROM_ON, IDC_FILTER_FROM, IDC_FILTER_FROM_MODE);
  m_to = AddRow(inBox, grid, L"To", IDC_FILTER_TO_ON, IDC_FILTER_TO, IDC_FILTER_TO_MODE);
  box->Add(grid, 0, wxEXPAND | wxALL, kGap);
  box->Add(new wxStaticText(inBox, IDC_FILTER_HINT, L"Use separator ; for multi value filter"), 0,
           wxLEFT | wxRIGHT | wxBOTTOM, kGap);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(box, 1, wxEXPAND | wxALL, kGap);
  SetSizer(sizer);
  // Also sets the enabled state of each row, which AddRow leaves untouched.
  ShowFields(FilterFields{});
}

CDlgFilter::Row CDlgFilter::AddRow(wxWindow* parent, wxSizer* grid, const wchar_t* label, int onId, int textId,
                                   int modeId) {
  Row row;
  row.on = new wxCheckBox(parent, onId, label);
  row.text = new wxTextCtrl(parent, textId, wxEmptyString, wxDefaultPosition, wxSize(260, -1));
  row.mode = new wxChoice(parent, modeId);
  // The order fixes the meaning of the index, 0 for Include and 1 for Exclude, and both ReadFields
  // and ShowFields rely on it.
  row.mode->Append(L"Include");
  row.mode->Append(L"Exclude");
  row.mode->SetSelection(0);
  grid->Add(row.on, 0, wxALIGN_CENTER_VERTICAL);
  grid->Add(row.text, 1, wxEXPAND);
  grid->Add(row.mode, 0);
  // The row is captured by value, as the local one is gone when the handler runs; the copied
  // pointers still lead to the same controls.
  row.on->Bind(wxEVT_CHECKBOX, [row](wxCommandEvent&) { EnableRow(row); });
  return row;
}

void CDlgFilter::EnableRow(const Row& row) {
  row.text->Enable(row.on->GetValue());
  row.mode->Enable(row.on->GetValue());
}

// Text and mode are read even when a row is off, so they are not lost, and only the on flag tells
// whether the row counts. A mode without a selection (-1) is read as 0, Include.
void CDlgFilter::ReadFields(FilterFields& fields) const {
  fields.subjectOn = m_subject.on->GetValue() ? 1 : 0;
  fields.fromOn = m_from.on->GetValue() ? 1 : 0;
  fields.toOn = m_to.on->GetValue() ? 1 : 0;
  fields.subject = m_subject.text->GetValue().ToStdWstring();
  fields.from = m_from.text->GetValue().ToStdWstring();
  fields.to = m_to.text->GetValue().ToStdWstring();
  fields.subjectMode = m_subject.mode->GetSelection() == 1 ? 1 : 0;
  fields.fromMode = m_from.mode->GetSelection() == 1 ? 1 : 0;
  fields.toMode = m_to.mode->GetSelection() == 1 ? 1 : 0;
}

void CDlgFilter::ShowFields(const FilterFields& fields) {
  const struct {
    const Row& row;
    int on;
    const std::wstring& text;
    int mode;
  } rows[] = {
      {m_subject, fields.subjectOn, fields.subject, fields.subjectMode},
      {m_from, fields.fromOn, fields.from, fields.fromMode},
      {m_to, fields.toOn, fields.to, fields.toMode},
  };
  for (const auto& r : rows) {
    r.row.on->SetValue(r.on != 0);
    // ChangeValue, unlike SetValue, sends no text event.
    r.row.text->ChangeValue(r.text);
    r.row.mode->SetSelection(r.mode == 1 ? 1 : 0);
    // Setting a check box from code sends no event, so the handler bound in AddRow does not run
    // and the row has to be enabled or disabled here.
    EnableRow(r.row);
  }
}

// --- progress panel ---

CDlgExportProgress::CDlgExportProgress(wxWindow* parent) : wxPanel(parent, 150) {
  auto* box = new wxStaticBoxSizer(wxVERTICAL, this, L"Export Status");
  wxWindow* inBox = box->GetStaticBox();
  // Long paths lose their middle and keep both ends, and the labels hold their width instead of
  // resizing with each new text.
  const long lineStyle = wxST_ELLIPSIZE_MIDDLE | wxST_NO_AUTORESIZE;
  m_folder = new wxStaticText(inBox, IDC_PROGRESS_FOLDER, wxEmptyString, wxDefaultPosition, wxSize(420, -1), lineStyle);
  m_hierarchy =
      new wxStaticText(inBox, IDC_PROGRESS_HIERARCHY, wxEmptyString, wxDefaultPosition, wxSize(420, -1), lineStyle);
  m_activity = new wxGauge(inBox, IDC_PROGRESS_ACTIVITY, 100, wxDefaultPosition, wxSize(420, 14));
  m_overall = new wxGauge(inBox, IDC_PROGRESS_OVERALL, 100, wxDefaultPosition, wxSize(420, 14));
  m_counter = new wxStaticText(inBox, IDC_PROGRESS_COUNTER, wxEmptyString, wxDefaultPosition, wxSize(420, -1));
  m_notice = new wxStaticText(inBox, IDC_PROGRESS_NOTICE, wxEmptyString, wxDefaultPosition, wxSize(420, -1), lineStyle);
  // A braced list in a range for needs one element type, hence the casts to the common base.
  for (wxWindow* line : {static_cast<wxWindow*>(m_folder), static_cast<wxWindow*>(m_hierarchy),
                         static_cast<wxWindow*>(m_activity), static_cast<wxWindow*>(m_overall),
                         static_cast<wxWindow*>(m_counter), static_cast<wxWindow*>(m_notice)})
    box->Add(line, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, kGap);
  box->AddSpacer(kGap);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(box, 1, wxEXPAND | wxALL, kGap);
  SetSizer(sizer);
  ClearProgress();
}

// The network notice is left alone here; it is cleared separately through ClearNetworkNotice.
void CDlgExportProgress::ClearProgress() {
  m_hierarchy->SetLabelText(wxEmptyString);
  m_folder->SetLabelText(wxEmptyString);
  m_counter->SetLabelText(wxEmptyString);
  m_activity->SetValue(0);
  m_overall->SetValue(0);
}

// Label texts are set as text: an "&" in a folder name is no mnemonic.
void CDlgExportProgress::SetFolderLine(const std::wstring& text) { m_folder->SetLabelText(text); }
void CDlgExportProgress::SetHierarchyLine(const std::wstring& text) { m_hierarchy->SetLabelText(text); }
void CDlgExportProgress::SetCounterLine(const std::wstring& text) { m_counter->SetLabelText(text); }
// A position outside the gauge's range is brought to the nearest end: 130 becomes 100 and -5
// becomes 0.
void CDlgExportProgress::SetActivityBar(int position) { m_activity->SetValue(std::clamp(position, 0, 100)); }
void CDlgExportProgress::SetOverallBar(int position) { m_overall->SetValue(std::clamp(position, 0, 100)); }
void CDlgExportProgress::ShowNetworkNotice(const std::wstring& text) { m_notice->SetLabelText(text); }

// GetLabelText undoes the escaping of SetLabelText: "A & B" is held as "A && B" in the label and
// comes back as "A & B".
std::wstring CDlgExportProgress::GetFolderLine() const { return m_folder->GetLabelText().ToStdWstring(); }
std::wstring CDlgExportProgress::GetHierarchyLine() const { return m_hierarchy->GetLabelText().ToStdWstring(); }
std::wstring CDlgExportProgress::GetCounterLine() const { return m_counter->GetLabelText().ToStdWstring(); }
std::wstring CDlgExportProgress::GetNetworkNotice() const { return m_notice->GetLabelText().ToStdWstring(); }
int CDlgExportProgress::GetActivityBar() const { return m_activity->GetValue(); }
int CDlgExportProgress::GetOverallBar() const { return m_overall->GetValue(); }

// --- the run's link to the progress panel ---

CExportProgressLink::CExportProgressLink(CDlgExportProgress* panel, StoreChooser chooseStore)
    : m_panel(std::make_shared<CDlgExportProgress*>(panel)), m_chooseStore(std::move(chooseStore)) {}

// Clears the pointer inside the shared block, not the link's own reference, so calls already
// queued see null as well. No lock guards it, so this must run on the UI thread, where the posted
// calls read it.
void CExportProgressLink::Detach() { *m_panel = nullptr; }

// Returns at once, without waiting for the panel. The posted call holds its own reference to the
// shared pointer, so it stays valid even if the link is gone, and it tests for null when it runs,
// not when it is posted.
void CExportProgressLink::OnPanel(std::function<void(CDlgExportProgress&)> call) {
  kit::PostToUiThread([panel = m_panel, call = std::move(call)] {
    if (*panel != nullptr) call(**panel);
  });
}

void CExportProgressLink::ClearProgress() {
  OnPanel([](CDlgExportProgress& p) { p.ClearProgress(); });
}
void CExportProgressLink::SetFolderLine(const std::wstring& text) {
  // The text is copied into the call, because the caller's string may be gone before the UI thread
  // gets to it.
  OnPanel([text](CDlgExportProgress& p) { p.SetFolderLine(text); });
}
void CExportProgressLink::SetHierarchyLine(const std::wstring& text) {
  OnPanel([text](CDlgExportProgress& p) { p.SetHierarchyLine(text); });
}
void CExportProgressLink::SetCounterLine(const std::wstring& text) {
  OnPanel([text](CDlgExportProgress& p) { p.SetCounterLine(text); });
}
void CExportProgressLink::SetActivityBar(int position) {
  OnPanel([position](CDlgExportProgress& p) { p.SetActivityBar(position); });
}
void CExportProgressLink::SetOverallBar(int position) {
  OnPanel([position](CDlgExportProgress& p) { p.SetOverallBar(position); });
}
void CExportProgressLink::ShowNetworkNotice(const std::wstring& text) {
  OnPanel([text](CDlgExportProgress& p) { p.ShowNetworkNotice(text); });
}
void CExportProgressLink::ClearNetworkNotice() {
  OnPanel([](CDlgExportProgress& p) { p.ShowNetworkNotice(L""); });
}

void CExportProgressLink::ExportFinished(const ST_EXPORT_SUMMARY&) {
  // The wizard learns of the end from WM_WORK_FINISHED; a notice left over
  // from a preload goes.
  ClearNetworkNotice();
}

bool CExportProgressLink::SelectTargetStore(TARGET_STORE_KIND kind, CTargetSession& session,
                                            const std::wstring& cacheKey) {
  // Runs on the asking thread and blocks it until the chooser answers; the chooser itself has to
  // move to the UI thread when it shows a window. The panel is not involved, so Detach does not
  // affect this call.
  return m_chooseStore ? m_chooseStore(kind, session, cacheKey) : false;
}

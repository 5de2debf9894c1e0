/*
 * Builds the export wizard's window and carries out what CExportWizardController decides. User
 * events go to the controller, which calls back through IExportWizardView to read or show the
 * panels, put questions, enable controls and open the status window. A run reports its progress
 * through the shared CExportProgressLink, and its end arrives as WM_WORK_FINISHED, which OnMessage
 * hands to the controller. On destruction the link is cut before the controller is released.
 */
#include "ui/DlgExportMBOXItem.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/display.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/textctrl.h>

#include <algorithm>

#include "kit/MessageBox.h"
#include "kit/UiThread.h"
#include "ui/DlgExportError.h"
#include "ui/DlgPFMailboxSelection.h"

namespace {

constexpr int kGap = 6;

// The wizard works on its own copies of path and hierarchy, so it does not depend on the caller's
// records afterwards. Null entries are skipped, and the third member is left null in each copy.
std::vector<ST_EML_ITEM_FOLDER_INFO> CopyFolders(const EmlFolderInfoList& folders) {
  std::vector<ST_EML_ITEM_FOLDER_INFO> copies;
  for (const ST_EML_ITEM_FOLDER_INFO* folder : folders)
    if (folder != nullptr) copies.push_back({folder->folderPath, folder->hierarchy, nullptr});
  return copies;
}

}  // namespace

CDlgExportMBOXItem::CDlgExportMBOXItem(wxWindow* parent, EXPORT_TYPE exportType, const EmlFolderInfoList& checkedFolders,
                                       CPstSession* scratchSession, ExportWizardParts parts)
    : kit::WorkerDialog(parent, 143, L"Export Item", wxDefaultPosition, wxDefaultSize,
                        wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU),
      m_parts(std::move(parts)) {
  auto* typeBox = new wxStaticBoxSizer(wxVERTICAL, this, L"Export Type");
  m_type = new wxChoice(typeBox->GetStaticBox(), IDC_WIZARD_TYPE);
  // The index in this choice is used directly as the export type, both when it is read and in
  // ShowExportType, so the titles must come in EXPORT_TYPE order.
  for (const std::wstring& title : ExportTypeTitles()) m_type->Append(title);
  typeBox->Add(m_type, 0, wxEXPAND | wxALL, kGap);

  auto* targetBox = new wxStaticBoxSizer(wxVERTICAL, this, L"Export Target");
  wxWindow* inTarget = targetBox->GetStaticBox();
  m_msg = new CDlgExportInMSGEMLTarget(inTarget);
  m_pst = new CDlgExportInPSTTarget(inTarget);
  m_exchange = new CDlgExportInLiveExchTarget(inTarget);
  m_office365 = new CDlgExportInOffice365Target(inTarget);
  m_profile = new DlgExportInProfileTarget(inTarget, m_parts.listProfiles);
  // The target panels share one sizer. A hidden panel takes no space there, so only a shown one is
  // laid out.
  for (wxWindow* panel : std::initializer_list<wxWindow*>{m_msg, m_pst, m_exchange, m_office365, m_profile}) {
    panel->Hide();
    targetBox->Add(panel, 0, wxEXPAND);
  }

  m_filter = new CDlgFilter(this);
  m_progress = new CDlgExportProgress(this);
  m_progress->Hide();

  m_export = new wxButton(this, IDC_WIZARD_EXPORT, L"Export");
  m_status = new wxButton(this, IDC_WIZARD_STATUS, L"Export Status");
  m_cancel = new wxButton(this, wxID_CANCEL, L"Cancel");
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->AddStretchSpacer();
  for (wxButton* button : {m_export, m_status, m_cancel}) buttons->Add(button, 0, wxLEFT, kGap);

  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(typeBox, 0, wxEXPAND | wxALL, kGap);
  sizer->Add(targetBox, 0, wxEXPAND | wxLEFT | wxRIGHT, kGap);
  sizer->Add(m_filter, 0, wxEXPAND | wxLEFT | wxRIGHT, 0);
  sizer->Add(m_progress, 0, wxEXPAND | wxLEFT | wxRIGHT, 0);
  sizer->Add(buttons, 0, wxEXPAND | wxALL, kGap);
  SetSizer(sizer);

  // Held by both the window and the controller's setup: the run reports through it, and the
  // destructor needs it to cut the connection.
  m_progressLink = std::make_shared<CExportProgressLink>(m_progress, m_parts.chooseStore);
  ExportWizardSetup setup;
  setup.exportType = exportType;
  setup.folders = CopyFolders(checkedFolders);
  setup.scratchSession = scratchSession;
  setup.window = GetMessageTarget();
  setup.progress = m_progressLink;
  setup.startRun = m_parts.startRun;
  // The base is private, so the conversion to the interface is possible only inside this class;
  // make_unique could not do it from a plain *this.
  IExportWizardView& view = *this;
  m_controller = std::make_unique<CExportWizardController>(view, std::move(setup));
  // Runs after the controls exist and m_controller is assigned, because the controller may call
  // back into this view, and OpenExportStatus uses m_controller.
  m_controller->Initialize();

  // Every panel takes part in the size, so switching types never clips one.
  for (wxWindow* panel : std::initializer_list<wxWindow*>{m_msg, m_pst, m_exchange, m_office365, m_profile})
    panel->Show();
  sizer->SetSizeHints(this);
  // Hides again the panels that do not belong to the type, after all of them were shown for
  // measuring.
  ShowExportType(m_controller->GetExportType(), ExportTypeTitle(m_controller->GetExportType()));
  Layout();
  CentreOnParent();

  m_type->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { m_controller->OnExportTypeChanged(m_type->GetSelection()); });
  m_export->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { m_controller->OnExport(); });
  m_status->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { m_controller->OnExportStatus(); });
  Bind(wxEVT_CHAR_HOOK, &CDlgExportMBOXItem::OnCharHook, this);
}

// The link is cut first, because progress calls still queued, or posted while the reset waits,
// would otherwise reach a panel that is being destroyed.
CDlgExportMBOXItem::~CDlgExportMBOXItem() {
  m_progressLink->Detach();
  m_controller.reset();  // waits for a run that is still going
}

msg::LRESULT CDlgExportMBOXItem::OnMessage(msg::UINT message, msg::WPARAM, msg::LPARAM) {
  if (message == msg::WM_WORK_FINISHED) m_controller->OnRunFinished();
  return 0;
}

void CDlgExportMBOXItem::OnCancelRequest() {
  // The controller decides whether the window may close; on false it stays open.
  if (m_controller->OnCancel()) EndModal(wxID_CANCEL);
}

// Walks from the window up through its parents until it meets a panel or the wizard itself. The
// type choice, the wizard's own buttons and a null window all give false.
bool CDlgExportMBOXItem::IsInPanel(const wxWindow* window) const {
  const wxWindow* const panels[] = {m_msg, m_pst, m_exchange, m_office365, m_profile, m_filter, m_progress};
  for (; window != nullptr && window != this; window = window->GetParent())
    if (std::find(std::begin(panels), std::end(panels), window) != std::end(panels)) return true;
  return false;
}

void CDlgExportMBOXItem::OnCharHook(wxKeyEvent& event) {
  // Enter never starts an export: it presses only a button that has the focus.
  const int key = event.GetKeyCode();
  wxWindow* const focus = wxWindow::FindFocus();
  // Returning without Skip swallows the key. With no focus at all the cast gives null too, so
  // Enter is dropped then as well.
  if ((key == WXK_RETURN || key == WXK_NUMPAD_ENTER) && dynamic_cast<wxButton*>(focus) == nullptr) return;
  // Escape typed inside a panel stays there, as the panels ignore it.
  if (key == WXK_ESCAPE && IsInPanel(focus)) return;
  event.Skip();
}

void CDlgExportMBOXItem::ShowExportType(EXPORT_TYPE type, const std::wstring& title) {
  SetTitle(title);
  // SetSelection sends no choice event, so this does not come back as OnExportTypeChanged. An
  // unknown type leaves the selection as it was.
  if (IsKnownExportType(type)) m_type->SetSelection(type);
  wxWindow* const panels[] = {m_msg, m_pst, m_exchange, m_office365, m_profile};
  // The type is the index into panels, so the array must keep the order of EXPORT_TYPE. A type
  // outside 0 to 4 hides all five.
  for (int i = 0; i < 5; ++i) panels[i]->Show(i == type);
  // The toolkit knows a panel's true width only once it is shown: a panel
  // wider than the wizard widens it, so that none of its labels is cut.
  const wxSize size = GetSize();
  const wxSize needed = GetSizer()->ComputeFittingWindowSize(this);
  // Each dimension grows on its own and never shrinks: a window of 500 x 400 that needs 560 x 380
  // becomes 560 x 400.
  if (needed.x > size.x || needed.y > size.y) SetSize(wxSize(std::max(size.x, needed.x), std::max(size.y, needed.y)));
  Layout();
}

// Hidden panels are read as well, so the controller gets the fields of every target whatever type
// is selected.
void CDlgExportMBOXItem::ReadPanels(WizardPanels& panels) {
  m_msg->ReadFields(panels.msg);
  m_pst->ReadFields(panels.pst);
  m_exchange->ReadFields(panels.exchange);
  m_office365->ReadFields(panels.office365);
  m_profile->ReadFields(panels.profile);
  m_filter->ReadFields(panels.filter);
}

void CDlgExportMBOXItem::ShowPanels(const WizardPanels& panels) {
  m_msg->ShowFields(panels.msg);
  m_pst->ShowFields(panels.pst);
  m_exchange->ShowFields(panels.exchange);
  m_office365->ShowFields(panels.office365);
  m_profile->ShowFields(panels.profile);
  m_filter->ShowFields(panels.filter);
}

void CDlgExportMBOXItem::ShowMessage(const std::wstring& text) { kit::ShowMessage(text); }

bool CDlgExportMBOXItem::AskToStop() { return kit::AskYesNo(kit::kStopQuestion); }

// Each call adds the panel's height to the current size, so it should run only once while the
// panel is still hidden.
void CDlgExportMBOXItem::ShowProgressPanel() {
  // The wizard grows by the panel's height, keeping its left edge and width;
  // its top edge moves up to the limit when it is lower.
  const wxRect before = GetRect();
  m_progress->Show();
  const int grow = m_progress->GetBestSize().GetHeight();
  const wxDisplay display(this);
  const int screenTop = display.IsOk() ? display.GetGeometry().GetTop() : 0;
  // With the screen's top at 0, a wizard at 200 moves up to 60 while one at 30 stays where it is.
  const int top = std::min(before.GetTop(), screenTop + kWizardTopLimit);
  // The minimum grows along with the size, so the window cannot be made too low for the new panel:
  // 500 high plus a panel of 150 gives 650 for both.
  SetMinSize(wxSize(before.GetWidth(), before.GetHeight() + grow));
  SetSize(before.GetLeft(), top, before.GetWidth(), before.GetHeight() + grow);
  Layout();
}

void CDlgExportMBOXItem::ApplyControls(const WizardControls& controls) {
  // The progress panel is left out on purpose of this list, as it has to stay live while the
  // others are held.
  for (wxWindow* panel :
       std::initializer_list<wxWindow*>{m_msg, m_pst, m_exchange, m_office365, m_profile, m_filter})
    panel->Enable(controls.panelsEnabled);
  // The type is held with the panels: switching it would change the title
  // and the panel of a run that is going.
  m_type->Enable(controls.panelsEnabled);
  m_export->Enable(controls.exportEnabled);
  m_status->Enable(controls.statusEnabled);
  m_cancel->SetLabel(controls.cancelText);
  m_cancel->Enable(controls.cancelEnabled);
}

void CDlgExportMBOXItem::OpenExportStatus(bool stopped) {
  if (m_parts.openStatus) m_parts.openStatus(this, stopped, m_controller->GetSummary());
}

// The window keeps only a pointer to the summary. That holds because ShowModal returns, and the
// window is gone, before the caller's reference can end.
void OpenExportStatusWindow(wxWindow* parent, bool stopped, const ST_EXPORT_SUMMARY& summary) {
  CDlgExportError status(parent);
  status.SetSummary(&summary);
  status.SetStopped(stopped ? 1 : 0);
  status.ShowModal();
}

bool ChooseTargetStoreOnUiThread(TARGET_STORE_KIND kind, CTargetSession& session, const std::wstring& cacheKey) {
  bool chosen = false;
  // Without an owner, so the wizard stays usable while the choice is open.
  try {
    // The lambda may capture locals by reference because this call returns only after the lambda
    // has run on the UI thread. Closing the selection any other way than with OK leaves chosen
    // false.
    kit::RunOnUiThread([&] {
      CDlgPFMailboxSelection selection(nullptr, cacheKey, kind, &session);
      chosen = selection.ShowModal() == wxID_OK;
    });
  } catch (...) {
    return false;  // a choice that could not be shown is no choice
  }
  return chosen;
}

int RunExportWizard(wxWindow* parent, EXPORT_TYPE exportType, const EmlFolderInfoList& checkedFolders,
                    CPstSession* scratchSession, ExportWizardParts parts) {
  // The wizard lives on the stack, so its destructor, with the wait for a run, finishes before
  // this function returns.
  CDlgExportMBOXItem wizard(parent, exportType, checkedFolders, scratchSession, std::move(parts));
  return wizard.ShowModal();
}

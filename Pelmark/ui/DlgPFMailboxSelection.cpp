/*
 * Shows a modal list of mailbox stores or public folders and makes the chosen one the session's
 * export root. RunMailboxSelection builds the dialog on the UI thread; the constructor queues
 * OnLoadList, which gets the names from the cache or the session and hands them to SetNames.
 * ShowRows then rebuilds the grid from m_names whenever the names, the filter text or the sort
 * order change. OnOK reads the name back from the grid, lets the session open it and looks at the
 * export root to learn whether that worked.
 */
#include "ui/DlgPFMailboxSelection.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>

#include "kit/GridCtrl.h"
#include "kit/MessageBox.h"
#include "kit/UiThread.h"
#include "kit/WorkerDialog.h"
#include "ui/StoreListCache.h"
#include "win/Text.h"

namespace {

constexpr int kGridWidth = 420;
constexpr int kGridHeight = 260;

bool IsMailboxMode(TARGET_STORE_KIND mode) { return mode == 1 || mode == 4; }
bool IsPublicFolderMode(TARGET_STORE_KIND mode) { return mode == 2 || mode == 5; }

}  // namespace

// For other modes the result stays default-built: known is false and the texts are empty strings,
// not null pointers. Callers test known before they add a column or show a message.
MailboxSelectionTexts GetMailboxSelectionTexts(TARGET_STORE_KIND mode) {
  MailboxSelectionTexts texts;
  if (IsMailboxMode(mode)) {
    texts = {true, true, L"Select Mailbox", L"Select Mailbox from list, where you want to Migrate data",
             L"Mailbox Store Name", kMailboxNotSelected};
  } else if (IsPublicFolderMode(mode)) {
    texts = {true, false, L"Select Public Folder", L"Select Public Folder from list, where you want to Migrate data",
             L"Public Folder Name", kPublicFolderNotSelected};
  }
  return texts;
}

CDlgPFMailboxSelection::CDlgPFMailboxSelection(wxWindow* parent, const std::wstring& cacheKey,
                                               TARGET_STORE_KIND mode, CTargetSession* session)
    : wxDialog(parent, 181, L"Select", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      m_cacheKey(cacheKey),
      m_mode(mode),
      m_session(session) {
  const MailboxSelectionTexts texts = GetMailboxSelectionTexts(mode);
  m_instruction = new wxStaticText(this, IDC_MAILBOX_INSTRUCTION, L"Static");
  m_filter = new wxTextCtrl(this, IDC_MAILBOX_FILTER);
  m_filter->SetHint(kFilterPrompt);
  m_grid = new kit::GridCtrl();
  m_grid->Create(this, IDC_MAILBOX_GRID, wxDefaultPosition, wxSize(kGridWidth, kGridHeight),
                 wxWANTS_CHARS | wxBORDER_SIMPLE);
  m_refresh = new wxButton(this, IDC_MAILBOX_REFRESH, L"Refresh");
  if (texts.known) {
    SetTitle(texts.caption);
    m_instruction->SetLabel(texts.instruction);
    m_grid->InsertColumn(0, texts.heading, kGridWidth - 5);
    // The cell text is what OnOK later looks up in the target, so it must not be editable.
    m_grid->SetColumnReadOnly(0, true);
  }
  m_refresh->Show(texts.mailboxes);

  auto* top = new wxBoxSizer(wxHORIZONTAL);
  top->Add(m_instruction, 1, wxALIGN_CENTER_VERTICAL);  // takes the whole row when Refresh is hidden
  top->Add(m_refresh, 0, wxLEFT, 6);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->AddStretchSpacer();
  buttons->Add(new wxButton(this, wxID_OK, L"OK"), 0, wxRIGHT, 6);
  buttons->Add(new wxButton(this, wxID_CANCEL, L"Cancel"));
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(top, 0, wxEXPAND | wxALL, 10);
  sizer->Add(m_filter, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
  sizer->Add(m_grid, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
  sizer->Add(buttons, 0, wxEXPAND | wxALL, 10);
  SetSizerAndFit(sizer);
  CentreOnScreen();

  // The handler does not skip the event, so the stock wxDialog handling, which would close the
  // dialog at once, does not run. OnOK can thus keep the dialog open after a failed lookup.
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOK(); }, wxID_OK);
  // Cancel, Escape and the close box all come here.
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnCancel(); }, wxID_CANCEL);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { RefreshStoreList(); }, IDC_MAILBOX_REFRESH);
  m_filter->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { ShowRows(); });
  m_grid->Bind(wxEVT_GRID_LABEL_LEFT_CLICK, [this](wxGridEvent& event) {
    if (event.GetRow() >= 0 || event.GetCol() != 0) {
      event.Skip();
      return;
    }
    // The first click on the heading finds no sorting and sorts ascending, the second finds
    // ascending order and turns it to descending, the third goes back to ascending. The new order
    // must be set before ShowRows, which reads it from the grid.
    m_sortDescending = m_grid->IsSortingBy(0) && m_grid->IsSortOrderAscending();
    m_grid->SetSortingColumn(0, !m_sortDescending);
    ShowRows();
  });
  // The possibly slow listing starts once the dialog is on screen.
  CallAfter([this] { OnLoadList(); });
}

// EndModal is valid only while the dialog runs modally; shown in another way, the dialog just
// keeps the result as its return code.
void CDlgPFMailboxSelection::EndWith(int result) {
  if (IsModal()) {
    EndModal(result);
  } else {
    SetReturnCode(result);
  }
}

void CDlgPFMailboxSelection::OnLoadList() {
  if (m_session == nullptr) {
    if (IsPublicFolderMode(m_mode)) {
      // Ending with OK would export to the top of the public-folder store.
      m_errorText = kPublicFoldersNotListed;
      EndWith(wxID_CANCEL);
    } else {
      EndWith(wxID_OK);
    }
    return;
  }
  if (IsMailboxMode(m_mode)) {
    // With no row to offer, the dialog ends with OK and no mailbox is looked up, so the session's
    // export root stays as it was.
    if (!LoadStoreList()) EndWith(wxID_OK);
  } else if (IsPublicFolderMode(m_mode)) {
    std::vector<std::wstring> names;
    if (m_session->ListPublicFolders(names) && names.empty()) {
      // Nothing to choose is no failure to list; the run still cannot write
      // to the top of the store.
      m_errorText = kNoPublicFolders;
      EndWith(wxID_CANCEL);
    } else if (!names.empty()) {
      // Reached also when the listing reported failure but still delivered some names: those are
      // offered, and only a failure without names ends the dialog.
      SetNames(std::move(names));
    } else {
      m_errorText = kPublicFoldersNotListed;
      EndWith(wxID_CANCEL);
    }
  } else {
    EndWith(wxID_OK);
  }
}

bool CDlgPFMailboxSelection::LoadStoreList() {
  std::vector<std::wstring> names = ReadStoreListCache(GetStoreListCachePath());
  if (names.empty()) {
    RefreshStoreList();
    // RefreshStoreList returns nothing, so the grid's rows tell whether it found names.
    return m_grid->GetRowCount() > 0;
  }
  SetNames(std::move(names));
  return true;
}

void CDlgPFMailboxSelection::RefreshStoreList() {
  const std::wstring path = GetStoreListCachePath();
  std::wstring error;
  // The old cache goes first. If it cannot be deleted, the refresh stops here and the grid keeps
  // the names it had.
  if (!DeleteStoreListCache(path, error)) {
    kit::ShowMessage(error);
    return;
  }
  if (m_session == nullptr) return;
  std::vector<std::wstring> names;
  m_session->ListMailboxStores(names);  // a failed listing simply lists nothing
  // Passes a copy, since SetNames moves the strings out of its argument and the cache is written
  // from names afterwards.
  SetNames(names);
  if (!path.empty()) WriteStoreListCache(path, names);
}

// The leading :: picks the free function; inside the class the member of the same name would hide
// it.
std::wstring CDlgPFMailboxSelection::GetStoreListCachePath() const { return ::GetStoreListCachePath(m_cacheKey); }

// Replaces the whole list and drops empty names, because OnOK takes an empty cell text to mean
// that nothing is selected.
void CDlgPFMailboxSelection::SetNames(std::vector<std::wstring> names) {
  m_names.clear();
  for (std::wstring& name : names) {
    if (!name.empty()) m_names.push_back(std::move(name));
  }
  ShowRows();
}

void CDlgPFMailboxSelection::ShowRows() {
  // The filter bar keeps the names that hold its text, in any letter case.
  const std::wstring filter = win::ToLower(m_filter->GetValue().ToStdWstring());
  std::vector<std::wstring> shown;
  for (const std::wstring& name : m_names) {
    if (filter.empty() || win::ToLower(name).find(filter) != std::wstring::npos) shown.push_back(name);
  }
  // Sorts the filtered copy, so m_names keeps the order of the listing. Names that differ only in
  // letter case compare as 0, which gives false in both directions, and the stable sort leaves
  // them in listing order.
  if (m_grid->IsSortingBy(0)) {
    std::stable_sort(shown.begin(), shown.end(), [this](const std::wstring& a, const std::wstring& b) {
      const int order = win::CompareNoCase(a, b);
      return m_grid->IsSortOrderAscending() ? order < 0 : order > 0;
    });
  }
  m_grid->BeginBatch();
  m_grid->RemoveAllRows();
  for (const std::wstring& name : shown) m_grid->AddRow({name});
  m_grid->EndBatch();
  m_grid->ForceRefresh();
}

void CDlgPFMailboxSelection::OnOK() {
  const MailboxSelectionTexts texts = GetMailboxSelectionTexts(m_mode);
  const std::vector<int> rows = m_grid->GetSelectedRowIndexes();
  // The name comes from the cell, not from m_names by row number, since filter and sorting shift
  // the rows: with the names Zeta and Alpha sorted ascending, row 0 is Alpha while m_names[0] is
  // Zeta. If several rows are selected, the first index returned counts.
  const std::wstring name = rows.empty() ? std::wstring() : m_grid->GetCellText(rows.front(), 0).ToStdWstring();
  if (name.empty()) {
    if (texts.known) kit::ShowMessage(texts.notSelected);
    return;
  }
  if (m_session == nullptr) {
    EndWith(wxID_OK);
    return;
  }
  if (texts.mailboxes) {
    m_session->FindMailbox(name);
    // The lookup leaves no export root when the mailbox could not be opened.
    if (m_session->ExportRoot().IsEmpty()) {
      kit::ShowMessage(kMailboxNotOpened + name);
      return;
    }
  } else if (texts.known) {
    const com::DispatchPtr before = m_session->ExportRoot().Object();
    m_session->SelectPublicFolder(name);
    // A folder not found leaves the root where it was: the top of the store.
    if (m_session->ExportRoot().IsEmpty() || m_session->ExportRoot().Object() == before) {
      kit::ShowMessage(kPublicFolderNotOpened + name);
      return;
    }
  }
  EndWith(wxID_OK);
}

// Answering No leaves the dialog open. On Yes m_errorText stays empty, which is how
// RunMailboxSelection tells a user's stop from a failed listing.
void CDlgPFMailboxSelection::OnCancel() {
  if (kit::AskYesNo(kit::kStopQuestion)) EndWith(wxID_CANCEL);
}

int RunMailboxSelection(CTargetSession* session, TARGET_STORE_KIND mode, const std::wstring& cacheKey,
                        std::wstring& errorText) {
  int answer = kit::IDCANCEL;
  std::wstring reason;
  const bool ran = kit::RunOnUiThread([&] {
    CDlgPFMailboxSelection dialog(nullptr, cacheKey, mode, session);
    answer = dialog.ShowModal() == wxID_OK ? kit::IDOK : kit::IDCANCEL;
    // Copied out here because the dialog is destroyed when the lambda returns. Capturing by
    // reference works because the caller waits for the lambda to finish.
    reason = dialog.GetErrorText();
  });
  if (!ran) {
    errorText = L"The mailbox selection could not be shown.";
    return kit::IDCANCEL;
  }
  // An errorText the caller passed in is left untouched when there is no reason to report.
  if (!reason.empty()) errorText = reason;
  return answer;
}

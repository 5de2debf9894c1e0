/*
 * Runs the dialog that gathers source folders, gives them hierarchies and hands back the confirmed
 * list. m_rows holds the data and the grid only mirrors it, so a command first commits an open
 * cell edit, then changes the rows, then redraws. A search walks the disk on a worker that sends
 * its finds back as messages; OnMessage adds them as rows and OnWorkFinished returns the dialog to
 * its idle state. OnOK checks the rows, builds m_result from them and saves it for the next
 * restore.
 */
#include "eml/SearchEMLFolders.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "eml/CsvFolderMap.h"
#include "eml/SaveLastData.h"
#include "kit/MessageBox.h"
#include "kit/Pickers.h"
#include "win/Text.h"

namespace {

const wchar_t kRootHint[] =
    L"Browse the EML Files Root Folder, then click on search button to add all EML files, folders "
    L"and subfolders. Click on Add Button to add EML File folder from Browsed one.";
const wchar_t kColumnHint[] =
    L"If you want to change \"Custom Folder Hierarchy\" to Display the Hierarchy and Export, then "
    L"Click on \"Custom Folder Hierarchy\" Column's Item";
const wchar_t kNoRootMessage[] =
    L"Please select the folder path using browse button to search for EML file folders.";

wxColour ToColour(const kit::Rgb& c) { return wxColour(c.r, c.g, c.b); }

// Hands the walk's reports to the dialog's thread and waits for each.
class DialogSearchSink : public IEmlFolderSearchSink {
 public:
  explicit DialogSearchSink(msg::HWND target) : m_target(target) {}
  void ShowSearchStatus(const std::wstring& text) override {
    // Only the address of the caller's text travels. That works because Send returns after the
    // handler is done; a posted message could arrive when the text is gone.
    msg::Send(m_target, WM_SEARCH_STATUS, 0, reinterpret_cast<msg::LPARAM>(&text));
  }
  void AddSearchRow(const std::wstring& folder) override {
    msg::Send(m_target, WM_SEARCH_FOLDER, 0, reinterpret_cast<msg::LPARAM>(&folder));
  }

 private:
  msg::HWND m_target;
};

}  // namespace

// What a search needs while it runs. The worker holds its own reference to this object, and the
// sink knows just the message target, so the walk needs no pointer to the dialog.
struct CSearchEMLFolders::SearchWork {
  explicit SearchWork(msg::HWND target) : sink(target) {}
  CEmlFolderScanner scanner;
  DialogSearchSink sink;
};

// ---- the grid ------------------------------------------------------------------

void CEmlFolderGrid::OnRowCheckClick(int row) {
  // The click changes the state kept with the rows first; ShowChecks then copies the result back
  // to the grid, header included.
  m_rows.CheckHeader().OnRowCheckClick(row);
  ShowChecks();
}

void CEmlFolderGrid::OnHeaderCheckClick() {
  m_rows.CheckHeader().OnHeaderCheckClick();
  ShowChecks();
}

void CEmlFolderGrid::ShowChecks() {
  // The grid and the rows can differ in length until ShowRows has run, so the shorter of the two
  // ends the loop.
  for (int row = 0; row < m_rows.GetRowCount() && row < GetNumberRows(); ++row)
    SetRowCheck(row, m_rows.GetRowCheck(row));
  SetHeaderCheckState(m_rows.GetHeaderCheckState());
}

// ---- construction --------------------------------------------------------------

CSearchEMLFolders::CSearchEMLFolders(wxWindow* parent)
    : kit::WorkerDialog(parent, 168, L"Add EML Files Folder"),
      m_work(std::make_shared<SearchWork>(GetMessageTarget())) {
  CreateControls();
  // OnWorkFinished starts this timer once; the controls stay disabled until it fires.
  m_enableTimer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { EnableControls(true); });
}

CSearchEMLFolders::~CSearchEMLFolders() {
  // A search still running ends at its next entry; the base joins it.
  m_work->scanner.SetStopStates(STOP_STATE_STOP);
  // The records belong to this dialog, so a caller must be done with GetResultList before the
  // dialog is destroyed.
  ClearFolderInfoList(m_result);
}

void CSearchEMLFolders::CreateControls() {
  // Positions and sizes below are in dialog units, which scale with the dialog's font; these two
  // turn them into pixels.
  auto pos = [this](int x, int y) { return ConvertDialogToPixels(wxPoint(x, y)); };
  auto size = [this](int w, int h) { return ConvertDialogToPixels(wxSize(w, h)); };
  SetClientSize(size(429, 337));

  new wxStaticBox(this, wxID_ANY, L"Add and Search EML Folder", pos(7, 7), size(415, 56));
  m_rootEdit = new wxTextCtrl(this, IDC_SEARCH_ROOT, L"", pos(21, 22), size(225, 14));
  new wxButton(this, IDC_SEARCH_BROWSE, L"Browse...", pos(255, 22), size(50, 14));
  new wxButton(this, IDC_SEARCH_SEARCH, L"Search", pos(311, 22), size(50, 14));
  new wxButton(this, IDC_SEARCH_ADD, L"Add", pos(366, 22), size(50, 14));
  m_hint = new wxStaticText(this, IDC_SEARCH_HINT, kRootHint, pos(21, 40), size(394, 22));
  // Wrap expects pixels, hence the converted width.
  m_hint->Wrap(size(394, 22).x);

  new wxStaticBox(this, IDC_SEARCH_TRIM_GROUP, L"Generate Destination Folder Hierarchy", pos(7, 73),
                  size(415, 66));
  new wxStaticText(this, wxID_ANY, L"Trim Folder Level:", pos(21, 90), size(72, 8));
  m_trimLevel = new wxChoice(this, IDC_SEARCH_TRIM_LEVEL, pos(109, 87), size(116, 14));
  m_trimLevel->Append(L"Default Hierarchy");
  // The index of an entry is its trim level: 0 is the default entry and 1 to 10 follow.
  // OnTrimLevelChanged passes the selection on as it is, so an entry inserted or sorted elsewhere
  // would shift the levels.
  for (int level = 1; level <= kMaxTrimLevel; ++level) m_trimLevel->Append(std::to_wstring(level));
  m_trimLevel->SetSelection(0);
  new wxStaticText(this, wxID_ANY, L"Example Source Path:", pos(21, 104), size(72, 8));
  m_exampleSource = new wxStaticText(this, IDC_SEARCH_EXAMPLE_SOURCE, kExampleSourcePath, pos(109, 104),
                                     size(294, 8));
  new wxStaticText(this, wxID_ANY, L"Example Target Path:", pos(21, 119), size(72, 8));
  // Level 0 matches the entry selected above and shows "Imp", the last level of the example path.
  m_exampleTarget = new wxStaticText(this, IDC_SEARCH_EXAMPLE_TARGET,
                                     TrimFolderLevels(0, kExampleSourcePath), pos(109, 119), size(294, 8));

  new wxButton(this, IDC_SEARCH_EXPORT_CSV, L"Export in CSV", pos(7, 146), size(63, 14));
  new wxButton(this, IDC_SEARCH_MAP_CSV, L"Map using CSV", pos(74, 146), size(63, 14));
  new wxButton(this, IDC_SEARCH_REMOVE, L"Remove", pos(317, 146), size(50, 14));
  new wxButton(this, IDC_SEARCH_REMOVE_ALL, L"Remove All", pos(372, 146), size(50, 14));

  // The grid takes the placeholder's rectangle.
  const wxPoint gridPos = pos(7, 166);
  const wxSize gridSize = size(415, 140);
  m_grid = new CEmlFolderGrid(m_rows);
  m_grid->Create(this, IDC_SEARCH_GRID, gridPos, gridSize);
  // Half of the grid's right edge, in pixels. With the grid at x = 14 and 830 wide, half is 422,
  // and the two visible columns get 402 and 322.
  const int half = (gridPos.x + gridSize.x) / 2;
  m_grid->InsertColumn(EML_FOLDER_COLUMN_PATH, L"EML Files Folder Name", half - 20);
  m_grid->InsertColumn(EML_FOLDER_COLUMN_HIERARCHY, L"Custom Folder Hierarchy", half - 100);
  // Width 0 keeps this column out of sight, though ShowRow still fills it.
  m_grid->InsertColumn(EML_FOLDER_COLUMN_UPDATE, L"Update", 0);
  m_grid->SetColumnReadOnly(EML_FOLDER_COLUMN_PATH, true);
  m_grid->SetColumnReadOnly(EML_FOLDER_COLUMN_UPDATE, true);
  // The way a typed hierarchy gets from the grid into the rows. The row test ignores a change in a
  // grid row that has no entry in m_rows.
  m_grid->Bind(wxEVT_GRID_CELL_CHANGED, [this](wxGridEvent& event) {
    if (event.GetCol() == EML_FOLDER_COLUMN_HIERARCHY && event.GetRow() < m_rows.GetRowCount())
      m_rows.SetHierarchyText(event.GetRow(),
                              m_grid->GetCellText(event.GetRow(), event.GetCol()).ToStdWstring());
  });

  m_columnHint = new wxStaticText(this, IDC_SEARCH_COLUMN_HINT, kColumnHint, pos(7, 313), size(301, 20));
  m_columnHint->Wrap(size(301, 20).x);
  m_ok = new wxButton(this, wxID_OK, L"OK", pos(317, 316), size(50, 14));
  m_ok->SetDefault();
  m_stop = new wxButton(this, IDC_SEARCH_STOP, L"Cancel", pos(372, 316), size(50, 14));

  Bind(wxEVT_BUTTON, &CSearchEMLFolders::OnBrowse, this, IDC_SEARCH_BROWSE);
  Bind(wxEVT_BUTTON, &CSearchEMLFolders::OnSearch, this, IDC_SEARCH_SEARCH);
  Bind(wxEVT_BUTTON, &CSearchEMLFolders::OnStop, this, IDC_SEARCH_STOP);
  Bind(wxEVT_BUTTON, &CSearchEMLFolders::OnRemove, this, IDC_SEARCH_REMOVE);
  Bind(wxEVT_BUTTON, &CSearchEMLFolders::OnRemoveAll, this, IDC_SEARCH_REMOVE_ALL);
  Bind(wxEVT_BUTTON, &CSearchEMLFolders::OnAdd, this, IDC_SEARCH_ADD);
  Bind(wxEVT_BUTTON, &CSearchEMLFolders::OnExportCsv, this, IDC_SEARCH_EXPORT_CSV);
  Bind(wxEVT_BUTTON, &CSearchEMLFolders::OnMapCsv, this, IDC_SEARCH_MAP_CSV);
  // OnOK does not skip the event, so wx's own OK handling does not run and the dialog closes only
  // when OnOK ends it.
  Bind(wxEVT_BUTTON, &CSearchEMLFolders::OnOK, this, wxID_OK);
  Bind(wxEVT_TEXT, &CSearchEMLFolders::OnRootPathChanged, this, IDC_SEARCH_ROOT);
  Bind(wxEVT_CHOICE, &CSearchEMLFolders::OnTrimLevelChanged, this, IDC_SEARCH_TRIM_LEVEL);
  // Escape is the close box here: without a Cancel button wx would press OK instead.
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
    // While a cell editor is shown, Escape goes on to the grid, so it does not close the dialog in
    // the middle of an edit.
    if (event.GetKeyCode() == WXK_ESCAPE && !(m_grid && m_grid->IsCellEditControlShown())) {
      OnCancelRequest();
      return;
    }
    event.Skip();
  });

  m_stop->Enable(true);
  EnableControls(true);
}

int CSearchEMLFolders::ShowModal() {
  // The start-up run: the last confirmed list comes back without the dialog.
  if (m_restore && LoadLastData()) return wxID_OK;
  return kit::WorkerDialog::ShowModal();
}

// The leading "::" is needed: inside the class the plain name finds this member, which hides the
// free function.
bool CSearchEMLFolders::LoadLastData() { return ::LoadLastData(m_root, m_result); }

// ---- controls ------------------------------------------------------------------

void CSearchEMLFolders::EnableListButtons() {
  // Reads m_searching, so callers must set that flag before they refresh the buttons.
  const bool any = m_rows.GetRowCount() > 0 && !m_searching;
  for (int id : {IDC_SEARCH_REMOVE, IDC_SEARCH_REMOVE_ALL, IDC_SEARCH_EXPORT_CSV, IDC_SEARCH_MAP_CSV})
    FindWindow(id)->Enable(any);
}

void CSearchEMLFolders::EnableRootButtons() {
  const bool enable = !m_root.empty() && !m_searching;
  FindWindow(IDC_SEARCH_SEARCH)->Enable(enable);
  FindWindow(IDC_SEARCH_ADD)->Enable(enable);
}

void CSearchEMLFolders::EnableControls(bool enable) {
  EnableListButtons();
  m_trimLevel->Enable(enable);
  m_grid->Enable(enable);
  FindWindow(IDC_SEARCH_BROWSE)->Enable(enable);
  // This button stays usable in both states, as it stops a search or closes the dialog; only
  // OnStop disables it.
  m_stop->Enable(true);
  if (enable) {
    EnableRootButtons();
  } else {
    FindWindow(IDC_SEARCH_SEARCH)->Enable(false);
    FindWindow(IDC_SEARCH_ADD)->Enable(false);
  }
  m_ok->Enable(enable);
}

void CSearchEMLFolders::ShowRow(int row) {
  const EmlFolderRow& r = m_rows.Row(row);
  // Adds at most one grid row, so new rows must be shown in ascending order, each directly after
  // the last one in the grid.
  if (row >= m_grid->GetNumberRows()) m_grid->AddRow({});
  // The rows keep the folders' names as bytes; the grid only shows them.
  m_grid->SetCellText(row, EML_FOLDER_COLUMN_PATH, win::DisplayText(r.path));
  m_grid->SetCellText(row, EML_FOLDER_COLUMN_HIERARCHY, win::DisplayText(r.hierarchy));
  m_grid->SetCellText(row, EML_FOLDER_COLUMN_UPDATE, std::to_wstring(r.update));
  m_grid->SetRowCheck(row, r.checked);
  // The order here is the column order: the path's style goes to column 0, the hierarchy's to
  // column 1.
  const EmlFolderCellStyle* styles[] = {&r.pathStyle, &r.hierarchyStyle};
  for (int col = 0; col < 2; ++col) {
    const EmlFolderCellStyle& style = *styles[col];
    // A cell without a style is given an empty colour, which replaces one left there by a row that
    // stood in this place before.
    m_grid->SetCellTextColour(row, col, style.text ? ToColour(*style.text) : wxColour());
    m_grid->SetCellBackground(row, col, style.background ? ToColour(*style.background) : wxColour());
  }
}

void CSearchEMLFolders::ShowRows() {
  // Surplus rows are cut from the end: with 7 in the grid and 4 in m_rows, 3 go from index 4 on.
  // Which ones go does not matter, because the rest are all rewritten below.
  if (m_grid->GetNumberRows() > m_rows.GetRowCount())
    m_grid->DeleteRows(m_rows.GetRowCount(), m_grid->GetNumberRows() - m_rows.GetRowCount());
  for (int row = 0; row < m_rows.GetRowCount(); ++row) ShowRow(row);
  m_grid->SetHeaderCheckState(m_rows.GetHeaderCheckState());
  m_grid->ForceRefresh();
}

void CSearchEMLFolders::CommitEdit() {
  // Saving raises the cell-changed event, whose handler writes the text to m_rows by row index.
  // This must therefore happen before rows are removed, or the text could land in another row.
  if (m_grid->IsCellEditControlEnabled()) m_grid->SaveEditControlValue();
  m_grid->DisableCellEditControl();
}

void CSearchEMLFolders::ApplyTrimLevel() {
  m_rows.ApplyTrimLevel();
  // The example follows the level in use: level 3 gives "Folder2\Folder3\Folder4\Inbox\Imp".
  m_exampleTarget->SetLabel(TrimFolderLevels(m_rows.GetTrimLevel(), kExampleSourcePath));
  ShowRows();
}

// ---- the search ----------------------------------------------------------------

void CSearchEMLFolders::SetStopState(STOP_STATE state) {
  // The state goes to two places: the base keeps one for the dialog, and the scanner needs its own
  // because the worker runs on that object.
  kit::WorkerDialog::SetStopState(state);
  m_work->scanner.SetStopStates(state);
}

void CSearchEMLFolders::OnSearch(wxCommandEvent&) {
  if (m_root.empty()) {
    kit::ShowMessage(kNoRootMessage);
    return;
  }
  CommitEdit();
  std::shared_ptr<SearchWork> work = m_work;
  // A copy for the worker, as the root box stays editable during the search and m_root can change
  // under it.
  const std::wstring root = m_root;
  // The scanner is reused and may still hold the stop of an earlier search, so it is reset before
  // the worker starts.
  work->scanner.SetStopStates(STOP_STATE_RUN);
  if (!StartWorker([work, root] {
        if (!root.empty()) work->scanner.SearchEmlFolders(root, &work->sink);
      }))
    return;
  // Set only once the worker has started, so a failed start leaves the dialog as it was. The
  // worker's reports are handled on this same thread and cannot come in between. EnableControls
  // reads the flag and has to follow it.
  m_searching = true;
  m_closeAfterSearch = false;
  EnableControls(false);
  m_stop->SetLabel(L"Stop");
}

msg::LRESULT CSearchEMLFolders::OnMessage(msg::UINT message, msg::WPARAM, msg::LPARAM lParam) {
  // The text belongs to the waiting worker and is valid only during this call; keep a copy, not
  // the pointer.
  const std::wstring* text = reinterpret_cast<const std::wstring*>(lParam);
  if (message == WM_SEARCH_STATUS && text) {
    m_hint->SetLabelText(win::DisplayText(*text));  // a path: "&" is no mnemonic
  } else if (message == WM_SEARCH_FOLDER && text) {
    // When the row is not added the grid stays as it is; a new row is shown as the last one.
    if (m_rows.AddSearchRow(*text)) ShowRow(m_rows.GetRowCount() - 1);
  }
  return 0;
}

void CSearchEMLFolders::OnWorkFinished() {
  // Cleared first, because the timer's EnableControls decides by this flag which buttons come
  // back.
  m_searching = false;
  m_stop->SetLabel(L"Cancel");
  m_stop->Enable(true);
  if (m_closeAfterSearch) {  // the user asked to stop and leave
    EndModal(wxID_CANCEL);
    return;
  }
  m_enableTimer.StartOnce(400);
  m_hint->SetLabel(kRootHint);
  // The status texts replaced the wrapped hint, so its line breaks have to be made again.
  m_hint->Wrap(ConvertDialogToPixels(wxSize(394, 22)).x);
  // Comes before ApplyTrimLevel, which ends in ShowRows and so draws the new checks too.
  m_rows.CheckHeader().CheckNewRows();
  ApplyTrimLevel();
}

void CSearchEMLFolders::OnStop(wxCommandEvent&) {
  if (m_searching) {
    // Blocks a second click until OnWorkFinished enables the button again. m_closeAfterSearch is
    // not set here, so the dialog stays open with the rows found so far.
    m_stop->Enable(false);
    SetStopState(STOP_STATE_STOP);
  } else {
    EndModal(wxID_CANCEL);
  }
}

void CSearchEMLFolders::OnCancelRequest() {
  // Escape and the close box: while searching, the stop question; a Yes
  // closes the dialog once the search has ended.
  if (m_searching) {
    if (AskToStop()) m_closeAfterSearch = true;
    return;
  }
  EndModal(wxID_CANCEL);
}

// ---- commands ------------------------------------------------------------------

void CSearchEMLFolders::OnBrowse(wxCommandEvent&) {
  kit::FolderPickerRequest request;
  request.title = L"Select The Target Folder";
  request.initialFolder = m_root;
  std::wstring path;
  if (!kit::PickFolder(request, path) || path.empty()) return;
  // "/mail/" becomes "/mail". The root folder "/" would become empty, so it is put back on the
  // next line.
  std::wstring root = win::TrimRightChars(path, L"/");
  if (root.empty()) root = L"/";
  // ChangeValue sends no text event, so OnRootPathChanged does not run and m_root has to be set
  // here.
  m_rootEdit->ChangeValue(root);
  m_root = root;
  if (!m_searching) EnableRootButtons();
}

void CSearchEMLFolders::OnRootPathChanged(wxCommandEvent&) {
  const std::wstring text = m_rootEdit->GetValue().ToStdWstring();
  const std::wstring trimmed = win::Trim(text);
  // Again without an event, so this handler does not call itself. " /mail" becomes "/mail" in the
  // box and in m_root alike.
  if (trimmed != text) m_rootEdit->ChangeValue(trimmed);
  m_root = trimmed;
  if (!m_searching) EnableRootButtons();
}

void CSearchEMLFolders::OnAdd(wxCommandEvent&) {
  if (m_root.empty()) {
    kit::ShowMessage(kNoRootMessage);
    return;
  }
  // The list is asked before the disk, so a folder already listed is refused without being
  // scanned.
  if (m_rows.IsFolderListed(m_root)) {
    kit::ShowMessage(L"EML folder already exists.");
    return;
  }
  // A scanner of its own: the search's may still hold the stop of the last search.
  CEmlFolderScanner probe;
  if (!probe.FolderHasEmlFile(m_root)) {
    kit::ShowMessage(L"Selected folder have no EML File.");
    return;
  }
  CommitEdit();
  m_rows.AddFolderRow(m_root);
  ShowRow(m_rows.GetRowCount() - 1);
  m_grid->MakeCellVisible(m_rows.GetRowCount() - 1, 0);
  // The first row makes the list buttons usable, which this call brings about.
  EnableControls(true);
}

void CSearchEMLFolders::OnRemove(wxCommandEvent&) {
  const std::vector<int> selected = m_grid->GetSelectedRowIndexes();
  if (selected.empty()) {
    kit::ShowMessage(L"Please Select at least one folder.");
    return;
  }
  if (!kit::AskYesNo(L"Are you sure you want to remove selected files?")) return;
  CommitEdit();
  m_rows.RemoveRows(selected);
  // The rows below the removed ones move up, so the old selection would now mark other folders.
  m_grid->ClearSelection();
  // Worked out after the removal and before ShowRows, which copies the header state to the grid.
  m_rows.CheckHeader().UpdateHeaderCheckState();
  ShowRows();
  EnableListButtons();
}

void CSearchEMLFolders::OnRemoveAll(wxCommandEvent&) {
  CommitEdit();
  m_rows.RemoveAllRows();
  // As in OnRemove, the header state is renewed between the removal and the redraw.
  m_rows.CheckHeader().UpdateHeaderCheckState();
  ShowRows();
  EnableListButtons();
}

void CSearchEMLFolders::OnTrimLevelChanged(wxCommandEvent&) {
  CommitEdit();
  m_rows.SetTrimLevel(m_trimLevel->GetSelection());
  ApplyTrimLevel();
}

void CSearchEMLFolders::OnExportCsv(wxCommandEvent&) {
  if (m_rows.GetRowCount() == 0) {
    kit::ShowMessage(L"List is Empty.");
    return;
  }
  // Without this the export would miss a hierarchy still being typed, as the map is given the rows
  // and not the grid.
  CommitEdit();
  CCSVFolderMap map(m_rows);
  map.m_columns = {EML_FOLDER_COLUMN_PATH, EML_FOLDER_COLUMN_HIERARCHY};
  map.ChooseAndExport();
}

void CSearchEMLFolders::OnMapCsv(wxCommandEvent&) {
  if (m_rows.GetRowCount() == 0) {
    kit::ShowMessage(L"List is Empty.");
    return;
  }
  CommitEdit();
  CCSVFolderMap map(m_rows);
  map.m_keyColumn = EML_FOLDER_COLUMN_PATH;
  map.m_columns = {EML_FOLDER_COLUMN_PATH};
  map.ChooseAndImport();
  // The import works on m_rows, so the grid shows nothing of it until this redraw.
  ShowRows();
}

void CSearchEMLFolders::OnOK(wxCommandEvent&) {
  if (m_searching) return;
  CommitEdit();
  std::wstring message;
  // The tree's folders are passed along as the other list to check against; the pointer is null
  // when the caller set none.
  const bool ok = m_rows.CheckBeforeOk(m_treeFolders, message);
  // Comes before the test of ok, so that the grid shows the rows as the check left them while the
  // message is up.
  ShowRows();
  if (!ok) {
    kit::ShowMessage(message);
    return;
  }
  // Reached only after the check has passed; a refused OK leaves m_result untouched.
  m_rows.BuildResultList(m_result);
  std::wstring error;
  SaveLastData(m_root, m_result, error);  // a list that cannot be saved still goes to the tree
  EndModal(wxID_OK);
}

/*
 * Builds the main window and turns its clicks into work. Ribbon buttons, menu items and the
 * buttons beside the ribbon end in ExecuteCommand, apart from the Style button, which opens a
 * menu, and the theme items, which OnMenu passes to the kit. Selecting a folder fills the grid
 * through a modal progress dialog. Previewing a row copies its message, has the scratch session
 * turn the copy into HTML and shows the result. The session, the dialogs and the preview factory
 * may each be absent, so they are tested before use.
 */
#include "MainFrame.h"

#include <wx/aui/framemanager.h>
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/ribbon/bar.h>
#include <wx/ribbon/buttonbar.h>
#include <wx/ribbon/page.h>
#include <wx/ribbon/panel.h>
#include <wx/weakref.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include <filesystem>

#include "AppThemes.h"
#include "ScratchPstLogon.h"
#include "eml/FileSystemUtils.h"
#include "eml/SearchEMLFolders.h"
#include "kit/MessageBox.h"
#include "kit/VisualTheme.h"
#include "kit/WxTheme.h"
#include "ui/DlgItemProgress.h"
#include "ui/PreviewFiles.h"
#include "ui/PreviewPage.h"
#include "ui/ResourceImages.h"
#include "win/Text.h"

#ifndef PELMARK_HOME_PAGE
#define PELMARK_HOME_PAGE "https://www.tovana-software.example/mailvane"
#endif

namespace {

constexpr int kFolderPaneId = 1;
constexpr int kPreviewPaneId = 2;
constexpr int kCaptionBarId = 10;

// The preview pane until the real one is given: an empty page.
class EmptyPreviewPane : public IPreviewPane {
 public:
  explicit EmptyPreviewPane(wxWindow* parent) : m_window(new wxPanel(parent, kPreviewPaneId)) {
    m_window->SetBackgroundColour(*wxWHITE);
  }
  wxWindow* GetWindow() override { return m_window; }
  void SetPreviewHeader(const std::wstring&, const std::wstring&, const std::wstring&, const std::wstring&,
                        const std::vector<std::wstring>&) override {}
  void ShowPreviewFile(const std::wstring&) override {}
  void ShowPreviewNotice(const std::wstring&) override {}

 private:
  // Not owned: wx deletes the panel together with its parent window.
  wxWindow* m_window;
};

// On POSIX a path takes narrow bytes as they stand, so the wide text is turned into UTF-8 first.
std::filesystem::path NativePath(const std::wstring& path) { return std::filesystem::path(win::ToUtf8(path)); }

// An index outside the strip gives an empty bitmap instead of a read past the end: with 12 cells,
// index 17 yields wxBitmap(). A strip that yields no cells thus leaves the buttons without
// pictures, but still there.
wxBitmap Cell(const std::vector<wxBitmap>& cells, int index) {
  return index >= 0 && index < static_cast<int>(cells.size()) ? cells[index] : wxBitmap();
}

}  // namespace

CMainFrame::CMainFrame(MainFrameParts parts)
    : wxFrame(nullptr, wxID_ANY, kit::kAppTitle, wxDefaultPosition, wxSize(1100, 760)),
      m_parts(std::move(parts)),
      m_panes(std::make_unique<wxAuiManager>(this)) {
  const wxBitmap icon = LoadResourceBitmap(IDR_MAINFRAME);
  if (icon.IsOk()) {
    wxIcon frameIcon;
    frameIcon.CopyFromBitmap(icon);
    SetIcon(frameIcon);
  }

  auto* top = new wxPanel(this, wxID_ANY);
  BuildRibbon(top);
  auto* topSizer = new wxBoxSizer(wxHORIZONTAL);
  auto* mainButton = new wxBitmapButton(top, wxID_ANY, LoadResourceBitmap(IDB_MAIN_BUTTON),
                                        wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
  mainButton->SetToolTip(
      L"Main Button\nClick here to see everything you can do with your selected EML file folder, including item "
      L"saving, exporting or search etc.");
  mainButton->Bind(wxEVT_BUTTON, [this, mainButton](wxCommandEvent&) {
    wxMenu menu;
    menu.Append(ID_ADD_FOLDERS, L"Add");
    menu.AppendSeparator();
    menu.Append(ID_APP_EXIT, L"Exit");
    // PopupMenu expects frame coordinates, so the button's lower left corner is converted from the
    // screen. With the button at (110, 240), 40 high, and the frame's client area starting at
    // (100, 200), the menu opens at (10, 80). The chosen id then arrives in OnMenu.
    PopupMenu(&menu, ScreenToClient(mainButton->GetScreenPosition() + wxPoint(0, mainButton->GetSize().y)));
  });
  topSizer->Add(mainButton, 0, wxALIGN_TOP | wxALL, 2);
  topSizer->Add(m_ribbon, 1, wxEXPAND);
  topSizer->Add(BuildTabRow(top), 0, wxALIGN_TOP | wxTOP | wxRIGHT, 2);
  top->SetSizer(topSizer);

  CreateStatusBar(1);  // stays empty

  m_folderView = new CVNFolderView(this, kFolderPaneId);
  m_folderView->Tree().SetSelectionHandler([this](wxTreeItemId node) { ShowFolderItems(node); });

  // Both a missing factory and one that returns null end in the empty page, so m_preview is set
  // from here on and the other methods use it without a test.
  m_preview = m_parts.makePreviewPane ? m_parts.makePreviewPane(this) : nullptr;
  if (!m_preview) m_preview = std::make_unique<EmptyPreviewPane>(this);

  // The caption bar sits above the item list.
  auto* centre = new wxPanel(this, wxID_ANY);
  m_captionBar = new wxPanel(centre, kCaptionBarId);
  m_captionText = new wxStaticText(m_captionBar, wxID_ANY, wxEmptyString);
  auto* captionSizer = new wxBoxSizer(wxHORIZONTAL);
  captionSizer->Add(m_captionText, 1, wxALIGN_CENTER_VERTICAL | wxLEFT | wxTOP | wxBOTTOM, 6);
  m_captionBar->SetSizer(captionSizer);
  m_itemView = new CVNItemView(centre, wxID_ANY);
  m_itemView->SetCaptionHandler([this](const std::wstring& text) { SetCaptionBarText(text); });
  m_itemView->Grid().SetPreviewHandler([this](int row) { PreviewItemRow(row); });
  auto* centreSizer = new wxBoxSizer(wxVERTICAL);
  centreSizer->Add(m_captionBar, 0, wxEXPAND);
  centreSizer->Add(m_itemView, 1, wxEXPAND);
  centre->SetSizer(centreSizer);

  // The best size is read after the ribbon is realised and the sizer is set, when it covers the
  // finished content. Using it as the minimum too keeps the layout from squeezing the ribbon.
  m_panes->AddPane(top, wxAuiPaneInfo().Name("ribbon").Top().CaptionVisible(false).Floatable(false)
                            .Movable(false).Gripper(false).PaneBorder(false).Resizable(false)
                            .BestSize(top->GetBestSize()).MinSize(top->GetBestSize()));
  m_panes->AddPane(m_folderView, wxAuiPaneInfo().Name("folders").Caption(kFolderPaneCaption).Left()
                                     .Gripper(true).BestSize(260, 200).MinSize(120, 100));
  m_panes->AddPane(m_preview->GetWindow(), wxAuiPaneInfo().Name("preview").Caption(kPreviewPaneCaption)
                                               .Bottom().Gripper(true).BestSize(300, 260).MinSize(100, 80));
  m_panes->AddPane(centre, wxAuiPaneInfo().Name("items").CenterPane());

  m_itemView->OnInitialUpdate();
  m_itemView->SetCaption(L"");
  // Needs the caption bar, the ribbon and the pane manager, so it follows their creation. The
  // application sets its theme hook only after this constructor, so the frame fetches the current
  // theme itself.
  ApplyThemeToFrame(kit::VisualThemes::GetCurrent());
  // AddPane only records the panes; nothing is laid out until Update.
  m_panes->Update();

  Bind(wxEVT_RIBBONBUTTONBAR_CLICKED, &CMainFrame::OnRibbonButton, this);
  Bind(wxEVT_MENU, &CMainFrame::OnMenu, this);
  Bind(wxEVT_CLOSE_WINDOW, &CMainFrame::OnCloseWindow, this);
  Bind(wxEVT_IDLE, &CMainFrame::OnIdle, this);
}

// wx requires the manager to be detached before the window it manages is destroyed. In the
// destructor's body the frame is still whole.
CMainFrame::~CMainFrame() { m_panes->UnInit(); }

void CMainFrame::BuildRibbon(wxWindow* top) {
  m_ribbon = new wxRibbonBar(top, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                             wxRIBBON_BAR_FLOW_HORIZONTAL | wxRIBBON_BAR_SHOW_PAGE_LABELS |
                                 wxRIBBON_BAR_SHOW_PANEL_EXT_BUTTONS);
  // The numbers in the table below are indices into these two strips. A button takes the same
  // index from both: MSG uses large cell 3 and small cell 3. A panel's icon comes from the small
  // strip alone.
  const std::vector<wxBitmap> large = CutImageStrip(LoadResourceBitmap(IDB_RIBBON_LARGE), 32);
  const std::vector<wxBitmap> small = CutImageStrip(LoadResourceBitmap(IDB_RIBBON_SMALL), 16);

  struct Button {
    int id;
    const wchar_t* text;
    int image;
  };
  struct Panel {
    const wchar_t* text;
    int icon;
    std::vector<Button> buttons;
  };
  const Panel panels[] = {
      {L"Actions", 0, {{ID_ADD_FOLDERS, L"Add", 0}, {ID_CLOSE_FOLDERS, L"Close", 1}, {ID_FOLDER_PROPERTY, L"Property", 2}}},
      {L"Export EML In",
       4,
       {{ID_EXPORT_PST, L"Outlook PST", 4},
        {ID_EXPORT_OFFICE365, L"Office365", 8},
        {ID_EXPORT_EXCHANGE, L"On-Premises Exchange", 5},
        {ID_EXPORT_PROFILE, L"Outlook Profile", 11},
        {ID_EXPORT_MSG, L"MSG", 3}}},
      {L"Exit", 17, {{ID_APP_EXIT, L"Exit", 17}}},
  };
  auto* page = new wxRibbonPage(m_ribbon, wxID_ANY, L"Mailvane");
  for (const Panel& p : panels) {
    auto* panel = new wxRibbonPanel(page, wxID_ANY, p.text, Cell(small, p.icon), wxDefaultPosition, wxDefaultSize,
                                    wxRIBBON_PANEL_NO_AUTO_MINIMISE);
    auto* bar = new wxRibbonButtonBar(panel);
    for (const Button& b : p.buttons) {
      bar->AddButton(b.id, b.text, Cell(large, b.image), Cell(small, b.image), wxNullBitmap, wxNullBitmap,
                     wxRIBBON_BUTTON_NORMAL, wxEmptyString);
    }
    // Kept because UpdateCommandStates has to search the bars for a command's button.
    m_buttonBars.push_back(bar);
  }
  // Has to follow the last button: wx works out the ribbon's layout from the content present at
  // this call.
  m_ribbon->Realise();
}

wxWindow* CMainFrame::BuildTabRow(wxWindow* top) {
  auto* row = new wxPanel(top, wxID_ANY);
  auto* sizer = new wxBoxSizer(wxHORIZONTAL);
  const std::pair<int, const wchar_t*> buttons[] = {
      {ID_ABOUT, L"About"}, {ID_HELP_FILE, L"Help"}, {ID_HOME_PAGE, L"Home Page"}, {ID_STYLE_MENU, L"Style \u25BE"}};
  for (const auto& [id, text] : buttons) {
    // Window ids stop below 32767; the command id travels with the click.
    auto* button = new wxButton(row, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT | wxBORDER_NONE);
    // Style needs its button to place the menu under, and ExecuteCommand has no case for its id,
    // so it gets a handler of its own.
    if (id == ID_STYLE_MENU) {
      button->SetToolTip(L"Modify Visual Style\nChoose one of the following looks:\r\nBlue, Black, Silver or Aqua");
      button->Bind(wxEVT_BUTTON, [this, button](wxCommandEvent&) { ShowStyleMenu(button); });
    } else {
      // The id is copied through an init-capture because C++17 does not let a lambda capture a
      // structured binding by name.
      button->Bind(wxEVT_BUTTON, [this, id = id](wxCommandEvent&) { ExecuteCommand(id); });
    }
    sizer->Add(button, 0, wxLEFT, 4);
    m_tabButtons.push_back(button);
  }
  row->SetSizer(sizer);
  return row;
}

void CMainFrame::ShowStyleMenu(wxWindow* under) {
  wxMenu menu;
  const int current = kit::VisualThemes::GetCurrent();
  for (const AppTheme& theme : GetAppThemes()) {
    if (theme.menuText == nullptr) continue;
    // Neighbouring radio items form one group, so checking the current theme's item clears the
    // others. With code 27 current, the mark goes to the item with command 32950. The item carries
    // the command id, which OnMenu turns back into a theme code.
    menu.AppendRadioItem(theme.commandId, theme.menuText);
    if (theme.themeCode == current) menu.Check(theme.commandId, true);
  }
  PopupMenu(&menu, ScreenToClient(under->GetScreenPosition() + wxPoint(0, under->GetSize().y)));
}

void CMainFrame::OnRibbonButton(wxCommandEvent& event) {
  // Taken before the command runs, since the command may close the window. The queued call comes
  // later from the event loop, and the weak reference is null by then if the bar has been
  // destroyed.
  wxWeakRef<wxRibbonButtonBar> bar(dynamic_cast<wxRibbonButtonBar*>(event.GetEventObject()));
  ExecuteCommand(event.GetId());
  // A dialog that the command opened took the pointer's leaving of the button
  // with it: the button would stay lit, its label hard to read in a dark
  // theme, while the pointer is elsewhere. The bar is told that it left.
  CallAfter([bar] {
    // With the pointer still over the bar there is nothing to correct: the lit button may be the
    // one under it.
    if (!bar || bar->GetScreenRect().Contains(wxGetMousePosition())) return;
    wxMouseEvent leave(wxEVT_LEAVE_WINDOW);
    leave.SetEventObject(bar.get());
    bar->ProcessWindowEvent(leave);
  });
}

void CMainFrame::OnMenu(wxCommandEvent& event) {
  // Zero means that the id belongs to no theme, so a theme registered with code 0 could not be
  // chosen from the menu.
  const int theme = kit::VisualThemes::ThemeForCommand(event.GetId());
  if (theme != 0) {
    kit::VisualThemes::SetCurrent(theme);  // the application's hook repaints the frame
    return;
  }
  ExecuteCommand(event.GetId());
}

// The update rules are not asked here, so a handler has to cope when they do not hold:
// ExportCheckedFolders, for one, counts the checked folders itself.
void CMainFrame::ExecuteCommand(int id) {
  switch (id) {
    case ID_ADD_FOLDERS: OnAddFolders(); break;
    case ID_CLOSE_FOLDERS: OnCloseFolders(); break;
    case ID_FOLDER_PROPERTY: OnFolderProperty(); break;
    case ID_EXPORT_PST: ExportCheckedFolders(EXPORT_TYPE_PST); break;
    case ID_EXPORT_OFFICE365: ExportCheckedFolders(EXPORT_TYPE_OFFICE365); break;
    case ID_EXPORT_EXCHANGE: ExportCheckedFolders(EXPORT_TYPE_EXCHANGE); break;
    case ID_EXPORT_PROFILE: ExportCheckedFolders(EXPORT_TYPE_PROFILE); break;
    case ID_EXPORT_MSG: ExportCheckedFolders(EXPORT_TYPE_MSG); break;
    case ID_ABOUT: OnAbout(); break;
    case ID_HELP_FILE: OnHelpFile(); break;
    case ID_HOME_PAGE: OnHomePage(); break;
    // An unforced close goes through OnCloseWindow, so the user is asked first and may refuse.
    case ID_APP_EXIT: Close(false); break;
    default: break;
  }
}

bool CMainFrame::IsCommandEnabled(int id) const {
  CVNFoldersTree& tree = m_folderView->Tree();
  switch (id) {
    case ID_CLOSE_FOLDERS:
    case ID_FOLDER_PROPERTY:
      return tree.HasFolderNodes();
    case ID_EXPORT_PST:
    case ID_EXPORT_OFFICE365:
    case ID_EXPORT_EXCHANGE:
    case ID_EXPORT_PROFILE:
    case ID_EXPORT_MSG:
      return tree.HasCheckedNode();
    // A command without a rule counts as enabled, so a new one can be clicked until it gets a case
    // above.
    default:
      return true;
  }
}

void CMainFrame::UpdateCommandStates() {
  // A ribbon command missing from this list would keep the state it was built with, whatever
  // IsCommandEnabled says about it.
  for (int id : {ID_ADD_FOLDERS, ID_CLOSE_FOLDERS, ID_FOLDER_PROPERTY, ID_EXPORT_PST, ID_EXPORT_OFFICE365,
                 ID_EXPORT_EXCHANGE, ID_EXPORT_PROFILE, ID_EXPORT_MSG, ID_APP_EXIT}) {
    const bool enable = IsCommandEnabled(id);
    for (wxRibbonButtonBar* bar : m_buttonBars) {
      // Each ribbon panel has its own bar, so a command is looked up on every bar and skipped
      // where it is absent.
      if (bar->GetItemById(id) != nullptr) bar->EnableButton(id, enable);
    }
  }
}

void CMainFrame::OnIdle(wxIdleEvent& event) {
  // Polling in idle time lets the buttons follow the tree's nodes and check marks without the tree
  // having to report a change.
  UpdateCommandStates();
  event.Skip();
}

void CMainFrame::PostStartupWork() {
  CallAfter([this] { OnStartupWork(); });
}

void CMainFrame::OnStartupWork() {
  m_preview->ShowPreviewFile(L"");
  SetTitle(kit::kAppTitle);

  if (m_parts.scratchSession) {
    std::wstring error;
    const std::wstring path = GetTempFolder(error) + L"/" + kScratchPstFileName;
    // Without a private temporary folder there is no safe place for the store.
    const bool opened = !error.empty() ? false : m_parts.scratchSession->OpenTempPst(path, error);
    // A failed open does not end the start. Previews still work without the store, because
    // PreviewItemRow falls back to the raw message when the import fails.
    if (!opened && !error.empty()) kit::ShowMessage(error);
  }

  CVNFoldersTree& tree = m_folderView->Tree();
  if (tree.GetRootItem().IsOk()) tree.Expand(tree.GetRootItem());

  // The flag puts the folder dialog into restore mode for this one run. OnAddFolders returns only
  // after its modal dialog has closed, so the flag holds for the whole dialog and is down again
  // for later Add commands. The start-up work likewise counts as done only after that.
  m_startupWork = true;
  OnAddFolders();
  m_startupWork = false;
  m_startupDone = true;
}

void CMainFrame::OnAddFolders() {
  CSearchEMLFolders dialog(this);
  dialog.SetRestoreMode(m_startupWork);
  // The dialog receives a pointer to the tree's own list, not a copy. The results are added only
  // after an OK, so any other ending adds nothing.
  dialog.SetTreeFolders(&m_folderView->Tree().GetFolderList());
  if (dialog.ShowModal() == wxID_OK) m_folderView->Tree().AddFolders(dialog.GetResultList());
}

void CMainFrame::OnCloseFolders() {
  if (!m_parts.dialogs) return;
  CVNFoldersTree& tree = m_folderView->Tree();
  // The nodes are rebuilt only when the dialog returns true; otherwise the tree keeps its nodes as
  // they are.
  if (m_parts.dialogs->RunCloseFoldersDialog(this, tree.GetFolderList())) tree.RebuildTree();
}

void CMainFrame::OnFolderProperty() {
  if (m_parts.dialogs) m_parts.dialogs->RunFolderPropertyDialog(this, m_folderView->Tree().GetFolderList());
}

void CMainFrame::ExportCheckedFolders(int exportType) {
  int count = 0;
  const EmlFolderInfoList& checked = m_folderView->Tree().CollectCheckedFolders(count);
  if (count < 1) {
    kit::ShowMessage(kNoFolderChecked);
    return;
  }
  // The wizard only borrows the scratch session, which m_parts goes on owning. The pointer is null
  // when the frame was built without one.
  if (m_parts.dialogs) m_parts.dialogs->RunExportWizard(this, exportType, checked, m_parts.scratchSession.get());
}

void CMainFrame::OnAbout() {
  if (m_parts.dialogs) m_parts.dialogs->RunAboutDialog(this);
}

void CMainFrame::OnHelpFile() {
  const std::wstring path = GetProgramFolder() + L"/" + kHelpFileName;
  // With an error code given, exists() returns false instead of throwing, so a lookup that fails
  // also ends in the missing-file message.
  std::error_code ignored;
  if (!std::filesystem::exists(NativePath(path), ignored)) {
    kit::ShowMessage(kHelpFileMissing);
    return;
  }
  OpenWithDesktop(path);
}

void CMainFrame::OnHomePage() { OpenWithDesktop(win::FromUtf8(PELMARK_HOME_PAGE)); }

bool CMainFrame::OpenWithDesktop(const std::wstring& target) {
  // A handler given with the parts takes over completely, and its result is returned as it is.
  if (m_parts.openWithDesktop) return m_parts.openWithDesktop(target);
  // Searching backwards from position 0 tests only the start of the text, and "https" matches as
  // well. A path such as the help file's, which begins with its folder, goes to the default
  // application.
  if (target.rfind(L"http", 0) == 0) return wxLaunchDefaultBrowser(target);
  return wxLaunchDefaultApplication(target);
}

void CMainFrame::ShowFolderItems(wxTreeItemId node) {
  CVNItemList& grid = m_itemView->Grid();
  // List and preview are cleared before the node is examined, so a node without a record or a path
  // leaves both empty instead of showing the previous folder.
  grid.RemoveAllRows();
  m_preview->ShowPreviewFile(L"");
  if (!node.IsOk()) return;
  const ST_EML_ITEM_FOLDER_INFO* record = m_folderView->Tree().FindFolderInfo(node);
  if (record == nullptr || record->folderPath.empty()) return;
  const std::wstring nodeText = m_folderView->Tree().GetItemText(node).ToStdWstring();
  // While the rows come in, the caption names their folder, not the last one.
  m_itemView->SetCaption(nodeText);
  {
    CDlgItemProgress progress(this);
    progress.SetFolderPath(record->folderPath);
    progress.SetGrid(&grid);
    // Blocks until the dialog ends, so the count caption below is made after the listing. The
    // braces destroy the dialog before the grid is touched again.
    progress.ShowModal();
  }
  // The grid puts its cursor on the first row that arrives, which selects it;
  // the pane shows the default page, so no row may look previewed.
  grid.ClearSelection();
  m_itemView->SetItemCountCaption(nodeText);
  grid.ForceRefresh();
}

void CMainFrame::PreviewItemRow(int row) {
  // A negative row stands for no row: the pane returns to its default page.
  if (row < 0) {
    m_preview->ShowPreviewFile(L"");
    return;
  }
  const CVNItemList& grid = m_itemView->Grid();
  std::wstring reason;
  const std::wstring folder = PreparePreviewFile(reason);
  if (folder.empty()) {
    m_preview->ShowPreviewNotice(kPreviewNotMade + reason);
    return;
  }
  // A new GUID for each preview keeps the names apart from those of the file the pane still shows.
  // The page takes the copy's name plus a suffix: X.eml gives X.eml.html.
  const std::wstring copy = folder + L"/" + NewGuidText() + L".eml";
  // Used directly as the source of the copy, so this column has to hold a path that can be opened,
  // not a bare file name.
  const std::wstring path = grid.GetCellText(row, EML_ITEM_COLUMN_FILE_NAME);
  const std::wstring subject = grid.GetCellText(row, EML_ITEM_COLUMN_SUBJECT);
  const std::wstring from = grid.GetCellText(row, EML_ITEM_COLUMN_FROM);
  const std::wstring to = grid.GetCellText(row, EML_ITEM_COLUMN_TO);
  const std::wstring date = grid.GetCellText(row, EML_ITEM_COLUMN_DATE);

  std::error_code ignored;
  // Working on a copy keeps the import and the removal below away from the user's own message. A
  // failed copy is not reported here; the check for the page at the end decides what is shown.
  std::filesystem::copy_file(NativePath(path), NativePath(copy), ignored);  // fails when the copy exists

  std::wstring html = copy + L".html";
  std::wstring error;
  std::vector<std::wstring> attachmentNames;
  // Without a session this is false straight away, the attachment list stays empty and the raw
  // message is used.
  const bool ok = m_parts.scratchSession &&
                  m_parts.scratchSession->ImportPreviewItem(copy, html, attachmentNames, error);
  // The fields come from the grid, not from the import, so the header is filled even when the
  // conversion fails.
  m_preview->SetPreviewHeader(subject, from, to, date, attachmentNames);
  // The message itself is shown when it cannot be converted: as text, since
  // its markup must never be rendered. A message without a body gets an
  // empty page below its header.
  if (!ok) {
    WriteRawPreviewFile(copy, html);
  } else if (!std::filesystem::exists(NativePath(html), ignored)) {
    WriteEmptyPreviewFile(html);
  }
  // The copy has to last until here, because the raw fallback is written from it.
  if (std::filesystem::exists(NativePath(copy), ignored)) std::filesystem::remove(NativePath(copy), ignored);
  // Tests the outcome of all three routes at once, the import, the raw text and the empty page, so
  // the pane is not sent to a file that is not there.
  if (!std::filesystem::is_regular_file(NativePath(html), ignored)) {
    m_preview->ShowPreviewNotice(std::wstring(kPreviewNotMade) + L"The file \"" + html + L"\" could not be written.");
    return;
  }
  m_preview->ShowPreviewFile(html);
}

void CMainFrame::SetCaptionBarText(const std::wstring& text) {
  // Worked out before the label changes, since it needs the old text. Going from no text to
  // "Inbox" repaints the whole bar, as does going back; from "Inbox" to "Sent" only the label
  // changes.
  const bool redraw = text.empty() || m_captionText->GetLabel().empty();
  m_captionText->SetLabelText(text);  // folder names: "&" is no mnemonic
  if (redraw) m_captionBar->Refresh();
}

// Undoes the escaping done by SetLabelText: "R&D" comes back as it was set, where GetLabel would
// return "R&&D".
std::wstring CMainFrame::GetCaptionBarText() const { return m_captionText->GetLabelText().ToStdWstring(); }

void CMainFrame::ApplyThemeToFrame(int themeCode) {
  SetTitle(kit::kAppTitle);
  const kit::ThemeColours colours = kit::GetThemeColours(themeCode);
  m_captionBar->SetBackgroundColour(kit::ToWxColour(colours.captionFace));
  m_captionText->SetForegroundColour(kit::ToWxColour(colours.captionText));
  m_captionBar->Refresh();
  m_ribbon->GetParent()->SetBackgroundColour(kit::ToWxColour(colours.ribbonFace));
  // Reaches only the direct children, the main button and the tab row's panel. The tab buttons lie
  // one level deeper and are coloured separately; the ribbon is left to ApplyThemeToRibbon.
  for (wxWindow* child : m_ribbon->GetParent()->GetChildren()) {
    if (child != m_ribbon) child->SetBackgroundColour(kit::ToWxColour(colours.ribbonFace));
  }
  // The buttons beside the ribbon sit on its face: they take its text colour,
  // or a dark theme leaves dark text on a dark face.
  for (wxWindow* button : m_tabButtons) {
    button->SetBackgroundColour(kit::ToWxColour(colours.ribbonFace));
    button->SetForegroundColour(kit::ToWxColour(colours.ribbonText));
    button->Refresh();
  }
  m_ribbon->GetParent()->Refresh();
  // Stored before the ribbon is themed, which takes its accent colour from it: theme 27 gives
  // index 2, theme 5 gives 0.
  m_accentIndex = AccentColourIndexForTheme(themeCode);
  kit::ApplyThemeToRibbon(*m_ribbon, themeCode, kit::GetAccentColour(m_accentIndex));
  kit::ApplyThemeToPanes(*m_panes, themeCode);
}

void CMainFrame::OnCloseWindow(wxCloseEvent& event) {
  // A close that cannot be refused, such as a forced one, skips the question, as a "No" could not
  // be honoured.
  if (event.CanVeto() && !kit::AskYesNo(kCloseQuestion)) {
    event.Veto();
    return;
  }
  // The event is not skipped, so this call alone ends the window. wx defers deleting a top-level
  // window, which lets this handler return first.
  Destroy();
}

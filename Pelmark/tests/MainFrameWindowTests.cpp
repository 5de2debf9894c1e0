/*
 * Drives the real main frame through startup, listing, preview, export and shutdown, with fakes
 * for the scratch store, the preview pane and the dialogs in all but the last test. The fakes log
 * what they receive in one Calls record owned by the fixture, and the same record carries the
 * tests' instructions to them. The parts factory supplies the fakes, so a test sets its saved
 * list, its factory and its dialog watcher before Start(). Message boxes end up in the UiScript's
 * request list. Results that need the event loop are awaited with RunLoopUntil or Settle.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>
#include <wx/webview.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/ribbon/buttonbar.h>
#include <wx/uiaction.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "AppThemes.h"
#include "CorvelApp.h"
#include "MainFrame.h"
#include "ScratchPstLogon.h"
#include "SingleInstance.h"
#include "UserInput.h"
#include "WxTestApp.h"
#include "eml/FileSystemUtils.h"
#include "eml/SaveLastData.h"
#include "eml/SearchEMLFolders.h"
#include "kit/UiScript.h"
#include "kit/VisualTheme.h"
#include "com/ClassRegistry.h"
#include "ui/DlgItemPriview.h"
#include "ui/DlgItemProgress.h"
#include "ui/PreviewPage.h"
#include "ui/VNPreviewView.h"
#include "win/Text.h"
#include "win/tests/TestFolder.h"

namespace {

using kit::testing::RunLoopUntil;

// What the frame handed to the parts that are not built here.
struct Calls {
  // An empty path means the default page, so showing no message still adds an entry.
  std::vector<std::wstring> previewFiles;
  std::vector<std::wstring> scratchPaths;
  std::vector<std::wstring> opened;
  // One entry per wizard run: the export type and the folder paths in the order the frame passed
  // them.
  std::vector<std::pair<int, std::vector<std::wstring>>> exports;
  int propertyRuns = 0;
  int aboutRuns = 0;
  // Compared exactly with each record's folderPath; when nothing matches, the fake dialog removes
  // nothing and returns false.
  std::wstring closeFolder;  // the folder the close dialog removes
  std::wstring scratchError;  // the scratch store fails with it when set
  std::vector<std::wstring> notices;  // the reasons the default page gave
  bool converts = false;  // the scratch store converts messages (writing no body)
};

class FakeScratch : public IScratchPstSession {
 public:
  explicit FakeScratch(Calls& calls) : m_calls(calls) {}
  // The result is derived from the error text, so the two cannot disagree: an empty scratchError
  // means the store opened.
  bool OpenTempPst(const std::wstring& path, std::wstring& errorText) override {
    m_calls.scratchPaths.push_back(path);
    errorText = m_calls.scratchError;
    return errorText.empty();
  }
  // Leaves the output list and the error text untouched, so with converts set the caller is told
  // of success although no body file exists.
  bool ImportPreviewItem(const std::wstring&, const std::wstring&, std::vector<std::wstring>&, std::wstring&) override {
    return m_calls.converts;
  }

 private:
  Calls& m_calls;
};

class FakePreview : public IPreviewPane {
 public:
  // The window is a child of parent, so wxWidgets deletes it together with the parent; the fake
  // keeps only a plain pointer.
  FakePreview(wxWindow* parent, Calls& calls) : m_window(new wxWindow(parent, wxID_ANY)), m_calls(calls) {}
  wxWindow* GetWindow() override { return m_window; }
  void SetPreviewHeader(const std::wstring&, const std::wstring&, const std::wstring&, const std::wstring&,
                        const std::vector<std::wstring>&) override {}
  void ShowPreviewFile(const std::wstring& path) override { m_calls.previewFiles.push_back(path); }
  void ShowPreviewNotice(const std::wstring& reason) override { m_calls.notices.push_back(reason); }

 private:
  wxWindow* m_window;
  Calls& m_calls;
};

class FakeDialogs : public IFrameDialogs {
 public:
  explicit FakeDialogs(Calls& calls) : m_calls(calls) {}
  bool RunCloseFoldersDialog(wxWindow*, EmlFolderInfoList& folders) override {
    for (auto it = folders.begin(); it != folders.end(); ++it) {
      if ((*it)->folderPath == m_calls.closeFolder) {
        // The record is passed on while the iterator still points at it, and only then is its
        // entry erased. Returning straight afterwards keeps the loop from using the iterator that
        // erase has invalidated.
        DeleteFolderInfo(*it);
        folders.erase(it);
        return true;
      }
    }
    return false;
  }
  void RunFolderPropertyDialog(wxWindow*, const EmlFolderInfoList&) override { ++m_calls.propertyRuns; }
  void RunAboutDialog(wxWindow*) override { ++m_calls.aboutRuns; }
  void RunExportWizard(wxWindow*, int exportType, const EmlFolderInfoList& checked, IScratchPstSession*) override {
    // Copies the paths instead of keeping record pointers, so the log stays readable after the
    // frame has dropped the records.
    std::vector<std::wstring> paths;
    for (const ST_EML_ITEM_FOLDER_INFO* record : checked) paths.push_back(record->folderPath);
    m_calls.exports.emplace_back(exportType, paths);
  }

 private:
  Calls& m_calls;
};

CSearchEMLFolders* OpenSearchDialog() {
  // Goes through the library's own list of top-level windows. A dialog that exists but is hidden
  // does not count, so null means that none is on screen.
  for (wxWindow* window : wxTopLevelWindows) {
    auto* dialog = dynamic_cast<CSearchEMLFolders*>(window);
    if (dialog != nullptr && dialog->IsShown()) return dialog;
  }
  return nullptr;
}

// Acts on the search dialog once it shows, from whatever loop runs then
// (the dialog runs a modal loop of its own).
class WhenSearchDialogOpens {
 public:
  // A modal dialog blocks the call that opened it, so the watcher has to be built before that
  // call; the timer then fires inside the dialog's own loop.
  explicit WhenSearchDialogOpens(std::function<void(CSearchEMLFolders&)> act) : m_act(std::move(act)) {
    m_timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
      CSearchEMLFolders* dialog = OpenSearchDialog();
      // A shown dialog may not have entered its modal loop yet, and OK or Cancel would then have
      // no loop to end. Such a tick is passed over and the next one comes 10 ms later.
      if (dialog == nullptr || !dialog->IsModal()) return;
      // Stopped before the action runs, because the action may run an event loop itself and
      // another tick there would act a second time.
      m_timer.Stop();
      m_done = true;
      m_act(*dialog);
    });
    m_timer.Start(10);
  }
  // Turns true before the action starts, so it tells that the dialog was met, not that the action
  // has finished.
  bool Done() const { return m_done; }

 private:
  std::function<void(CSearchEMLFolders&)> m_act;
  wxTimer m_timer;
  bool m_done = false;
};

// Sends the button event directly to the window's handlers, which have run by the time this
// returns. No mouse input is involved, so the pointer stays where it was; tests that depend on
// hovering need a real click instead.
void Click(wxWindow& window, int id) {
  wxCommandEvent click(wxEVT_BUTTON, id);
  click.SetEventObject(window.FindWindow(id));
  window.ProcessWindowEvent(click);
}

class MainFrameWindow : public ::testing::Test {
 protected:
  MainFrameWindow() {
    ::setenv("XDG_CONFIG_HOME", config_.NativePath().c_str(), 1);
    // Done after the configuration folder was redirected and before the startup object exists, so
    // that neither an earlier test's themes nor the user's own settings reach it.
    kit::VisualThemes::Reset();
    startup_ = std::make_unique<CCorvelStartup>();
    // The factory is called later and captures this; that holds because the destructor drops the
    // startup object before any fixture member goes.
    startup_->SetPartsFactory([this] {
      MainFrameParts parts;
      parts.scratchSession = std::make_unique<FakeScratch>(calls_);
      parts.makePreviewPane = [this](wxWindow* parent) { return std::make_unique<FakePreview>(parent, calls_); };
      // Logs the target and reports success, so Help and Home Page start no desktop program.
      parts.openWithDesktop = [this](const std::wstring& target) {
        calls_.opened.push_back(target);
        return true;
      };
      parts.dialogs = std::make_unique<FakeDialogs>(calls_);
      return parts;
    });
  }
  ~MainFrameWindow() override {
    // Destroying a top-level window only queues its deletion, so Settle has to run the loop before
    // the instance exits and the startup object goes. A test that has already closed the frame
    // finds null here and skips this step.
    if (CMainFrame* frame = startup_->GetMainFrame()) frame->Destroy();
    kit::testing::Settle();
    startup_->ExitInstance();
    startup_.reset();
    kit::VisualThemes::Reset();
    ::unsetenv("XDG_CONFIG_HOME");
  }

  // A folder with count EML files.
  std::wstring MakeEmlFolder(const std::string& name, int count) {
    // The name may hold several levels, as in "Box/Inbox". The files are m0.eml, m1.eml and so on,
    // with headers, the blank line that ends them and no body; the number in the sender and
    // subject tells the rows apart.
    const std::filesystem::path folder = std::filesystem::path(data_.NativePath()) / name;
    std::filesystem::create_directories(folder);
    for (int i = 0; i < count; ++i) {
      std::ofstream(folder / ("m" + std::to_string(i) + ".eml"))
          << "From: a" << i << "@example.com\r\nSubject: item " << i << "\r\nTo: b@example.com\r\n\r\n";
    }
    return win::FromUtf8(folder.string());
  }

  // Writes the list that startup reads back, so it has to run before Start(). The records exist
  // just for the call and are cleared from the local list afterwards.
  void SaveFolders(const std::vector<std::pair<std::wstring, std::wstring>>& pairs) {
    EmlFolderInfoList folders;
    for (const auto& [path, hierarchy] : pairs) folders.push_back(new ST_EML_ITEM_FOLDER_INFO{path, hierarchy, nullptr});
    std::wstring error;
    ASSERT_TRUE(SaveLastData(data_.Path(), folders, error)) << win::ToUtf8(error);
    ClearFolderInfoList(folders);
  }

  // Passes 0 as the error code of a first instance, where the second-instance test passes
  // ERROR_ALREADY_EXISTS. Part of the startup work runs from the event loop after InitInstance
  // returns, so the loop is pumped until the frame reports it done. The command states are then
  // refreshed by hand so that tests can query them at once.
  CMainFrame& Start() {
    EXPECT_TRUE(startup_->InitInstance(0));
    CMainFrame* frame = startup_->GetMainFrame();
    EXPECT_TRUE(RunLoopUntil([&] { return frame->IsStartupWorkDone(); }));
    frame->UpdateCommandStates();
    return *frame;
  }

  // Looks the node up afresh on each call, because the Close command rebuilds the tree and an id
  // kept from before would be stale. An unknown path gives an invalid id, which callers can test
  // with IsOk().
  wxTreeItemId NodeOf(CMainFrame& frame, const std::wstring& path) {
    for (ST_EML_ITEM_FOLDER_INFO* record : frame.Tree().GetFolderList()) {
      if (record->folderPath == path) return CVNFoldersTree::NodeFromHandle(record->treeNode);
    }
    return wxTreeItemId();
  }

  win::testing::TestFolder program_;
  win::testing::TestFolder data_;
  win::testing::TestFolder config_;
  // Initialised from program_, so program_ has to stay declared above it.
  win::testing::ProgramFolderScope scope_{program_.Path()};
  kit::UiScript script_;
  // Declared before startup_, since the fakes owned through the startup object hold references to
  // it.
  Calls calls_;
  std::unique_ptr<CCorvelStartup> startup_;
};

TEST_F(MainFrameWindow, FirstStartWithoutSavedListOpensTheAddDialogForTheUser) {
  calls_.scratchError = L"no store here";
  // Has to exist before Start(): without a saved list the startup opens the dialog itself, and its
  // modal loop would wait for a user.
  WhenSearchDialogOpens cancel([](CSearchEMLFolders& dialog) { Click(dialog, wxID_CANCEL); });
  CMainFrame& frame = Start();
  EXPECT_TRUE(cancel.Done());
  EXPECT_EQ(frame.GetTitle(), L"Tovana Mailvane");
  EXPECT_EQ(calls_.previewFiles, (std::vector<std::wstring>{L""}));  // the default page
  // Exactly one entry: the store is not tried again after its failure.
  EXPECT_EQ(calls_.scratchPaths, (std::vector<std::wstring>{GetTempFolder() + L"/TPelmark.Pst"}));
  // The scratch store's failure is told once.
  ASSERT_EQ(script_.Requests().size(), 1u);
  EXPECT_EQ(script_.Requests()[0].box.text, L"no store here");
  EXPECT_EQ(script_.Requests()[0].box.caption, L"Tovana Mailvane");
  EXPECT_EQ(kit::VisualThemes::GetCurrent(), 27);
  // Theme 27 lies in the range 25 to 28, which takes accent index 2.
  EXPECT_EQ(frame.GetAccentColourIndex(), 2);

  // Only the root: nothing to close, nothing to export.
  EXPECT_TRUE(frame.IsCommandEnabled(ID_ADD_FOLDERS));
  for (int id : {ID_CLOSE_FOLDERS, ID_FOLDER_PROPERTY, ID_EXPORT_PST, ID_EXPORT_MSG, ID_EXPORT_OFFICE365,
                 ID_EXPORT_EXCHANGE, ID_EXPORT_PROFILE}) {
    EXPECT_FALSE(frame.IsCommandEnabled(id)) << id;
  }
  // An export with nothing checked says so and opens nothing.
  frame.ExecuteCommand(ID_EXPORT_PST);
  // Requests add up over the whole test; index 0 is still the scratch store's failure, so the
  // export's message is at index 1.
  ASSERT_EQ(script_.Requests().size(), 2u);
  EXPECT_EQ(script_.Requests()[1].box.text, L"Please select at least one EML Files folder from the folder list.");
  EXPECT_TRUE(calls_.exports.empty());

  // The Add command puts a chosen folder into the tree.
  const std::wstring inbox = MakeEmlFolder("Box/Inbox", 2);
  WhenSearchDialogOpens add([&](CSearchEMLFolders& dialog) {
    // The order matters: the root is entered, the add button puts its row into the grid, the
    // header click checks that row, and only then does OK close the dialog with something chosen.
    static_cast<wxTextCtrl*>(dialog.FindWindow(IDC_SEARCH_ROOT))->SetValue(inbox);
    Click(dialog, IDC_SEARCH_ADD);
    dialog.Grid()->OnHeaderCheckClick();  // the user checks the row
    Click(dialog, wxID_OK);
  });
  frame.ExecuteCommand(ID_ADD_FOLDERS);
  EXPECT_TRUE(add.Done());
  ASSERT_EQ(frame.Tree().GetFolderList().size(), 1u);
  // The node shows only the last level, so "Box/Inbox" appears as "Inbox".
  EXPECT_EQ(frame.Tree().GetItemText(NodeOf(frame, inbox)), L"Inbox");
  EXPECT_TRUE(frame.IsCommandEnabled(ID_CLOSE_FOLDERS));
  EXPECT_TRUE(frame.IsCommandEnabled(ID_EXPORT_MSG));
}

TEST_F(MainFrameWindow, SavedListFillsTheTreeAndSelectionListsAFolderOnce) {
  const std::wstring a = MakeEmlFolder("D/Mail/Inbox", 3);
  const std::wstring b = MakeEmlFolder("D/Mail/Sent", 2);
  const std::wstring c = MakeEmlFolder("E/Old/Inbox", 4);
  const std::wstring d = MakeEmlFolder("F/X", 1);
  const std::wstring e = MakeEmlFolder("F/Y", 5);
  // The second string is the place in the tree, independent of the path on disk. Folders a and c
  // share one place, so only the path tells them apart.
  SaveFolders({{a, L"Mail\\Inbox"}, {b, L"Mail\\Sent"}, {c, L"Mail\\Inbox"}, {d, L"Archive"}, {e, L"Archive\\2019"}});
  CMainFrame& frame = Start();
  // With a saved list, startup must not ask for folders.
  EXPECT_EQ(OpenSearchDialog(), nullptr);
  EXPECT_EQ(frame.Tree().GetFolderList().size(), 5u);
  EXPECT_TRUE(frame.Tree().IsExpanded(frame.Tree().GetRootItem()));
  EXPECT_EQ(frame.GetCaptionBarText(), L"Item List");

  // A label click lists the folder once, with its count in the caption; a
  // box click only flips the box. While a folder is listed the caption names
  // it, not the folder listed before; after the listing no row looks
  // selected, since the pane shows the default page.
  frame.Tree().SelectItem(NodeOf(frame, b));
  EXPECT_EQ(frame.GetCaptionBarText(), L"Sent (Item Count = 2)");
  std::wstring captionWhileListing;
  // SelectItem runs a modal progress dialog while it lists, so the caption of that moment can be
  // read only from a timer firing in the dialog's loop.
  wxTimer whileListing;
  whileListing.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    for (wxWindow* window : wxTopLevelWindows) {
      auto* progress = dynamic_cast<CDlgItemProgress*>(window);
      // Keeps the first reading only; once the text is filled, later ticks leave it alone.
      if (progress != nullptr && progress->IsModal() && captionWhileListing.empty()) {
        captionWhileListing = frame.GetCaptionBarText();
      }
    }
  });
  whileListing.Start(10);
  // Emptied after folder b was listed, so that the check below sees only what listing c caused.
  calls_.previewFiles.clear();
  frame.Tree().SelectItem(NodeOf(frame, c));
  whileListing.Stop();
  // The count joins the caption when the listing is done: first "Inbox", then "Inbox (Item Count =
  // 4)".
  EXPECT_EQ(captionWhileListing, L"Inbox");
  EXPECT_EQ(frame.ItemView().Grid().GetRowCount(), 4);
  EXPECT_EQ(frame.GetCaptionBarText(), L"Inbox (Item Count = 4)");
  kit::testing::Settle();
  EXPECT_EQ(calls_.previewFiles, (std::vector<std::wstring>{L""}));
  EXPECT_EQ(frame.ItemView().Grid().GetFirstSelectedRow(), -1);
  EXPECT_TRUE(frame.ItemView().Grid().GetSelectedRows().empty());
  EXPECT_EQ(frame.ItemView().Grid().GetCellText(0, EML_ITEM_COLUMN_FROM), L"a0@example.com");
  frame.Tree().ToggleNodeCheck(NodeOf(frame, a));
  // Still the 4 rows of c, not the 3 of a, so the box click listed nothing.
  EXPECT_EQ(frame.ItemView().Grid().GetRowCount(), 4);
  frame.Tree().ToggleNodeCheck(NodeOf(frame, d));  // Archive: D out, E stays

  // A row click previews the message's own text, escaped, while no conversion exists.
  calls_.previewFiles.clear();
  frame.ItemView().Grid().SelectRow(1);
  frame.ItemView().Grid().PreviewSelection();
  ASSERT_EQ(calls_.previewFiles.size(), 1u);
  const std::wstring shown = calls_.previewFiles[0];
  // 13 is the length of "/PelmPreview/" and the 9 below is that of ".eml.html"; the name between
  // them is left open.
  EXPECT_EQ(shown.substr(0, GetTempFolder().size() + 13), GetTempFolder() + L"/PelmPreview/");
  EXPECT_EQ(shown.substr(shown.size() - 9), L".eml.html");
  std::ifstream copy(win::ToUtf8(shown));
  std::string firstLine;
  std::getline(copy, firstLine);
  // getline removes the line feed but not the carriage return before it, so the trailing \r shows
  // that the message's line ends are copied unchanged.
  EXPECT_EQ(firstLine, "<meta charset=\"utf-8\"><pre style=\"white-space: pre-wrap\">From: a1@example.com\r");

  // The export takes the checked folders in tree order.
  frame.ExecuteCommand(ID_EXPORT_OFFICE365);
  ASSERT_EQ(calls_.exports.size(), 1u);
  EXPECT_EQ(calls_.exports[0].first, EXPORT_TYPE_OFFICE365);
  // Folders a and d were unchecked above, which leaves b, c and e. In the tree Archive comes
  // before Mail and Inbox before Sent, so the order is e, c, b and not that of the saved list.
  EXPECT_EQ(calls_.exports[0].second, (std::vector<std::wstring>{e, c, b}));

  // Close removes the folder and rebuilds the tree, all checked again; the
  // list keeps its rows.
  calls_.closeFolder = c;
  frame.ExecuteCommand(ID_CLOSE_FOLDERS);
  EXPECT_EQ(frame.Tree().GetFolderList().size(), 4u);
  EXPECT_FALSE(NodeOf(frame, c).IsOk());
  // Folder a was unchecked before the export, so finding it checked shows that the rebuild does
  // not carry earlier check marks over.
  EXPECT_TRUE(frame.Tree().IsNodeChecked(NodeOf(frame, a)));
  EXPECT_EQ(frame.ItemView().Grid().GetRowCount(), 4);

  frame.ExecuteCommand(ID_FOLDER_PROPERTY);
  frame.ExecuteCommand(ID_ABOUT);
  EXPECT_EQ(calls_.propertyRuns, 1);
  EXPECT_EQ(calls_.aboutRuns, 1);
}

// Every preview file stays in the private folder and exists when the pane
// gets it, whatever the message: a huge one unconverted, one without a body,
// or no private folder at all.
TEST_F(MainFrameWindow, PreviewFilesStayInThePrivateFolderAndAreAlwaysThere) {
  const std::filesystem::path folder = std::filesystem::path(data_.NativePath()) / "Big";
  std::filesystem::create_directories(folder);
  {
    std::ofstream big(folder / "big.eml", std::ios::binary);
    big << "From: big@example.com\r\nSubject: big\r\n\r\n";
    // 99 characters and a line feed make 100 bytes, so 40000 lines give 4,000,000 bytes. The total
    // has to exceed kRawPreviewLimit, or nothing would be cut.
    const std::string line(99, 'x');
    for (int i = 0; i < 40000; ++i) big << line << '\n';  // 4 MB
  }
  // Read after the block has closed the stream, so buffered data is counted: 39 bytes of headers
  // and 4,000,000 of body make 4,000,039.
  const auto bigSize = std::filesystem::file_size(folder / "big.eml");
  SaveFolders({{win::FromUtf8(folder.string()), L"Big"}});
  CMainFrame& frame = Start();
  frame.Tree().SelectItem(NodeOf(frame, win::FromUtf8(folder.string())));
  CVNItemList& grid = frame.ItemView().Grid();
  ASSERT_EQ(grid.GetRowCount(), 1);
  const std::wstring privateFolder = GetTempFolder() + L"/PelmPreview/";
  auto preview = [&] {
    grid.ClearSelection();
    grid.PreviewSelection();  // the default page: the row counts as new again
    // Emptied only now, so that the default page just shown is not taken for a result of the
    // selection that follows.
    calls_.previewFiles.clear();
    calls_.notices.clear();
    grid.SelectRow(0);
    grid.PreviewSelection();
  };

  // Not converted: only the beginning, and a line saying the rest is not shown.
  preview();
  ASSERT_EQ(calls_.previewFiles.size(), 1u);
  const std::wstring raw = calls_.previewFiles[0];
  EXPECT_EQ(raw.substr(0, privateFolder.size()), privateFolder);
  const std::string page = [&] {
    std::ifstream in(win::ToUtf8(raw), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }();
  // This message has no character that HTML needs escaped, so the cut text keeps its length, and
  // 1000 bytes leave room for the markup and the closing line.
  EXPECT_LT(page.size(), kRawPreviewLimit + 1000);
  EXPECT_NE(page.find("From: big@example.com"), std::string::npos);
  EXPECT_NE(page.find("The rest of the message (" + std::to_string(bigSize - kRawPreviewLimit) + " of " +
                      std::to_string(bigSize) + " bytes) is not shown."),
            std::string::npos);

  // Converted, but without a body: an empty page, not a file that is not there.
  calls_.converts = true;
  // The fake reads the flag at each import, so the change applies to this preview without a
  // restart.
  preview();
  ASSERT_EQ(calls_.previewFiles.size(), 1u);
  EXPECT_EQ(calls_.previewFiles[0].substr(0, privateFolder.size()), privateFolder);
  // The fake session wrote nothing, so a file found here must have been made by the code under
  // test.
  EXPECT_TRUE(std::filesystem::is_regular_file(win::ToUtf8(calls_.previewFiles[0])));
  EXPECT_TRUE(calls_.notices.empty());

  // No private temporary folder (its place is a link): the default page says
  // why, and nothing is written anywhere else.
  win::testing::TestFolder otherTemp;
  // Taken while TMPDIR still has its old value; the same name is then occupied by a link under the
  // other temporary folder, where the program will look next.
  const std::string privateName = std::filesystem::path(win::ToUtf8(GetTempFolder())).filename().string();
  std::filesystem::create_symlink(data_.NativePath(), otherTemp.NativePath() + "/" + privateName);
  const char* oldTemp = ::getenv("TMPDIR");
  // Copied into a string because the pointer from getenv may no longer be valid after setenv.
  const std::string keptTemp = oldTemp != nullptr ? oldTemp : "";
  ::setenv("TMPDIR", otherTemp.NativePath().c_str(), 1);
  preview();
  // Restored before the checks, since a failing ASSERT leaves the test at once and would pass the
  // changed folder on to later tests. A variable that was unset or empty ends up unset.
  if (keptTemp.empty()) ::unsetenv("TMPDIR"); else ::setenv("TMPDIR", keptTemp.c_str(), 1);
  EXPECT_TRUE(calls_.previewFiles.empty()) << win::ToUtf8(calls_.previewFiles.empty() ? L"" : calls_.previewFiles[0]);
  ASSERT_EQ(calls_.notices.size(), 1u);
  // rfind from position 0 can match only at the very start, which makes it a prefix test.
  EXPECT_EQ(calls_.notices[0].rfind(L"The message cannot be previewed. The folder \"", 0), 0u) << win::ToUtf8(calls_.notices[0]);
  EXPECT_NE(calls_.notices[0].find(L"symbolic link"), std::wstring::npos);
  for (const auto& entry : std::filesystem::directory_iterator(data_.NativePath())) {
    EXPECT_EQ(entry.path().filename().string().find(".eml.html"), std::string::npos) << entry.path();
  }
}

// How far the drawn button's pixels stray from the face it sits on, in
// brightness (0 to 255): its text must stand out from that face.
int LargestBrightnessStep(wxWindow& button, const kit::Rgb& face) {
  // Draws the widget into an image of its allocated size, so windows lying over it do not matter.
  // It has to be laid out first: with a size of zero the loops do not run and the result is 0.
  GtkWidget* widget = button.GetHandle();
  const int width = gtk_widget_get_allocated_width(widget);
  const int height = gtk_widget_get_allocated_height(widget);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  // Cairo takes colour parts from 0 to 1. The face is painted first because a button may leave its
  // background undrawn; such pixels then give a step of 0.
  cairo_set_source_rgb(cr, face.r / 255.0, face.g / 255.0, face.b / 255.0);
  cairo_paint(cr);  // what lies behind the button
  gtk_widget_draw(widget, cr);
  cairo_destroy(cr);
  // Pending drawing has to reach memory before the pixels are read directly.
  cairo_surface_flush(surface);
  // The weights add up to 1000, so white gives 255 and black 0; pure green gives 587 * 255 / 1000
  // = 149 in whole numbers.
  auto brightness = [](int r, int g, int b) { return (299 * r + 587 * g + 114 * b) / 1000; };
  const int faceBrightness = brightness(face.r, face.g, face.b);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  // Rows may be padded, so a row's start is found with the stride and not with width * 4.
  const int stride = cairo_image_surface_get_stride(surface);
  int largest = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // This format keeps a pixel in one native 32-bit word, with red in bits 16 to 23, green in 8
      // to 15 and blue in 0 to 7. Reading the whole word makes the shifts right for either byte
      // order.
      const uint32_t pixel = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
      const int step = std::abs(brightness((pixel >> 16) & 255, (pixel >> 8) & 255, pixel & 255) - faceBrightness);
      largest = std::max(largest, step);
    }
  }
  // Released last, because data points into the surface's own memory.
  cairo_surface_destroy(surface);
  return largest;
}

TEST_F(MainFrameWindow, ButtonsBesideTheRibbonStandOutInEveryTheme) {
  SaveFolders({{MakeEmlFolder("A", 1), L"A"}});
  CMainFrame& frame = Start();
  std::vector<wxButton*> buttons;
  for (const wchar_t* label : {L"About", L"Help", L"Home Page", L"Style \u25BE"}) {
    auto* button = dynamic_cast<wxButton*>(wxWindow::FindWindowByLabel(label, &frame));
    ASSERT_NE(button, nullptr) << win::ToUtf8(label);
    buttons.push_back(button);
  }
  for (const AppTheme& theme : GetAppThemes()) {
    if (theme.menuText == nullptr) continue;
    ASSERT_TRUE(kit::VisualThemes::SetCurrent(theme.themeCode));
    // The widgets take up the new colours through the event loop, so it has to run before they are
    // drawn.
    kit::testing::Settle();
    const kit::Rgb face = kit::GetThemeColours(theme.themeCode).ribbonFace;
    for (wxButton* button : buttons) {
      // On a white face of brightness 255, for example, the button must draw at least one pixel of
      // brightness 155 or less.
      EXPECT_GE(LargestBrightnessStep(*button, face), 100)
          << win::ToUtf8(button->GetLabel().ToStdWstring()) << " in theme " << theme.themeCode;
    }
  }
}

// A ribbon button clicked by the mouse is no longer lit once the dialog it
// opened has closed and the pointer is elsewhere.
TEST_F(MainFrameWindow, RibbonButtonIsNotLeftLitAfterItsDialog) {
  SaveFolders({{MakeEmlFolder("A", 1), L"A"}});
  CMainFrame& frame = Start();
  wxRibbonButtonBar* bar = nullptr;
  // Walks every window below the ribbon, since the bar may sit several levels down. It is a
  // std::function because the lambda has to call itself by name.
  std::function<void(wxWindow*)> find = [&](wxWindow* parent) {
    for (wxWindow* child : parent->GetChildren()) {
      auto* buttons = dynamic_cast<wxRibbonButtonBar*>(child);
      if (buttons != nullptr && buttons->GetItemById(ID_ADD_FOLDERS) != nullptr) bar = buttons;
      find(child);
    }
  };
  find(&frame.Ribbon());
  ASSERT_NE(bar, nullptr);
  kit::testing::Settle();

  // The user moves onto the dialog and cancels it there.
  WhenSearchDialogOpens cancel([](CSearchEMLFolders& dialog) {
    // Moves the real pointer, to a point 20 pixels in from the dialog's lower right corner. The
    // event sent by Click alone would leave the pointer over the ribbon button.
    wxUIActionSimulator().MouseMove(dialog.GetScreenRect().GetBottomRight() - wxPoint(20, 20));
    Click(dialog, wxID_CANCEL);
  });
  ASSERT_TRUE(kit::testing::ClickAt(*bar, bar->GetItemRect(ID_ADD_FOLDERS).GetPosition() + wxPoint(10, 10)));
  ASSERT_TRUE(RunLoopUntil([&] { return cancel.Done(); }));
  // With the pointer still over the bar a lit button would be correct, and the checks below would
  // prove nothing.
  ASSERT_FALSE(bar->GetScreenRect().Contains(wxGetMousePosition()));
  // The hover mark is cleared by events handled after the dialog has closed, so it gets up to two
  // seconds.
  EXPECT_TRUE(RunLoopUntil([&] { return bar->GetHoveredItem() == nullptr; }, std::chrono::seconds(2)));
  EXPECT_EQ(bar->GetActiveItem(), nullptr);
}

TEST_F(MainFrameWindow, SecondInstanceIsRefusedBeforeAnyWindow) {
  EXPECT_FALSE(startup_->InitInstance(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(startup_->GetMainFrame(), nullptr);
  ASSERT_EQ(script_.Requests().size(), 1u);
  EXPECT_EQ(script_.Requests()[0].box.text, L"Another instance running.");
  EXPECT_EQ(script_.Requests()[0].box.caption, L"Tovana Mailvane");
  // The refusal comes before the scratch store is opened, so no path was logged.
  EXPECT_TRUE(calls_.scratchPaths.empty());
}

TEST_F(MainFrameWindow, CloseAsksFirstAndThemesSetTheAccent) {
  SaveFolders({{MakeEmlFolder("A", 1), L"A"}});
  CMainFrame& frame = Start();

  // A pick in the Style menu.
  wxCommandEvent pick(wxEVT_MENU, 32831);
  // The command id alone picks the theme; the event goes to the frame's handlers without the menu
  // being opened.
  frame.ProcessWindowEvent(pick);
  EXPECT_EQ(kit::VisualThemes::GetCurrent(), kit::VisualThemeOffice2007Blue);
  EXPECT_EQ(frame.GetAccentColourIndex(), 0);
  kit::VisualThemes::SetCurrent(kit::VisualThemeOffice2013DarkGray);
  // The theme was changed without the frame's menu handler, and the accent index has to follow all
  // the same.
  EXPECT_EQ(frame.GetAccentColourIndex(), 2);

  // Help without its file says so; with it, and Home Page, go to the desktop.
  frame.ExecuteCommand(ID_HELP_FILE);
  ASSERT_EQ(script_.Requests().size(), 1u);
  EXPECT_EQ(script_.Requests()[0].box.text, L"Help file not found please reinstall the software.");
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // next command looks for it.
  std::ofstream(program_.NativePath() + "/TovanaMailvane.chm") << "help";
  frame.ExecuteCommand(ID_HELP_FILE);
  frame.ExecuteCommand(ID_HOME_PAGE);
  ASSERT_EQ(calls_.opened.size(), 2u);
  EXPECT_EQ(calls_.opened[0], program_.Path() + L"/TovanaMailvane.chm");
  EXPECT_EQ(calls_.opened[1].substr(0, 8), L"https://");

  // Set before the command, because the question is asked while the command runs.
  script_.AnswerButton(kit::IDNO);
  frame.ExecuteCommand(ID_APP_EXIT);
  kit::testing::Settle();
  ASSERT_NE(startup_->GetMainFrame(), nullptr);
  EXPECT_EQ(script_.Requests().back().box.text, L"Are you sure you want to close the application?");
  EXPECT_EQ(script_.Requests().back().box.caption, L"Confirmation");
  EXPECT_EQ(frame.Tree().GetFolderList().size(), 1u);

  script_.AnswerButton(kit::IDYES);
  // false leaves the close open to a veto, so the question is asked again and needs its own
  // answer.
  frame.Close(false);
  // The frame is deleted from the loop; after this wait the reference frame must not be used.
  EXPECT_TRUE(RunLoopUntil([&] { return startup_->GetMainFrame() == nullptr; }));
  // The missing help file, the close answered with No and the close answered with Yes.
  EXPECT_EQ(script_.Requests().size(), 3u);

  // The theme is kept under the registry key for the next start.
  startup_->ExitInstance();
  kit::SettingsStore store(kRegistryKey, L"Tovana Mailvane");
  // Another theme is made current first, so the one found after loading can only have come from
  // the store.
  kit::VisualThemes::SetCurrent(27);
  kit::LoadWorkspaceState(store);
  EXPECT_EQ(kit::VisualThemes::GetCurrent(), kit::VisualThemeOffice2013DarkGray);
}

TEST_F(MainFrameWindow, PreviewOfARowShowsItsHeaderAttachmentsAndBody) {
  // The real scratch store in the mail-store library, and the real pane.
  std::wstring error;
  // Registered before Start(), because the scratch store opened there comes from this library.
  ASSERT_TRUE(com::RegisterServerLibrary(win::FromUtf8(MAPI_LIBRARY_PATH), &error)) << win::ToUtf8(error);
  // Replaces the fixture's factory before it is used, so the session and the pane are real while
  // the dialogs stay fake.
  startup_->SetPartsFactory([this] {
    MainFrameParts parts;
    parts.scratchSession = std::make_unique<CScratchPstLogon>();
    parts.makePreviewPane = [](wxWindow* parent) { return MakePreviewPane(parent); };
    parts.dialogs = std::make_unique<FakeDialogs>(calls_);
    return parts;
  });
  const std::filesystem::path folder = std::filesystem::path(data_.NativePath()) / "Mail";
  std::filesystem::create_directories(folder);
  for (const char* name : {"encoded-utf8.eml", "attachments.eml"}) {
    std::filesystem::copy_file(std::filesystem::path(PELMARK_TESTDATA_DIR) / "eml" / name, folder / name);
  }
  SaveFolders({{win::FromUtf8(folder.string()), L"Mail"}});
  CMainFrame& frame = Start();
  // The streamed text is evaluated only when the check fails, and then a request at index 0
  // exists.
  ASSERT_TRUE(script_.Requests().empty()) << win::ToUtf8(script_.Requests()[0].box.text);
  auto* pane = dynamic_cast<CVNPreviewView*>(frame.PreviewPane()->GetWindow());
  ASSERT_NE(pane, nullptr);
  EXPECT_TRUE(pane->IsDefaultPageShown());
  frame.Tree().SelectItem(NodeOf(frame, win::FromUtf8(folder.string())));
  CVNItemList& grid = frame.ItemView().Grid();
  ASSERT_EQ(grid.GetRowCount(), 2);

  CDlgItemPriview& page = pane->ItemPage();
  wxWebView* browser = page.Browser().GetWindow();
  ASSERT_NE(browser, nullptr);
  auto label = [&](int id) { return static_cast<wxStaticText*>(page.FindWindow(id))->GetLabelText().ToStdWstring(); };
  auto preview = [&](const std::wstring& subject) {
    // Finds the row by its subject, so the test does not depend on which of the two files is
    // listed first.
    for (int row = 0; row < grid.GetRowCount(); ++row) {
      if (grid.GetCellText(row, EML_ITEM_COLUMN_SUBJECT) != subject) continue;
      bool loaded = false;
      auto onLoaded = [&](wxWebViewEvent& event) {
        // A blank page also reports itself as loaded; counting it would end the wait before the
        // message is there.
        loaded |= event.GetURL() != "about:blank";
        event.Skip();
      };
      // Bound before the selection so that a quick load is not missed.
      browser->Bind(wxEVT_WEBVIEW_LOADED, onLoaded);
      grid.ClearSelection();
      grid.SelectRow(row);
      grid.PreviewSelection();
      EXPECT_TRUE(RunLoopUntil([&] { return loaded; }));
      // The handler refers to a local of this loop pass, so it must not outlive it. Unbind needs
      // the very object given to Bind, which is why the lambda has a name.
      browser->Unbind(wxEVT_WEBVIEW_LOADED, onLoaded);
      return;
    }
    ADD_FAILURE() << "no row " << win::ToUtf8(subject);
  };

  preview(L"caf\u00E9 au lait \u2615");
  EXPECT_FALSE(pane->IsDefaultPageShown());
  EXPECT_EQ(label(IDC_PREVIEW_SUBJECT), L"caf\u00E9 au lait \u2615");
  EXPECT_NE(label(IDC_PREVIEW_SENDER).find(L"Anna M\u00FCller"), std::wstring::npos) << win::ToUtf8(label(IDC_PREVIEW_SENDER));
  EXPECT_FALSE(page.AttachmentList().IsShown());
  EXPECT_NE(browser->GetPageSource().Find("Body text."), wxNOT_FOUND);

  preview(L"Attachments");
  EXPECT_EQ(label(IDC_PREVIEW_SUBJECT), L"Attachments");
  // The same pane hid this list for the message before, so it has to be shown again and not merely
  // left alone.
  EXPECT_TRUE(page.AttachmentList().IsShown());
  std::vector<std::wstring> names;
  for (int i = 0; i < page.AttachmentList().GetItemCount(); ++i) names.push_back(page.AttachmentList().GetItemText(i).ToStdWstring());
  EXPECT_NE(std::find(names.begin(), names.end(), L"plain.pdf"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), L"Quoted Name.docx"), names.end());

  // Only the latest preview's files are kept.
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(win::ToUtf8(GetTempFolder() + L"/PelmPreview"))) {
    files.push_back(entry.path().filename().string());
  }
  // Two messages were previewed by now, so a second file here would be one left over from the
  // first.
  ASSERT_LE(files.size(), 1u);

  // A click that leaves no row shows the default page again.
  frame.PreviewItemRow(-1);
  EXPECT_TRUE(pane->IsDefaultPageShown());
}

}  // namespace

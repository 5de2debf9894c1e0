/*
 * Drives three dialogs in their modal loops: one removes checked folder records, one counts the
 * mail files of each record, and one shows program details with links. The first two work on a
 * list of record pointers that the fixture fills and clears. Each action is queued with CallAfter
 * before ShowModal, which blocks, so it runs once the dialog is up. Message boxes end up as
 * requests in a script, where the tests read them back. Cancel answers differently during and
 * after a count, so tests that need a finished count wait for it first.
 */
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/hyperlink.h>
#include <wx/stattext.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gdk/gdkkeysyms.h>

#include "UserInput.h"
#include "WxTestApp.h"
#include "kit/CheckBoxBCGPReportCtrl.h"
#include "kit/GridCtrl.h"
#include "kit/UiScript.h"
#include "ui/DlgAbout.h"
#include "ui/DlgCloseEMLFolder.h"
#include "ui/DlgEMLFolderProperty.h"
#include "win/tests/TestFolder.h"
#include "win/Text.h"

namespace {

// The event goes directly to the control and is handled before the call returns, so a test can
// check the dialog's state on the next line. The id must exist in the dialog.
void Click(wxDialog& dialog, int id) {
  wxCommandEvent click(wxEVT_BUTTON, id);
  click.SetEventObject(dialog.FindWindow(id));
  dialog.FindWindow(id)->ProcessWindowEvent(click);
}

// Gives each test a temporary folder, a script for message boxes, a list of records and a parent
// frame. Destroy only schedules the deletion of a top-level window, so the destructor settles the
// event loop after it.
class SmallDialogs : public ::testing::Test {
 protected:
  SmallDialogs() : frame_(new wxFrame(nullptr, wxID_ANY, "dialogs", wxPoint(0, 0), wxSize(300, 200))) { frame_->Show(); }
  ~SmallDialogs() override {
    ClearFolderInfoList(folders_);
    frame_->Destroy();
    kit::testing::Settle();
  }

  void AddRecord(const std::wstring& path, const std::wstring& hierarchy) {
    // The list holds raw pointers. Records still in it at the end of a test go to
    // ClearFolderInfoList in the destructor.
    folders_.push_back(new ST_EML_ITEM_FOLDER_INFO{path, hierarchy, nullptr});
  }

  // Names the remaining records in list order. The hierarchy is used because it tells records
  // apart even when their paths are equal.
  std::vector<std::wstring> Hierarchies() const {
    std::vector<std::wstring> out;
    for (const ST_EML_ITEM_FOLDER_INFO* r : folders_) out.push_back(r->hierarchy);
    return out;
  }

  win::testing::TestFolder folder_;
  kit::UiScript script_;
  EmlFolderInfoList folders_;
  wxFrame* frame_;
};

// Rows 1 and 2 share a path and only row 2 is checked. Removal by path would also hit First; the
// expected rest, A and First, shows that the record behind the row counts.
TEST_F(SmallDialogs, CloseRemovesTheCheckedRecordsEvenWhenPathsRepeat) {
  AddRecord(L"/mail/a", L"A");
  AddRecord(L"/mail/same", L"First");
  AddRecord(L"/mail/same", L"Second");
  AddRecord(L"/mail/b", L"B");
  CDlgCloseEMLFolder dialog(frame_, &folders_);
  ASSERT_EQ(dialog.Grid().GetRowCount(), 4);
  EXPECT_EQ(dialog.Grid().GetCellText(2, 0), L"/mail/same");
  EXPECT_EQ(dialog.Grid().GetCellText(2, 1), L"Second");
  EXPECT_FALSE(dialog.Grid().HasCheckedRow());

  wxTheApp->CallAfter([&] {
    Click(dialog, wxID_OK);  // nothing checked: told, and the dialog stays
    EXPECT_TRUE(dialog.IsModal());
    // Rows count from 0, so these are Second and B.
    dialog.Grid().SetRowCheck(2, 1);
    dialog.Grid().SetRowCheck(3, 1);
    Click(dialog, wxID_OK);
  });
  EXPECT_EQ(dialog.ShowModal(), wxID_OK);
  EXPECT_EQ(Hierarchies(), (std::vector<std::wstring>{L"A", L"First"}));
  // One request in total: the first OK, with nothing checked, caused it, and the second OK asked
  // nothing.
  ASSERT_EQ(script_.Requests().size(), 1u);
  EXPECT_EQ(script_.Requests()[0].box.text, kCloseFoldersNoneChecked);
  EXPECT_EQ(script_.Requests()[0].box.caption, kit::kAppTitle);
}

TEST_F(SmallDialogs, CloseLeavesTheListOnCancelAndIgnoresRecordsAlreadyGone) {
  AddRecord(L"/mail/a", L"A");
  AddRecord(L"/mail/b", L"B");
  CDlgCloseEMLFolder dialog(frame_, &folders_);
  wxTheApp->CallAfter([&] {
    // Every row is checked, so the unchanged list below is due to Cancel and not to a lack of
    // checks.
    dialog.Grid().SetAllRowsChecked(1);
    Click(dialog, wxID_CANCEL);
  });
  EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
  EXPECT_EQ(Hierarchies(), (std::vector<std::wstring>{L"A", L"B"}));

  // A record the list no longer holds is left alone.
  ST_EML_ITEM_FOLDER_INFO outside{L"/mail/a", L"A", nullptr};
  // The record has the same path and hierarchy as the first one but another address. Both entries
  // stay, so records are matched by pointer and not by content.
  dialog.RemoveCheckedFolders(&outside);
  EXPECT_EQ(folders_.size(), 2u);
}

// Six names could match by pattern or place, and three count. Left out are the text file, the file
// in the subfolder, the folder named x.eml and the symbolic link, although the link leads to a
// mail file.
TEST_F(SmallDialogs, CountEmlFilesTakesOnlyEmlFilesDirectlyInTheFolder) {
  const std::filesystem::path base = folder_.NativePath();
  std::filesystem::create_directories(base / "sub");
  std::filesystem::create_directories(base / "x.eml");  // a folder, whatever its name
  // The subfolder has to exist already, since an ofstream creates no folders.
  for (const char* name : {"a.eml", "b.EMLX", "c.txt", "sub/d.eml", " e. eml"}) std::ofstream(base / name) << "x";
  std::filesystem::create_symlink(base / "a.eml", base / "link.eml");
  kit::StopState stop;
  EXPECT_EQ(CountEmlFiles(stop, folder_.Path()), 3);  // a.eml, b.EMLX, " e. eml"
  EXPECT_EQ(CountEmlFiles(stop, folder_.Path() + L"/missing"), 0);
  // The same folder gave 3 above; with the stop set beforehand the answer is 0, so a caller must
  // check the stop state to tell this from an empty folder.
  stop.Set(STOP_STATE_STOP);
  EXPECT_EQ(CountEmlFiles(stop, folder_.Path()), 0);
}

TEST_F(SmallDialogs, PropertyCountsEveryFolderThenClosesWithItsButtons) {
  const std::filesystem::path base = folder_.NativePath();
  std::filesystem::create_directories(base / "one");
  std::filesystem::create_directories(base / "two");
  std::ofstream(base / "one/a.eml") << "x";
  std::ofstream(base / "one/b.eml") << "x";
  AddRecord(folder_.Path() + L"/one", L"One");
  AddRecord(folder_.Path() + L"/two", L"Two");
  AddRecord(folder_.Path() + L"/missing", L"Gone");
  {
    CDlgEMLFolderProperty dialog(frame_, &folders_);
    wxTheApp->CallAfter([&] {
      // Cancel has to wait for the end of the count, because during a count it requests a stop and
      // the dialog then answers wxID_OK.
      EXPECT_TRUE(kit::testing::RunLoopUntil([&] { return !dialog.IsCounting(); }));
      Click(dialog, wxID_CANCEL);
    });
    EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
    std::vector<wxString> counts;
    // The dialog is a local object and outlives its modal loop, so the grid can still be read.
    // Column 2 holds the count: two files, an empty folder, and a missing folder that also shows
    // 0.
    for (int row = 0; row < dialog.Grid().GetRowCount(); ++row) counts.push_back(dialog.Grid().GetCellText(row, 2));
    EXPECT_EQ(counts, (std::vector<wxString>{"2", "0", "0"}));
    EXPECT_EQ(dialog.Grid().GetCellText(1, 1), L"Two");
  }
  {
    // Enter after the count presses the hidden OK.
    CDlgEMLFolderProperty dialog(frame_, &folders_);
    wxTheApp->CallAfter([&] {
      EXPECT_TRUE(kit::testing::RunLoopUntil([&] { return !dialog.IsCounting(); }));
      Click(dialog, wxID_OK);
    });
    EXPECT_EQ(dialog.ShowModal(), wxID_OK);
  }
  {
    // With no records the count must still come to an end, or the wait below would fail.
    EmlFolderInfoList none;
    CDlgEMLFolderProperty dialog(frame_, &none);
    wxTheApp->CallAfter([&] {
      EXPECT_TRUE(kit::testing::RunLoopUntil([&] { return !dialog.IsCounting(); }));
      Click(dialog, wxID_CANCEL);
    });
    EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
    EXPECT_EQ(dialog.Grid().GetRowCount(), 0);
  }
  EXPECT_TRUE(script_.Requests().empty());  // no question: the count just stops
}

TEST_F(SmallDialogs, PropertyEnterTypedIntoTheGridAfterTheCountClosesWithOk) {
  std::filesystem::create_directories(folder_.NativePath() + "/one");
  AddRecord(folder_.Path() + L"/one", L"One");
  AddRecord(folder_.Path() + L"/two", L"Two");
  // Both Enter keys are tried, each on a new dialog, as a closed one has left its modal loop.
  for (const int key : {GDK_KEY_Return, GDK_KEY_KP_Enter}) {
    CDlgEMLFolderProperty dialog(frame_, &folders_);
    bool typed = false;
    wxTheApp->CallAfter([&] {
      EXPECT_TRUE(kit::testing::RunLoopUntil([&] { return !dialog.IsCounting(); }));
      // The focus in the grid, as after a click on a row.
      wxWindow* grid = &dialog.Grid();
      // Focus may arrive later than the request for it, so it is requested again on each check
      // until the grid has it, for at most five seconds. A key sent earlier could go to another
      // control.
      EXPECT_TRUE(kit::testing::RunLoopUntil([&] {
        grid->SetFocus();
        return wxWindow::FindFocus() == grid;
      }, std::chrono::seconds(5)));
      kit::testing::PressKey(*grid, key);
      typed = true;
      // A key that does nothing leaves the dialog open: end it so the test fails instead of hanging.
      if (!kit::testing::RunLoopUntil([&] { return !dialog.IsModal(); }, std::chrono::seconds(3))) {
        Click(dialog, wxID_CANCEL);
      }
    });
    EXPECT_EQ(dialog.ShowModal(), wxID_OK) << key;
    EXPECT_TRUE(typed);
  }
}

// Cancel during a count only requests the stop. The dialog closes by itself once the count has
// ended, and then with wxID_OK, unlike a Cancel after the count.
TEST_F(SmallDialogs, PropertyCancelWhileCountingEndsWithOkOnceTheCountHasStopped) {
  for (int i = 0; i < 3; ++i) {
    const std::filesystem::path path = std::filesystem::path(folder_.NativePath()) / std::to_string(i);
    std::filesystem::create_directories(path);
    std::ofstream(path / "a.eml") << "x";
    AddRecord(win::FromUtf8(path.string()), L"F");
  }
  CDlgEMLFolderProperty dialog(frame_, &folders_);
  // Queued before any count can reach the grid, so it lands while counting.
  wxTheApp->CallAfter([&] {
    EXPECT_TRUE(dialog.IsCounting());
    Click(dialog, wxID_CANCEL);
    EXPECT_TRUE(dialog.IsStopRequested());
  });
  EXPECT_EQ(dialog.ShowModal(), wxID_OK);
  EXPECT_FALSE(dialog.IsCounting());
  // An empty cell means the last folder was not counted; a counted folder without mail files would
  // show 0.
  EXPECT_EQ(dialog.Grid().GetCellText(2, 2), L"");
  EXPECT_TRUE(script_.Requests().empty());
}

TEST_F(SmallDialogs, AboutShowsTitleVersionAndHandsMailLinksToTheDesktop) {
  std::vector<std::wstring> opened;
  // The opener passed in records the target instead of starting a desktop program. The vector is
  // declared before the dialog, so the reference in the callback outlives it.
  CDlgAbout dialog(frame_, [&](const std::wstring& target) {
    opened.push_back(target);
    return true;
  });
  EXPECT_EQ(dialog.GetTitle(), L"About Tovana Mailvane");
  EXPECT_EQ(static_cast<wxStaticText*>(dialog.FindWindow(IDC_ABOUT_TITLE))->GetLabel(), L"Tovana Mailvane");
  EXPECT_EQ(static_cast<wxStaticText*>(dialog.FindWindow(IDC_ABOUT_VERSION))->GetLabel(), L"Version: 24.5");
  const std::wstring support = win::FromUtf8(PELMARK_SUPPORT_MAIL);
  EXPECT_EQ(dialog.Link(IDC_ABOUT_SUPPORT).GetLabel(), support);

  // The support link is tested through its click event and the web link through OpenLink. Both
  // must end in the same opener, in this order.
  wxHyperlinkEvent click(&dialog.Link(IDC_ABOUT_SUPPORT), IDC_ABOUT_SUPPORT, dialog.Link(IDC_ABOUT_SUPPORT).GetURL());
  dialog.Link(IDC_ABOUT_SUPPORT).ProcessWindowEvent(click);
  dialog.OpenLink(IDC_ABOUT_WEB);
  EXPECT_EQ(opened, (std::vector<std::wstring>{L"mailto:" + support, win::FromUtf8(PELMARK_MAKER_WEB)}));
}

}  // namespace

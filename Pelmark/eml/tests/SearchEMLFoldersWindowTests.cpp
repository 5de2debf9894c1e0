/*
 * Drives the folder search dialog through its modal loop without a user. Steps queued with
 * CallAfter run once ShowModal has its loop going; they send the dialog events and pump the loop
 * until a search ends. A hook lets a test act between two found folders, and a script answers the
 * message boxes in order and keeps their texts. The fixture supplies a small mail tree to search
 * and a separate program folder for the saved list.
 */
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <functional>

#include "TempFolder.h"
#include "WxTestApp.h"
#include "eml/SaveLastData.h"
#include "eml/SearchEMLFolders.h"
#include "kit/UiScript.h"

namespace {

using kit::testing::RunLoopUntil;

// The event goes straight to the dialog, so a disabled button does not hold it back; button states
// are checked separately with Enabled.
void Click(wxDialog& dialog, int id) {
  wxCommandEvent click(wxEVT_BUTTON, id);
  click.SetEventObject(dialog.FindWindow(id) ? dialog.FindWindow(id) : &dialog);
  dialog.ProcessWindowEvent(click);
}

void SetRoot(wxDialog& dialog, const std::wstring& root) {
  // SetValue sends a text event as typing does, which lets the dialog update its buttons.
  static_cast<wxTextCtrl*>(dialog.FindWindow(IDC_SEARCH_ROOT))->SetValue(root);
}

bool Enabled(wxDialog& dialog, int id) { return dialog.FindWindow(id)->IsEnabled(); }

// Runs the hook on the dialog's thread whenever the search hands over a folder.
class HookedDialog : public CSearchEMLFolders {
 public:
  HookedDialog() : CSearchEMLFolders(nullptr) {}
  std::function<void(int rowsSoFar)> onFolder;

 protected:
  msg::LRESULT OnMessage(msg::UINT message, msg::WPARAM w, msg::LPARAM l) override {
    // The base class goes first, so the row of the new folder is already counted when the hook
    // runs.
    msg::LRESULT result = CSearchEMLFolders::OnMessage(message, w, l);
    if (message == WM_SEARCH_FOLDER && onFolder) onFolder(Rows().GetRowCount());
    return result;
  }
};

class SearchEMLFoldersWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.Write("Box1/Inbox/1.eml", "Subject: a\r\n\r\n");
    tree_.Write("Box1/Inbox/Old/2.eml", "Subject: b\r\n\r\n");
    tree_.Write("Box2/Inbox/3.eml", "Subject: c\r\n\r\n");
    // A folder without mail, which must not show up as a row.
    tree_.Write("Box2/notes/readme.txt", "x");
  }
  // The search being over is not enough: OK comes back only once the dialog has dealt with the
  // end.
  bool SearchEnded(CSearchEMLFolders& d) { return !d.IsSearching() && Enabled(d, wxID_OK); }

  TempFolder tree_;
  TempFolder programFolder_;
  // Declared after programFolder_, whose path it takes, and so undone before that folder is
  // removed.
  win::testing::ProgramFolderScope scope_{programFolder_.WPath()};
  kit::UiScript script_;
};

TEST_F(SearchEMLFoldersWindow, SearchShowsRowsAndOkHandsBackTheCheckedOnes) {
  HookedDialog dialog;
  wxTheApp->CallAfter([&] {
    EXPECT_FALSE(Enabled(dialog, IDC_SEARCH_SEARCH));
    // The blanks must be trimmed: the restored root at the end of the test has none.
    SetRoot(dialog, L"  " + tree_.WPath() + L" ");
    EXPECT_TRUE(Enabled(dialog, IDC_SEARCH_SEARCH));
    Click(dialog, IDC_SEARCH_SEARCH);
    EXPECT_EQ(dialog.FindWindow(IDC_SEARCH_STOP)->GetLabel(), "Stop");
    EXPECT_FALSE(Enabled(dialog, wxID_OK));
    // The search hands its folders over as messages, so the loop has to run here for rows to
    // appear.
    ASSERT_TRUE(RunLoopUntil([&] { return SearchEnded(dialog); }));

    CEmlFolderGrid* grid = dialog.Grid();
    ASSERT_EQ(grid->GetNumberRows(), 3);
    EXPECT_EQ(grid->GetCellText(0, 0), tree_.WPath("Box1/Inbox"));
    EXPECT_EQ(grid->GetCellText(1, 1), L"Inbox\\Old");
    // Box2/Inbox would also be called Inbox, but the first row has that name already.
    EXPECT_EQ(grid->GetCellText(2, 1), L"Inbox(1)");
    EXPECT_EQ(grid->GetCellText(2, 2), L"1");
    EXPECT_EQ(grid->GetRowCheck(2), 1);  // the first rows of a grid come checked
    EXPECT_EQ(grid->GetHeaderCheckState(), HEADER_CHECK_ALL);
    EXPECT_EQ(dialog.FindWindow(IDC_SEARCH_STOP)->GetLabel(), "Cancel");

    // Trim level 1 drops the first (empty) level; back to the default rule.
    auto trim = [&](int level) {
      // SetSelection sends no event, so the choice event is sent by hand.
      static_cast<wxChoice*>(dialog.FindWindow(IDC_SEARCH_TRIM_LEVEL))->SetSelection(level);
      wxCommandEvent changed(wxEVT_CHOICE, IDC_SEARCH_TRIM_LEVEL);
      changed.SetInt(level);
      dialog.ProcessWindowEvent(changed);
    };
    trim(1);
    EXPECT_EQ(grid->GetCellText(2, 1), TrimFolderLevels(1, tree_.WPath("Box2/Inbox")));
    EXPECT_EQ(static_cast<wxStaticText*>(dialog.FindWindow(IDC_SEARCH_EXAMPLE_TARGET))->GetLabel(),
              L"EMLFiles\\Folder1\\Folder2\\Folder3\\Folder4\\Inbox\\Imp");
    trim(0);
    // Level 0 builds the names anew by the default rule, the unique suffix included.
    EXPECT_EQ(grid->GetCellText(2, 1), L"Inbox(1)");

    grid->OnRowCheckClick(1);  // the user unchecks the nested folder
    EXPECT_EQ(grid->GetRowCheck(1), 0);
    EXPECT_EQ(grid->GetHeaderCheckState(), HEADER_CHECK_SOME);
    Click(dialog, wxID_OK);
  });
  ASSERT_EQ(dialog.ShowModal(), wxID_OK);
  const EmlFolderInfoList& result = dialog.GetResultList();
  // Three rows less the unchecked one leaves both Inbox folders, in grid order.
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result[0]->folderPath, tree_.WPath("Box1/Inbox"));
  EXPECT_EQ(result[1]->hierarchy, L"Inbox(1)");
  EXPECT_TRUE(script_.Requests().empty());

  // The confirmed list comes back at the next start without the dialog.
  HookedDialog restored;
  // OK above saved the root and the list to the program folder, which is what restore mode reads.
  restored.SetRestoreMode(true);
  EXPECT_EQ(restored.ShowModal(), wxID_OK);
  EXPECT_FALSE(restored.IsShown());
  EXPECT_EQ(restored.GetRootPath(), tree_.WPath());
  ASSERT_EQ(restored.GetResultList().size(), 2u);
  EXPECT_EQ(restored.GetResultList()[1]->folderPath, tree_.WPath("Box2/Inbox"));
}

TEST_F(SearchEMLFoldersWindow, StopQuestionPausesThenResumesThenStopsAndCloses) {
  HookedDialog dialog;
  std::vector<STOP_STATE> asked;
  // The first question is answered No, the second Yes. Each answer first notes the stop state,
  // which shows that the search is paused while the box is open.
  script_.AnswerWith([&](const kit::UiRequest&) {
    asked.push_back(dialog.GetStopState()->Get());
    kit::UiAnswer no;
    no.button = kit::IDNO;
    return no;
  });
  script_.AnswerWith([&](const kit::UiRequest&) {
    asked.push_back(dialog.GetStopState()->Get());
    kit::UiAnswer yes;
    yes.button = kit::IDYES;
    return yes;
  });
  int rowsWhenStopped = 0;
  dialog.onFolder = [&](int rows) {
    if (rows == 1) {
      dialog.Close();  // the close box while searching: No goes on
      // The search is running again by the time Close returns.
      EXPECT_EQ(dialog.GetStopState()->Get(), STOP_STATE_RUN);
    } else if (rows == 2) {
      dialog.Close();  // Yes: the search stops, then the dialog closes
      rowsWhenStopped = rows;
    }
  };
  wxTheApp->CallAfter([&] {
    SetRoot(dialog, tree_.WPath());
    Click(dialog, IDC_SEARCH_SEARCH);
  });
  EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
  EXPECT_EQ(asked, (std::vector<STOP_STATE>{STOP_STATE_PAUSED, STOP_STATE_PAUSED}));
  EXPECT_EQ(rowsWhenStopped, 2);
  // The tree has three mail folders; the third must not arrive after the Yes.
  EXPECT_EQ(dialog.Rows().GetRowCount(), 2);
  EXPECT_TRUE(dialog.GetResultList().empty());
  ASSERT_EQ(script_.Requests().size(), 2u);
  EXPECT_EQ(script_.Requests()[0].box.text, L"Would you like to stop the process?");
}

TEST_F(SearchEMLFoldersWindow, StopButtonKeepsTheRowsFoundWithHierarchies) {
  HookedDialog dialog;
  dialog.onFolder = [&](int rows) {
    // The button stops at once. Unlike the close box it asks nothing, as the empty request list at
    // the end confirms.
    if (rows == 1) Click(dialog, IDC_SEARCH_STOP);
  };
  wxTheApp->CallAfter([&] {
    SetRoot(dialog, tree_.WPath());
    Click(dialog, IDC_SEARCH_SEARCH);
    ASSERT_TRUE(RunLoopUntil([&] { return SearchEnded(dialog); }));
    EXPECT_EQ(dialog.Grid()->GetNumberRows(), 1);
    // A stopped search still gives its rows their hierarchies.
    EXPECT_EQ(dialog.Grid()->GetCellText(0, 1), L"Inbox");
    // A new search after the stop runs again and adds the missing folders.
    Click(dialog, IDC_SEARCH_SEARCH);
    // Cleared before the loop runs again; with one row still in the list, the hook could otherwise
    // press Stop once more.
    dialog.onFolder = nullptr;
    ASSERT_TRUE(RunLoopUntil([&] { return SearchEnded(dialog); }));
    // The row kept from the first search is not added twice: one old and two new make three.
    EXPECT_EQ(dialog.Grid()->GetNumberRows(), 3);
    Click(dialog, IDC_SEARCH_STOP);  // idle: Cancel
  });
  EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
  EXPECT_TRUE(script_.Requests().empty());
}

TEST_F(SearchEMLFoldersWindow, AddRemoveAndOkMessages) {
  HookedDialog dialog;
  // Stands for a folder that is already in the tree, so that OK can refuse it later.
  EmlFolderInfoList tree{new ST_EML_ITEM_FOLDER_INFO{tree_.WPath("Box2/Inbox"), L"X", nullptr}};
  dialog.SetTreeFolders(&tree);
  std::vector<std::wstring> expected;
  wxTheApp->CallAfter([&] {
    Click(dialog, wxID_OK);
    expected.push_back(L"Please add at least one EML file folder from the list by using add button or by using the search button.");
    // Box2 has mail only in a subfolder, and Add looks at the folder itself, not below it.
    SetRoot(dialog, tree_.WPath("Box2"));
    Click(dialog, IDC_SEARCH_ADD);
    expected.push_back(L"Selected folder have no EML File.");
    SetRoot(dialog, tree_.WPath("Box2/Inbox"));
    Click(dialog, IDC_SEARCH_ADD);
    // The first Add succeeds without a message; only this second one is refused.
    Click(dialog, IDC_SEARCH_ADD);
    expected.push_back(L"EML folder already exists.");
    EXPECT_EQ(dialog.Grid()->GetCellText(0, 1), L"Inbox");
    Click(dialog, IDC_SEARCH_REMOVE);
    expected.push_back(L"Please Select at least one folder.");
    // The added row is not checked, so OK has nothing to hand back until the header click below
    // checks it.
    Click(dialog, wxID_OK);
    expected.push_back(L"Please select at least one EML folder from the list.");
    dialog.Grid()->OnHeaderCheckClick();
    Click(dialog, wxID_OK);
    expected.push_back(L"EML Folder \"" + tree_.WPath("Box2/Inbox") + L"\" already added in the Tree.");
    // The refused row stays in the list, with its path marked in red.
    EXPECT_EQ(dialog.Rows().Row(0).pathStyle.text, kRowTextRed);
    dialog.Grid()->SelectRow(0);
    Click(dialog, IDC_SEARCH_REMOVE);  // answered Yes below
    expected.push_back(L"Are you sure you want to remove selected files?");
    EXPECT_EQ(dialog.Grid()->GetNumberRows(), 0);
    EXPECT_FALSE(Enabled(dialog, IDC_SEARCH_REMOVE_ALL));
    wxKeyEvent escape(wxEVT_CHAR_HOOK);
    escape.m_keyCode = WXK_ESCAPE;
    dialog.ProcessWindowEvent(escape);  // idle: Escape cancels, OK is not pressed
  });
  // One answer for each box in the order they appear: six messages, then the removal question.
  for (int i = 0; i < 6; ++i) script_.AnswerButton(kit::IDOK);
  script_.AnswerButton(kit::IDYES);
  EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
  std::vector<std::wstring> shown;
  for (const kit::UiRequest& r : script_.Requests()) shown.push_back(r.box.text);
  // Comparing the whole list also catches a wrong order or a box too many.
  EXPECT_EQ(shown, expected);
  ClearFolderInfoList(tree);
}

TEST_F(SearchEMLFoldersWindow, RestoreModeWithoutAUsableFileShowsTheDialog) {
  // Variant 0 has no file and must come first, as the file saved by variant 1 stays. A load fails
  // for both, so the dialog has to open empty.
  for (int variant = 0; variant < 2; ++variant) {
    if (variant == 1) {
      std::wstring error;
      ASSERT_TRUE(SaveLastData(tree_.WPath(), {}, error));  // a count of 0
    }
    HookedDialog dialog;
    dialog.SetRestoreMode(true);
    bool shown = false;
    wxTheApp->CallAfter([&] {
      // Noted while the loop runs, because the dialog is hidden again once ShowModal returns.
      shown = dialog.IsShown();
      EXPECT_EQ(dialog.Grid()->GetNumberRows(), 0);
      Click(dialog, IDC_SEARCH_STOP);
    });
    EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL) << variant;
    EXPECT_TRUE(shown) << variant;
  }
}

}  // namespace

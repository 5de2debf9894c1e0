// The mailbox selection dialog over a mail-store home that mapihome builds.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <filesystem>
#include <thread>

#include "DispatchFixture.h"
#include "WxTestApp.h"
#include "kit/GridCtrl.h"
#include "kit/UiScript.h"
#include "kit/WorkerDialog.h"
#include "ui/DlgPFMailboxSelection.h"
#include "ui/StoreListCache.h"
#include "win/Text.h"

namespace {

using kit::testing::RunLoopUntil;
using Names = std::vector<std::wstring>;

// The event is processed directly instead of being queued, so the button's handler has finished
// when Click returns and the caller can check its effects on the next line.
void Click(wxDialog& dialog, int id) {
  wxCommandEvent click(wxEVT_BUTTON, id);
  click.SetEventObject(dialog.FindWindow(id));
  dialog.FindWindow(id)->ProcessWindowEvent(click);
}

// Gives each test the same small mail system. The profile holds the mailboxes of John Smith and
// Mary Major plus a public-folder store, so a mailbox list taken from it has exactly two names;
// Ann Other is on the second server and in no profile.
class MailboxSelection : public MapiDispatchTest {
 protected:
  void SetUp() override {
    MapiDispatchTest::SetUp();
    Tool("add-server ex1.corp.test");
    Tool("add-mailbox ex1.corp.test john@corp.test john --display 'John Smith'", "J0hn-pass");
    Tool("add-mailbox ex1.corp.test mary@corp.test mary --display 'Mary Major'", "M4ry-pass");
    Tool("add-public-folder ex1.corp.test Projects");
    Tool("add-public-folder ex1.corp.test Sales");
    Tool("add-server ex2.corp.test");
    Tool("add-mailbox ex2.corp.test ann@corp.test ann --display 'Ann Other'", "Ann-pass1");
    Tool("add-public-folder ex2.corp.test");  // a public-folder store without folders
    Tool("add-profile Outlook");
    Tool("add-profile-store Outlook mailbox john@corp.test");
    Tool("add-profile-store Outlook mailbox mary@corp.test");
    Tool("add-profile-store Outlook public ex1.corp.test");
  }

  // The assertion leaves only this helper when the logon fails. The calling test goes on, with the
  // failure already recorded.
  void LogonProfile(CTargetSession& target) {
    target.SetTargetStoreKind(1);
    std::wstring error;
    ASSERT_TRUE(target.LogonProfile(5, L"Outlook", error)) << win::ToUtf8(error);
  }
  void LogonPublic(CTargetSession& target, const wchar_t* server, const wchar_t* mailbox) {
    target.SetTargetStoreKind(2);
    std::wstring error;
    ASSERT_TRUE(target.LogonExchange(5, server, mailbox, error)) << win::ToUtf8(error);
  }

  // Reads the rows as the grid shows them, after sorting and filtering, whereas Names() on the
  // dialog is checked where it has not been shown.
  static Names Rows(CDlgPFMailboxSelection& dialog) {
    Names rows;
    for (int row = 0; row < dialog.Grid().GetRowCount(); ++row) rows.push_back(dialog.Grid().GetCellText(row, 0).ToStdWstring());
    return rows;
  }
  // A name that no row shows selects nothing and reports nothing, so a wrong name turns up later
  // as a "not selected" message.
  static void Select(CDlgPFMailboxSelection& dialog, const std::wstring& name) {
    for (int row = 0; row < dialog.Grid().GetRowCount(); ++row) {
      if (dialog.Grid().GetCellText(row, 0) == name) dialog.Grid().SelectRow(row);
    }
  }
  // The empty root is tested first, so a target where nothing was opened yields an empty name.
  static std::wstring RootStoreName(CTargetSession& target) {
    return target.ExportRoot().IsEmpty() ? L"" : target.ExportRoot().GetObject(0xE).GetText(0xA);
  }
  static std::wstring RootName(CTargetSession& target) {
    return target.ExportRoot().IsEmpty() ? L"" : target.ExportRoot().GetText(0);
  }

  // Returns the texts of the message boxes in the order they were requested, which lets a test
  // check both their wording and their number.
  std::vector<std::wstring> Messages() const {
    std::vector<std::wstring> texts;
    for (const kit::UiRequest& r : script_.Requests()) texts.push_back(r.box.text);
    return texts;
  }

  // Declared before scope_, which takes its path while being constructed. Members are destroyed in
  // reverse, so the folder also outlives the scope.
  win::testing::TestFolder program_;
  win::testing::ProgramFolderScope scope_{program_.Path()};
  kit::UiScript script_;
};

TEST_F(MailboxSelection, ListsMailboxesCachesThemAndOpensTheChosenOne) {
  CTargetSession target;
  LogonProfile(target);
  const std::wstring cache = GetStoreListCachePath(L"Outlook");
  {
    CDlgPFMailboxSelection dialog(nullptr, L"Outlook", 1, &target);
    EXPECT_EQ(dialog.GetTitle(), L"Select Mailbox");
    EXPECT_EQ(dialog.Grid().GetColLabelValue(0), L"Mailbox Store Name");
    EXPECT_TRUE(dialog.RefreshButton().IsShown());
    EXPECT_EQ(dialog.Filter().GetHint(), kFilterPrompt);
    // The queued steps run once ShowModal has started its event loop, as ShowModal blocks this
    // thread until the dialog ends. The references captured here stay valid for the same reason.
    wxTheApp->CallAfter([&] {
      // The list is loaded once the dialog shows, without the public folders.
      EXPECT_EQ(Rows(dialog), (Names{L"John Smith", L"Mary Major"}));
      EXPECT_EQ(ReadStoreListCache(cache), (Names{L"John Smith", L"Mary Major"}));
      // A click on the heading sorts ascending, the next one descending.
      for (const Names& order : {Names{L"John Smith", L"Mary Major"}, Names{L"Mary Major", L"John Smith"}}) {
        // Row -1 with column 0 is how a grid event names the heading of the first column.
        wxGridEvent click(dialog.Grid().GetId(), wxEVT_GRID_LABEL_LEFT_CLICK, &dialog.Grid(), -1, 0);
        dialog.Grid().ProcessWindowEvent(click);
        EXPECT_EQ(Rows(dialog), order);
      }
      // The filter ignores case and matches inside the name: MAJ finds Mary Major.
      dialog.Filter().SetValue(L"MAJ");
      EXPECT_EQ(Rows(dialog), (Names{L"Mary Major"}));
      // Emptying the filter brings back both rows in the descending order left by the second
      // heading click.
      dialog.Filter().SetValue(L"");
      EXPECT_EQ(Rows(dialog), (Names{L"Mary Major", L"John Smith"}));
      Click(dialog, wxID_OK);  // nothing selected: the mode's message, and the dialog stays
      EXPECT_TRUE(dialog.IsModal());
      Select(dialog, L"Mary Major");
      Click(dialog, wxID_OK);
    });
    EXPECT_EQ(dialog.ShowModal(), wxID_OK);
    EXPECT_EQ(RootStoreName(target), L"Mary Major");
    // One message for two clicks on OK: the first had no selection, the second opened the mailbox.
    EXPECT_EQ(Messages(), (std::vector<std::wstring>{kMailboxNotSelected}));
  }
  {
    // The next selection lists from the cache without asking the target.
    ASSERT_TRUE(WriteStoreListCache(cache, {L"Cached One", L"", L"John Smith"}));
    CDlgPFMailboxSelection dialog(nullptr, L"Outlook", 4, &target);
    wxTheApp->CallAfter([&] {
      // The store has no mailbox called Cached One, so seeing it proves that the list came from
      // the file. The blank entry between the two names is dropped.
      EXPECT_EQ(Rows(dialog), (Names{L"Cached One", L"John Smith"}));
      Select(dialog, L"John Smith");
      Click(dialog, wxID_OK);
    });
    EXPECT_EQ(dialog.ShowModal(), wxID_OK);
    EXPECT_EQ(RootStoreName(target), L"John Smith");
  }
}

TEST_F(MailboxSelection, AMailboxThatCannotBeOpenedKeepsTheDialogOpen) {
  CTargetSession target;
  LogonProfile(target);
  // Two names are needed: a cache with a single name makes the dialog ask the target again, and
  // Gone Mailbox would then not be listed.
  ASSERT_TRUE(WriteStoreListCache(GetStoreListCachePath(L"Outlook"), {L"Gone Mailbox", L"John Smith"}));
  CDlgPFMailboxSelection dialog(nullptr, L"Outlook", 1, &target);
  // The answers are used in the order the boxes come up, so they must match the clicks below: one
  // for OK and one for each Cancel.
  script_.AnswerButton(kit::IDOK);   // the mailbox could not be opened
  script_.AnswerButton(kit::IDNO);   // stop? No: the dialog stays
  script_.AnswerButton(kit::IDYES);  // stop? Yes
  wxTheApp->CallAfter([&] {
    Select(dialog, L"Gone Mailbox");
    Click(dialog, wxID_OK);
    EXPECT_TRUE(dialog.IsModal());
    // The failed opening leaves the export root empty, as it was after the logon.
    EXPECT_TRUE(target.ExportRoot().IsEmpty());
    Click(dialog, wxID_CANCEL);
    EXPECT_TRUE(dialog.IsModal());
    Click(dialog, wxID_CANCEL);
  });
  EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
  EXPECT_EQ(dialog.GetErrorText(), L"");  // the user stopped
  ASSERT_EQ(script_.Requests().size(), 3u);
  EXPECT_EQ(script_.Requests()[0].box.text, std::wstring(kMailboxNotOpened) + L"Gone Mailbox");
  EXPECT_EQ(script_.Requests()[1].box.text, kit::kStopQuestion);
  EXPECT_EQ(script_.Requests()[1].box.caption, kit::kConfirmationCaption);
  EXPECT_EQ(script_.Requests()[1].box.buttons, kit::MessageBoxButtons::YesNo);
}

TEST_F(MailboxSelection, RefreshReplacesTheCacheAndASingleStoreIsFetchedEveryTime) {
  CTargetSession target;
  LogonProfile(target);
  const std::wstring cache = GetStoreListCachePath(L"Outlook");
  ASSERT_TRUE(WriteStoreListCache(cache, {L"Old A", L"Old B"}));
  CDlgPFMailboxSelection dialog(nullptr, L"Outlook", 1, &target);
  // The list can be loaded without showing the dialog, so the cache rules are tested here without
  // a modal loop.
  ASSERT_TRUE(dialog.LoadStoreList());
  EXPECT_EQ(dialog.Names(), (Names{L"Old A", L"Old B"}));
  // The refresh ignores the two cached names, fetches the list from the target and writes it back
  // to the file.
  dialog.RefreshStoreList();
  EXPECT_EQ(dialog.Names(), (Names{L"John Smith", L"Mary Major"}));
  EXPECT_EQ(ReadStoreListCache(cache), (Names{L"John Smith", L"Mary Major"}));

  // With one name cached, the target is asked again.
  ASSERT_TRUE(WriteStoreListCache(cache, {L"Old A"}));
  ASSERT_TRUE(dialog.LoadStoreList());
  EXPECT_EQ(dialog.Names(), (Names{L"John Smith", L"Mary Major"}));

  // Without a session the refresh still removes the stale file.
  CDlgPFMailboxSelection lost(nullptr, L"Outlook", 1, nullptr);
  lost.RefreshStoreList();
  EXPECT_FALSE(std::filesystem::exists(win::ToUtf8(cache)));
}

TEST_F(MailboxSelection, PublicFolderIsChosenOrTheRunStopsWithAReason) {
  CTargetSession target;
  LogonPublic(target, L"ex1.corp.test", L"john");
  ASSERT_EQ(RootName(target), L"All Public Folders");
  {
    CDlgPFMailboxSelection dialog(nullptr, L"", 2, &target);
    EXPECT_EQ(dialog.GetTitle(), L"Select Public Folder");
    EXPECT_FALSE(dialog.RefreshButton().IsShown());
    wxTheApp->CallAfter([&] {
      EXPECT_EQ(Rows(dialog), (Names{L"Projects", L"Sales"}));
      // Nothing is selected yet, which accounts for the first of the two messages expected at the
      // end.
      Click(dialog, wxID_OK);
      // A folder gone since the list was made is not opened: the export
      // would land at the top of the store.
      dialog.Grid().AddRow({L"Vanished"});
      Select(dialog, L"Vanished");
      Click(dialog, wxID_OK);
      EXPECT_TRUE(dialog.IsModal());
      // The root is still the top folder that the logon opened, so the failed choice changed
      // nothing.
      EXPECT_EQ(RootName(target), L"All Public Folders");
      // Drops the vanished row from the selection, so that Sales is the one row chosen when OK is
      // clicked.
      dialog.Grid().ClearSelection();
      Select(dialog, L"Sales");
      Click(dialog, wxID_OK);
    });
    EXPECT_EQ(dialog.ShowModal(), wxID_OK);
    EXPECT_EQ(RootName(target), L"Sales");
    EXPECT_EQ(Messages(),
              (std::vector<std::wstring>{kPublicFolderNotSelected, std::wstring(kPublicFolderNotOpened) + L"Vanished"}));
  }
  {
    // No public folders to choose: the run stops with the reason instead
    // of writing to the top of the store; an empty store is no failure.
    CTargetSession empty;
    LogonPublic(empty, L"ex2.corp.test", L"ann");
    CDlgPFMailboxSelection dialog(nullptr, L"", 5, &empty);
    // No click is queued here: the dialog must end by itself, or this call would not return.
    EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
    EXPECT_EQ(dialog.GetErrorText(), kNoPublicFolders);
  }
  {
    // A session with no store open cannot list anything: that is the failure.
    CTargetSession none;
    CDlgPFMailboxSelection dialog(nullptr, L"", 2, &none);
    EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
    EXPECT_EQ(dialog.GetErrorText(), kPublicFoldersNotListed);
  }
}

// Runs the selection from a worker thread while this thread keeps the event loop going. The worker
// blocks until the dialog, which lives on this thread, has been answered.
TEST_F(MailboxSelection, ShownFromAnotherThreadWhichWaitsForTheAnswer) {
  CTargetSession target;
  LogonProfile(target);
  script_.AnswerButton(kit::IDYES);
  int answer = 0;
  // A starting text that must survive: a cancel by the user is no error, so the call leaves the
  // string alone.
  std::wstring error = L"untouched";
  std::atomic<bool> done{false};
  std::thread session([&] {
    // answer and error are plain variables written by the worker, so they are read only after the
    // join. The atomic done is the one value polled meanwhile.
    answer = RunMailboxSelection(&target, 1, L"Outlook", error);
    done = true;
  });
  // Cancel once the list shows: the dialog is a window of this thread. (The
  // modal loop runs inside the wait below, so the click comes from a timer.)
  bool clicked = false;
  wxTimer poll;
  poll.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    for (wxWindow* window : wxTopLevelWindows) {
      auto* dialog = dynamic_cast<CDlgPFMailboxSelection*>(window);
      // Two rows mean that the list of John and Mary has loaded. An earlier click would cancel a
      // dialog that is still filling.
      if (!clicked && dialog != nullptr && dialog->IsModal() && dialog->Grid().GetRowCount() == 2) {
        clicked = true;
        // Stopping the timer, together with the clicked flag, prevents a second cancel from a
        // later tick; just one answer has been scripted.
        poll.Stop();
        Click(*dialog, wxID_CANCEL);
        return;
      }
    }
  });
  poll.Start(10);
  // The loop must run before the join. Joining first would block the thread that has to show the
  // dialog, and both threads would wait for each other.
  EXPECT_TRUE(RunLoopUntil([&] { return done.load(); }));
  session.join();
  EXPECT_TRUE(clicked);
  EXPECT_EQ(answer, kit::IDCANCEL);
  EXPECT_EQ(error, L"untouched");
  ASSERT_EQ(script_.Requests().size(), 1u);
  // The stop question also has to appear on the thread that owns the windows, although the
  // selection was started from the worker.
  EXPECT_TRUE(script_.Requests()[0].onUiThread);
}

}  // namespace

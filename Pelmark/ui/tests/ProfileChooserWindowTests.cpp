// The profile chooser: the window itself, and logons of another thread that
// the mail-store library makes ask it, over a home that mapihome builds.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/timer.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "DispatchFixture.h"
#include "WxTestApp.h"
#include "engine/TargetSession.h"
#include "kit/UiScript.h"
#include "ui/DlgExportTargets.h"
#include "ui/DlgProfileChooser.h"
#include "win/Text.h"

namespace {

using kit::testing::RunLoopUntil;
using Names = std::vector<std::wstring>;

// Hands the button event straight to the control, without mouse input, so the handlers have run
// when Click returns. The id must be that of a control in the dialog, as the pointer is used at
// once.
void Click(wxDialog& dialog, int id) {
  wxCommandEvent click(wxEVT_BUTTON, id);
  click.SetEventObject(dialog.FindWindow(id));
  dialog.FindWindow(id)->ProcessWindowEvent(click);
}

// Selects the row as a click on it does (the control tells its listeners).
void Select(CDlgProfileChooser& dialog, const std::wstring& name, wxEventType how = wxEVT_LISTBOX) {
  // The lookup is case-sensitive. A missing name ends this helper alone, since ASSERT returns from
  // the function it stands in; the calling test goes on, marked as failed.
  const int row = dialog.List().FindString(name, true);
  ASSERT_NE(row, wxNOT_FOUND) << win::ToUtf8(name);
  // Setting the selection from code raises no event in wxWidgets, so the event is built and sent
  // by hand. The row is selected first, so that a listener that reads the list sees the new row.
  dialog.List().SetSelection(row);
  wxCommandEvent event(how, IDC_PROFILE_CHOOSER_LIST);
  event.SetEventObject(&dialog.List());
  event.SetInt(row);
  dialog.List().ProcessWindowEvent(event);
}

Names Rows(CDlgProfileChooser& dialog) {
  Names rows;
  for (unsigned i = 0; i < dialog.List().GetCount(); ++i) rows.push_back(dialog.List().GetString(i).ToStdWstring());
  return rows;
}

// Runs `act` on the chooser once it is modal; answers whether it came.
bool WhenChooserShows(const std::function<void(CDlgProfileChooser&)>& act, const std::function<bool()>& done) {
  // The chooser opens from inside the event loop that RunLoopUntil turns, and its modal loop nests
  // there. A timer still fires in that nested loop, so it can find the dialog among the top-level
  // windows and act on it.
  bool acted = false;
  wxTimer poll;
  poll.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    for (wxWindow* window : wxTopLevelWindows) {
      auto* dialog = dynamic_cast<CDlgProfileChooser*>(window);
      // A dialog that exists but is not yet modal is left for a later tick, because ending it
      // needs a running modal loop.
      if (!acted && dialog != nullptr && dialog->IsModal()) {
        acted = true;
        // The timer stops before act runs, so events handled during act cannot start it a second
        // time. The return after act leaves the window list at once, as act may change it.
        poll.Stop();
        act(*dialog);
        return;
      }
    }
  });
  poll.Start(10);
  EXPECT_TRUE(RunLoopUntil(done));
  return acted;
}

}  // namespace

TEST(ProfileChooserWindow, OffersTheProfilesWithTheDefaultSelected) {
  struct Case {
    const char* what;
    Names profiles;
    std::wstring defaultProfile;
    // The row selected before act runs; chosen is the name read after the dialog has closed.
    int selected;
    std::function<void(CDlgProfileChooser&)> act;
    int result;
    std::wstring chosen;
  } cases[] = {
      {"default taken", {L"Outlook", L"Work", L"Travel"}, L"Work", 1,
       [](CDlgProfileChooser& d) { Click(d, wxID_OK); }, wxID_OK, L"Work"},
      {"another picked", {L"Outlook", L"Work", L"Travel"}, L"Work", 1,
       [](CDlgProfileChooser& d) {
         Select(d, L"Travel");
         Click(d, wxID_OK);
       },
       wxID_OK, L"Travel"},
      {"double-click", {L"Outlook", L"Work"}, L"Outlook", 0,
       [](CDlgProfileChooser& d) { Select(d, L"Work", wxEVT_LISTBOX_DCLICK); }, wxID_OK, L"Work"},
      {"cancelled", {L"Outlook", L"Work"}, L"Work", 1, [](CDlgProfileChooser& d) { Click(d, wxID_CANCEL); },
       wxID_CANCEL, L"Work"},
      // Without a default the first is selected; without profiles OK does nothing.
      {"no default", {L"Outlook", L"Work"}, L"", 0, [](CDlgProfileChooser& d) { Click(d, wxID_OK); }, wxID_OK,
       L"Outlook"},
      {"no profiles", {}, L"", wxNOT_FOUND,
       [](CDlgProfileChooser& d) {
         // Click bypasses the mouse, so its event reaches the dialog even though the button is
         // disabled. The dialog must therefore ignore OK by itself when no row is selected, and it
         // has to be modal still afterwards.
         EXPECT_FALSE(d.OkButton().IsEnabled());
         Click(d, wxID_OK);
         EXPECT_TRUE(d.IsModal());
         // Without this Cancel the modal loop would go on and ShowModal would not return.
         Click(d, wxID_CANCEL);
       },
       wxID_CANCEL, L""},
  };
  for (const Case& c : cases) {
    CDlgProfileChooser dialog(nullptr, c.profiles, c.defaultProfile);
    EXPECT_EQ(dialog.GetTitle(), kProfileChooserCaption) << c.what;
    EXPECT_EQ(Rows(dialog), c.profiles) << c.what;
    EXPECT_EQ(dialog.List().GetSelection(), c.selected) << c.what;
    EXPECT_EQ(dialog.OkButton().IsEnabled(), c.selected != wxNOT_FOUND) << c.what;
    // Queued before ShowModal, which blocks; the modal loop then runs it with the dialog already
    // up. The references it captures stay valid because ShowModal returns within the same loop
    // pass.
    wxTheApp->CallAfter([&] { c.act(dialog); });
    EXPECT_EQ(dialog.ShowModal(), c.result) << c.what;
    // The chosen name does not tell how the dialog ended: in the cancelled case it is still Work,
    // the default. A caller has to look at the result of ShowModal first.
    EXPECT_EQ(dialog.GetChosenProfile(), c.chosen) << c.what;
  }
}

class ProfileChooserLogon : public MapiDispatchTest {
 protected:
  // Builds a home with two profiles: Outlook holds John's mailbox and archive, Work holds Mary's
  // mailbox and is the default. The order matters, as each command names things that earlier ones
  // added. The chooser is installed last, so that the library's logons reach the window.
  void SetUp() override {
    MapiDispatchTest::SetUp();
    Tool("add-server ex1.corp.test");
    Tool("add-mailbox ex1.corp.test john@corp.test john --display 'John Smith'", "J0hn-pass");
    Tool("add-mailbox ex1.corp.test mary@corp.test mary --display 'Mary Major'", "M4ry-pass");
    Tool("add-archive john@corp.test");
    Tool("add-profile Outlook");
    Tool("add-profile-store Outlook mailbox john@corp.test");
    Tool("add-profile-store Outlook archive john@corp.test");
    Tool("add-profile Work --default");
    Tool("add-profile-store Work mailbox mary@corp.test");
    ASSERT_TRUE(InstallProfileChooser(MAPI_LIBRARY_PATH));
  }
};

// The logons run on a thread of their own, as a run's session thread does;
// the chooser they reach is this window, on the UI thread.
TEST_F(ProfileChooserLogon, LogonsOfAnotherThreadAskTheUser) {
  using Logon = std::function<bool(CTargetSession&, std::wstring&)>;
  struct Case {
    const char* what;
    // The kind decides which store of the picked profile becomes the root: with Outlook, kind 1
    // ends at John Smith and kind 6 at his online archive.
    TARGET_STORE_KIND kind;
    Logon logon;
    const wchar_t* pick;  // null: Cancel
    // An empty name means that the logon must fail and leave no export root.
    const wchar_t* rootStore;
    std::vector<std::wstring> text;  // parts, in this order
  } cases[] = {
      {"profile without a name", 1, [](CTargetSession& t, std::wstring& e) { return t.LogonProfile(5, L"", e); },
       L"Outlook", L"John Smith", {}},
      {"office 365 falls back into the archive", 6,
       [](CTargetSession& t, std::wstring& e) { return t.LogonOffice365Alt(5, L"john@corp.test", L"wrong", e); },
       L"Outlook", L"Online Archive - John Smith", {}},
      {"hosted, chooser cancelled", 4,
       [](CTargetSession& t, std::wstring& e) { return t.LogonOffice365(5, L"x", L"john@corp.test", L"wrong", e); },
       nullptr, L"", {L"MAPI_E_LOGON_FAILED", L"\n\r", L"MAPI_E_USER_CANCEL"}},
  };
  for (const Case& c : cases) {
    CTargetSession target;
    target.SetTargetStoreKind(c.kind);
    std::wstring text;
    // Only this flag is read while the session thread runs. The plain result and text are written
    // before it is set and read after the join.
    std::atomic<bool> done{false};
    bool result = false;
    std::thread session([&] {
      result = c.logon(target, text);
      done = true;
    });
    Names offered;
    std::wstring selected;
    const bool shown = WhenChooserShows(
        [&](CDlgProfileChooser& dialog) {
          // Rows and preselection are copied before any click, since the dialog may be gone once
          // the logon returns.
          offered = Rows(dialog);
          selected = dialog.GetChosenProfile();
          if (c.pick == nullptr) {
            Click(dialog, wxID_CANCEL);
          } else {
            Select(dialog, c.pick);
            Click(dialog, wxID_OK);
          }
        },
        [&] { return done.load(); });
    // Joined before any check: the results are complete only then, and destroying a std::thread
    // that is still joinable ends the program.
    session.join();
    EXPECT_TRUE(shown) << c.what;
    EXPECT_EQ(offered, (Names{L"Outlook", L"Work"})) << c.what;
    EXPECT_EQ(selected, L"Work") << c.what;  // the default
    // Success is expected exactly when the case names a root store; the library's text is printed
    // when the two disagree.
    EXPECT_EQ(result, *c.rootStore != 0) << c.what << ": " << win::ToUtf8(text);
    const std::wstring root =
        target.ExportRoot().IsEmpty() ? L"" : target.ExportRoot().GetObject(0xE).GetText(0xA);
    EXPECT_EQ(root, c.rootStore) << c.what;
    size_t at = 0;
    for (const std::wstring& part : c.text) {
      // Each search starts where the previous part was found, which enforces the order: the logon
      // failure, then the separator, then the cancellation.
      at = text.find(part, at);
      EXPECT_NE(at, std::wstring::npos) << c.what << ": no \"" << win::ToUtf8(part) << "\" in " << win::ToUtf8(text);
      if (at == std::wstring::npos) break;
    }
  }
}

// The profile panel's list says why a refused home gives no profiles; a home
// that is simply missing gives an empty list without a word.
TEST_F(ProfileChooserLogon, TheProfileListTellsWhyARefusedHomeGivesNone) {
  const std::string linked = win::ToUtf8(Temp().Path()) + "/linked-home";
  // The link leads to the valid home, so its contents cannot be the reason for the refusal; the
  // link itself is.
  std::filesystem::create_symlink(win::ToUtf8(HomePath()), linked);
  struct Case {
    std::string home;
    const wchar_t* why;  // empty: no message
  } cases[] = {
      {linked, L"is a symbolic link"},
      {win::ToUtf8(Temp().Path()) + "/missing", L""},
  };
  for (const Case& c : cases) {
    // A new script for each case, so its requests are those of this case alone.
    kit::UiScript script;
    Hooks().SetHome(win::FromUtf8(c.home));
    std::wstring defaultProfile;
    Names names;
    // The call answers true even for a refused home. The reason arrives as a message box, which
    // the script records, and the names stay empty.
    EXPECT_TRUE(ListProfilesOfMailStore(defaultProfile, names)) << c.home;
    EXPECT_TRUE(names.empty()) << c.home;
    const auto requests = script.Requests();
    // An ASSERT, because the text check below indexes the first request.
    ASSERT_EQ(requests.size(), *c.why ? 1u : 0u) << c.home;
    if (*c.why) {
      EXPECT_NE(requests[0].box.text.find(c.why), std::wstring::npos) << win::ToUtf8(requests[0].box.text);
    }
  }
  // Back at the real home the same call lists both profiles without a message, so an earlier
  // refusal does not stick.
  Hooks().SetHome(HomePath());
  kit::UiScript script;
  std::wstring defaultProfile;
  Names names;
  EXPECT_TRUE(ListProfilesOfMailStore(defaultProfile, names));
  EXPECT_EQ(names, (Names{L"Outlook", L"Work"}));
  EXPECT_EQ(defaultProfile, L"Work");
  EXPECT_TRUE(script.Requests().empty());
}

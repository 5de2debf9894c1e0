// What the program sets up at start, seen from the first logon that needs it.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/timer.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "CorvelApp.h"
#include "WxTestApp.h"
#include "engine/TargetSession.h"
#include "mapi/Home.h"
#include "mapi/MapiLibrary.h"
#include "ui/DlgProfileChooser.h"
#include "win/Folders.h"
#include "win/Text.h"
#include "win/tests/TestFolder.h"

// The mail-store library registered at start asks the user for a profile
// through the program's chooser: a profile logon without a name works.
TEST(Startup, TheMailStoreLibraryAsksForProfilesThroughTheChooser) {
  win::testing::TestFolder temp;
  // The library beside the program, as installed.
  std::filesystem::create_symlink(MAPI_LIBRARY_PATH, win::ToUtf8(temp.Path()) + "/" + mapi::kMapiLibraryFile);
  win::SetProgramFolderForTesting(temp.Path());
  RegisterMailStoreLibrary();
  win::SetProgramFolderForTesting(L"");
  mapi::MapiHooks* hooks = mapi::FindMapiHooks(MAPI_LIBRARY_PATH);
  ASSERT_NE(hooks, nullptr);

  mapi::Home home(temp.Path() + L"/home");
  home.Open(true);
  home.AddServer(L"ex1.corp.test");
  home.AddMailbox(L"ex1.corp.test", L"john@corp.test", L"john", L"John Smith", L"", 0);
  home.AddProfile(L"Outlook", true);
  home.AddProfileStore(L"Outlook", mapi::ProfileStore{L"mailbox", L"john@corp.test"});
  hooks->SetHome(home.Path());

  CTargetSession target;
  std::wstring text;
  bool result = false;
  std::atomic<bool> done{false};
  std::thread session([&] {
    result = target.LogonProfile(5, L"", text);
    done = true;
  });
  bool shown = false;
  wxTimer poll;
  poll.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    for (wxWindow* window : wxTopLevelWindows) {
      auto* dialog = dynamic_cast<CDlgProfileChooser*>(window);
      if (!shown && dialog != nullptr && dialog->IsModal()) {
        shown = true;
        poll.Stop();
        wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
        click.SetEventObject(&dialog->OkButton());
        dialog->OkButton().ProcessWindowEvent(click);
        return;
      }
    }
  });
  poll.Start(10);
  EXPECT_TRUE(kit::testing::RunLoopUntil([&] { return done.load(); }));
  session.join();
  hooks->SetProfileChooser({});
  hooks->SetHome(L"");
  EXPECT_TRUE(shown);
  EXPECT_TRUE(result) << win::ToUtf8(text);
  EXPECT_EQ(target.GetStoreName(), L"John Smith");
}

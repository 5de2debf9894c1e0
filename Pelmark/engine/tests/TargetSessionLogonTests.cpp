// Logons of the target session end to end: the mail-store library over a home
// that mapihome builds in a temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "DispatchFixture.h"
#include "engine/TargetSession.h"
#include "win/Text.h"

namespace {

constexpr msg::HWND kParent = 5;

// The home gives each test a contrast to check against. John has a mailbox, an archive and the
// server's public folders in the profile Outlook. Mary has no archive, and her mailbox is the one
// store of Work, the default profile. A session that ends in the wrong profile or store therefore
// shows up as a wrong store name.
class TargetSessionLogon : public MapiDispatchTest {
 protected:
  void SetUp() override {
    MapiDispatchTest::SetUp();
    Tool("add-server ex1.corp.test");
    Tool("add-mailbox ex1.corp.test john@corp.test john --display 'John Smith'", "J0hn-pass");
    Tool("add-mailbox ex1.corp.test mary@corp.test mary --display 'Mary Major'", "M4ry-pass");
    Tool("add-archive john@corp.test");
    Tool("add-public-folder ex1.corp.test Projects");
    Tool("add-public-folder ex1.corp.test Sales");
    // Owner first, then the person let in: Mary's mailbox opens for John.
    // MailboxAndPublicFolderSelection depends on this, since her mailbox is not a store of the
    // profile Outlook.
    Tool("grant-access mary@corp.test john@corp.test");
    Tool("add-profile Outlook");
    Tool("add-profile-store Outlook mailbox john@corp.test");
    Tool("add-profile-store Outlook public ex1.corp.test");
    Tool("add-profile-store Outlook archive john@corp.test");
    Tool("add-profile Work --default");
    Tool("add-profile-store Work mailbox mary@corp.test");
  }

  // The profile dialog picks `profile`; empty: the user cancels it.
  void ChooseProfile(const std::wstring& profile) {
    // The name is captured by value because the hook runs later, inside the logon, when the
    // argument of ChooseProfile may be gone.
    Hooks().SetProfileChooser(
        [profile](const std::vector<std::wstring>&, const std::wstring&, int32_t parent, std::wstring& chosen) {
          EXPECT_EQ(parent, int32_t(kParent));
          chosen = profile;
          return !profile.empty();
        });
  }

  // Every byte of every store file of the home.
  std::map<std::string, std::string> StoreFiles() {
    // Keyed by file name in a sorted map, so two snapshots compare equal whatever order the
    // directory is read in. A file added, removed or changed by one byte makes them differ.
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(win::ToUtf8(HomePath()) + "/stores")) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      files[entry.path().filename().string()] = bytes.str();
    }
    return files;
  }
};

// The name of the store that holds the export root; empty without a root.
std::wstring RootStoreName(CTargetSession& target) {
  if (target.ExportRoot().IsEmpty()) return L"";
  // The store is asked of the root folder itself, not read from StoreDriver, so the answer tells
  // where the export would land: for an archive root, the archive's name and not the mailbox's.
  return target.ExportRoot().GetObject(0xE).GetText(0xA);
}

std::wstring RootName(CTargetSession& target) {
  return target.ExportRoot().IsEmpty() ? L"" : target.ExportRoot().GetText(0);
}

// An empty part is found at position 0 of any text, so a case that lists L"" as its text passes
// this check whatever the logon reported.
bool Contains(const std::wstring& text, const std::wstring& part) { return text.find(part) != std::wstring::npos; }

using Logon = std::function<bool(CTargetSession&, std::wstring&)>;

// The lambda keeps the bare pointer, not a copy of the text. That holds because the callers pass
// string literals, which last as long as the program; a pointer into a temporary string would
// dangle by the time a loop runs the logon.
Logon Exchange(const wchar_t* mailbox) {
  return [mailbox](CTargetSession& t, std::wstring& e) { return t.LogonExchange(kParent, L"ex1.corp.test", mailbox, e); };
}
Logon Hosted(const wchar_t* address, const wchar_t* password) {
  return [=](CTargetSession& t, std::wstring& e) { return t.LogonOffice365(kParent, L"outlook.test", address, password, e); };
}
Logon Office365(const wchar_t* user, const wchar_t* password) {
  return [=](CTargetSession& t, std::wstring& e) { return t.LogonOffice365Alt(kParent, user, password, e); };
}
Logon Profile(const wchar_t* profile) {
  return [profile](CTargetSession& t, std::wstring& e) { return t.LogonProfile(kParent, profile, e); };
}

}  // namespace

// The kind set before the logon, not the logon call, decides which store holds the root.
// Exchange(L"john") with kind 1 ends in the mailbox John Smith, the same call with kind 2 in the
// server's public folders. Here 1 and 4 ask for the mailbox, 2 and 5 for the public folders, 3 and
// 6 for the archive.
TEST_F(TargetSessionLogon, EachLogonKindResolvesItsStoreAndRoot) {
  struct Case {
    const char* what;
    TARGET_STORE_KIND kind;
    Logon logon;
    const wchar_t* rootStore;
    const wchar_t* root;
  } cases[] = {
      {"exchange mailbox", 1, Exchange(L"john"), L"John Smith", L"Top of Information Store"},
      {"hosted mailbox", 4, Hosted(L"John@Corp.test", L"J0hn-pass"), L"John Smith", L"Top of Information Store"},
      {"office 365 mailbox", 4, Office365(L"john@corp.test", L"J0hn-pass"), L"John Smith",
       L"Top of Information Store"},
      {"archive mailbox", 3, Exchange(L"John Smith"), L"Online Archive - John Smith", L"Top of Information Store"},
      {"hosted archive", 6, Hosted(L"john@corp.test", L"J0hn-pass"), L"Online Archive - John Smith",
       L"Top of Information Store"},
      {"public folders", 2, Exchange(L"john"), L"Public Folders - ex1.corp.test", L"All Public Folders"},
      {"profile", 1, Profile(L"Outlook"), L"John Smith", L"Top of Information Store"},
      {"profile's public folders", 5, Profile(L"Outlook"), L"Public Folders - ex1.corp.test", L"All Public Folders"},
      {"profile's archive", 6, Profile(L"Outlook"), L"Online Archive - John Smith", L"Top of Information Store"},
      // An address typed with blanks around it is the address.
      {"office 365, blanks around", 4, Office365(L" john@corp.test\t", L"J0hn-pass"), L"John Smith",
       L"Top of Information Store"},
      {"hosted, blanks around", 4, Hosted(L"  john@corp.test ", L"J0hn-pass"), L"John Smith",
       L"Top of Information Store"},
  };
  for (const Case& c : cases) {
    CTargetSession target;
    target.SetTargetStoreKind(c.kind);
    std::wstring text;
    EXPECT_TRUE(c.logon(target, text)) << c.what << ": " << win::ToUtf8(text);
    EXPECT_EQ(RootStoreName(target), c.rootStore) << c.what;
    EXPECT_EQ(RootName(target), c.root) << c.what;
    target.SelectWriterRoot();
    // ASSERT, since the next line reads through the pointer. SelectWriterRoot leaves it null when
    // the session holds no store fit for the kind.
    ASSERT_NE(target.GetExportWriter().m_store, nullptr) << c.what;
    EXPECT_EQ(target.GetExportWriter().m_store->GetText(0xA), c.rootStore) << c.what;
  }
}

// This test sets no chooser, and the profile dialog that follows a refused hosted logon then ends
// as cancelled. The hosted and office 365 cases therefore expect two texts joined by \n\r, the
// reason first. The exchange and profile cases expect no dialog after the refusal.
TEST_F(TargetSessionLogon, RefusedLogonsGiveAClearTextAndNoRoot) {
  struct Case {
    const char* what;
    TARGET_STORE_KIND kind;
    Logon logon;
    std::vector<std::wstring> parts;  // in this order
  } cases[] = {
      {"unknown mailbox", 1, Exchange(L"nobody"), {L"MAPI_E_LOGON_FAILED", L"nobody"}},
      {"unknown server", 1,
       [](CTargetSession& t, std::wstring& e) { return t.LogonExchange(kParent, L"ex9.corp.test", L"john", e); },
       {L"MAPI_E_NETWORK_ERROR"}},
      // The logon's own refusal comes before the cancelled chooser's text.
      {"hosted, wrong password", 1, Hosted(L"john@corp.test", L"wrong-pass"),
       {L"MAPI_E_LOGON_FAILED", L"\n\r", L"MAPI_E_USER_CANCEL"}},
      {"office 365, wrong password", 1, Office365(L"john@corp.test", L"wrong-pass"),
       {L"MAPI_E_LOGON_FAILED", L"\n\r", L"MAPI_E_USER_CANCEL"}},
      // Logged on, but no archive: the profile dialog follows, after the reason.
      {"hosted, no archive", 3, Hosted(L"mary@corp.test", L"M4ry-pass"),
       {L"Unable to access Archive Mailbox", L"\n\r", L"MAPI_E_USER_CANCEL"}},
      {"office 365, unknown mailbox", 1, Office365(L"jane@corp.test", L"wrong-pass"),
       {L"MAPI_E_LOGON_FAILED", L"\n\r", L"MAPI_E_USER_CANCEL"}},
      {"no archive", 3, Exchange(L"mary"),
       {L"MAPI_E_NOT_FOUND", L"\n\rUnable to access Archive Mailbox. \n\rPlease Contact support@tovana-software.example for accessing Archive Mailbox"}},
      {"unknown profile", 1, Profile(L"Nope"), {L"MAPI_E_LOGON_FAILED", L"Nope"}},
      // The password is taken as typed.
      {"office 365, password with a blank", 1, Office365(L"john@corp.test", L"J0hn-pass "),
       {L"MAPI_E_LOGON_FAILED", L"\n\r", L"MAPI_E_USER_CANCEL"}},
  };
  for (const Case& c : cases) {
    CTargetSession target;
    target.SetTargetStoreKind(c.kind);
    std::wstring text;
    EXPECT_FALSE(c.logon(target, text)) << c.what;
    EXPECT_TRUE(target.ExportRoot().IsEmpty()) << c.what;
    EXPECT_EQ(target.GetLogonAddress(), L"") << c.what;
    size_t at = 0;
    for (const std::wstring& part : c.parts) {
      // Each search starts where the previous part was found, which checks the order as well as
      // the presence. In MAPI_E_LOGON_FAILED\n\rMAPI_E_USER_CANCEL the three parts are found at 0,
      // 19 and 21. With the two codes swapped, the search for \n\r would start at 20 and fail.
      at = text.find(part, at);
      EXPECT_NE(at, std::wstring::npos) << c.what << ": no \"" << win::ToUtf8(part) << "\" in " << win::ToUtf8(text);
      if (at == std::wstring::npos) break;
    }
    EXPECT_FALSE(Contains(text, L"wrong-pass")) << c.what;
  }
}

TEST_F(TargetSessionLogon, AFallbackIntoAnotherMailboxFailsAndWritesNothing) {
  // Taken after the home is filled and before the first logon, so a byte written by either refused
  // logon shows up in the comparison further down.
  auto before = StoreFiles();
  ChooseProfile(L"Work");  // Mary's mailbox
  // The password is wrong, so a logon can go on only through the chosen profile, and that one
  // opens Mary's mailbox. The session must then refuse the profile as well and let go of what it
  // opened with it.
  for (const Logon& logon : {Hosted(L"john@corp.test", L"wrong-pass"), Office365(L"john@corp.test", L"wrong-pass")}) {
    CTargetSession target;
    std::wstring text;
    EXPECT_FALSE(logon(target, text));
    EXPECT_TRUE(Contains(text, L"MAPI_E_LOGON_FAILED")) << win::ToUtf8(text);
    EXPECT_TRUE(Contains(text, L"\n\rThe profile chosen instead opens the mailbox mary@corp.test, not john@corp.test."))
        << win::ToUtf8(text);
    EXPECT_FALSE(Contains(text, L"wrong-pass"));
    EXPECT_TRUE(target.ExportRoot().IsEmpty());
    EXPECT_TRUE(target.StoreDriver().IsEmpty());
    EXPECT_TRUE(target.SessionDriver().IsEmpty());
    target.SelectWriterRoot();
    EXPECT_EQ(target.GetExportWriter().m_store, nullptr);
    EXPECT_EQ(target.GetLogonAddress(), L"");
  }
  EXPECT_EQ(StoreFiles(), before);

  // A chosen profile whose mailbox is the typed one is taken.
  ChooseProfile(L"Outlook");
  // The same wrong password, so success can come from the chosen profile alone. The name in
  // capitals shows that the typed and the opened mailbox are compared without regard to case.
  for (const Logon& logon : {Hosted(L"JOHN@corp.test", L"wrong-pass"), Office365(L"john@corp.test", L"wrong-pass")}) {
    CTargetSession target;
    std::wstring text;
    EXPECT_TRUE(logon(target, text)) << win::ToUtf8(text);
    EXPECT_EQ(RootStoreName(target), L"John Smith");
  }
}

// After a fallback the export goes into the store of the kind asked for, in
// the chosen profile, or nowhere: never into the profile's default store.
TEST_F(TargetSessionLogon, AFallbackResolvesTheStoreOfTheKind) {
  struct Case {
    const char* what;
    TARGET_STORE_KIND kind;
    Logon logon;
    const wchar_t* chosen;
    const wchar_t* rootStore;  // empty: the logon fails
    const wchar_t* text;       // a part of the failure's text
  } cases[] = {
      {"hosted archive", 3, Hosted(L"john@corp.test", L"wrong-pass"), L"Outlook", L"Online Archive - John Smith",
       L""},
      {"office 365 archive", 6, Office365(L"john@corp.test", L"wrong-pass"), L"Outlook",
       L"Online Archive - John Smith", L""},
      {"hosted public folders", 2, Hosted(L"john@corp.test", L"wrong-pass"), L"Outlook",
       L"Public Folders - ex1.corp.test", L""},
      {"office 365 public folders", 5, Office365(L"john@corp.test", L"wrong-pass"), L"Outlook",
       L"Public Folders - ex1.corp.test", L""},
      // Mary has no archive: neither her hosted logon nor her profile gives one.
      {"hosted, logged on, no archive", 3, Hosted(L"mary@corp.test", L"M4ry-pass"), L"Work", L"",
       L"Unable to access Archive Mailbox"},
      {"office 365, no archive", 6, Office365(L"mary@corp.test", L"wrong-pass"), L"Work", L"",
       L"Unable to access Archive Mailbox"},
  };
  for (const Case& c : cases) {
    ChooseProfile(c.chosen);
    CTargetSession target;
    target.SetTargetStoreKind(c.kind);
    std::wstring text;
    // An empty rootStore starts with its terminating null, so *c.rootStore != 0 is false and the
    // logon must fail. "Online Archive - John Smith" starts with O, so that logon must succeed.
    EXPECT_EQ(c.logon(target, text), *c.rootStore != 0) << c.what << ": " << win::ToUtf8(text);
    EXPECT_EQ(RootStoreName(target), c.rootStore) << c.what;
    EXPECT_TRUE(Contains(text, c.text)) << c.what << ": " << win::ToUtf8(text);
    if (*c.rootStore == 0) {
      target.SelectWriterRoot();
      EXPECT_EQ(target.GetExportWriter().m_store, nullptr) << c.what;
    }
  }
}

// With the chooser, a profile logon without a name logs on to the chosen one.
TEST_F(TargetSessionLogon, AProfileLogonWithoutANameAsksTheChooser) {
  std::vector<std::wstring> offered;
  std::wstring offeredDefault;
  // The lambda writes into the two locals by reference, so it has to run within this test. It
  // picks Outlook although Work is the default, and the root in John Smith's mailbox then shows
  // that the choice wins over the default.
  Hooks().SetProfileChooser([&](const std::vector<std::wstring>& names, const std::wstring& defaultProfile, int32_t,
                                std::wstring& chosen) {
    offered = names;
    offeredDefault = defaultProfile;
    chosen = L"Outlook";
    return true;
  });
  CTargetSession target;
  std::wstring text;
  EXPECT_TRUE(target.LogonProfile(kParent, L"", text)) << win::ToUtf8(text);
  EXPECT_EQ(RootStoreName(target), L"John Smith");
  EXPECT_EQ(offered, (std::vector<std::wstring>{L"Outlook", L"Work"}));
  EXPECT_EQ(offeredDefault, L"Work");
}

// A home that is there but refused is named with its reason, in the profile
// list as in the logons, instead of passing for a missing home.
TEST_F(TargetSessionLogon, ARefusedHomeIsReportedWithItsReason) {
  std::string linked = win::ToUtf8(Temp().Path()) + "/linked-home";
  std::filesystem::create_symlink(win::ToUtf8(HomePath()), linked);
  // Two spellings of one path. With a slash at the end a path lookup follows the link, and a check
  // of the path as given would see the folder behind it. The same reason is expected for both.
  for (const std::string& home : {linked, linked + "/"}) {
    Hooks().SetHome(win::FromUtf8(home));
    CTargetSession target;
    std::vector<std::wstring> names;
    std::wstring defaultProfile, text;
    // The answer is still true: a refused home gives an empty list with the reason in text. False
    // is what a session that cannot be created gives, as ListProfilesSkipsEmptyNames shows.
    EXPECT_TRUE(target.ListProfiles(defaultProfile, text, names));
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(Contains(text, L"is a symbolic link")) << home << ": " << win::ToUtf8(text);
    for (const Logon& logon : {Profile(L"Outlook"), Exchange(L"john")}) {
      // Emptied first, or the reason left by ListProfiles would satisfy the check without the
      // logon having written it.
      text.clear();
      EXPECT_FALSE(logon(target, text));
      EXPECT_TRUE(Contains(text, L"is a symbolic link")) << home << ": " << win::ToUtf8(text);
      EXPECT_FALSE(Contains(text, L"there is no mail-store home")) << home;
    }
  }
}

TEST_F(TargetSessionLogon, MailboxAndPublicFolderSelection) {
  CTargetSession target;
  std::wstring text;
  ASSERT_TRUE(target.LogonProfile(kParent, L"Outlook", text)) << win::ToUtf8(text);
  std::vector<std::wstring> names;
  EXPECT_TRUE(target.ListMailboxStores(names));
  EXPECT_EQ(names, (std::vector<std::wstring>{L"John Smith", L"Online Archive - John Smith"}));

  // Not in the profile: found by the third lookup, as Mary shares her mailbox with John.
  target.FindMailbox(L"  mary MAJOR ");
  EXPECT_EQ(RootStoreName(target), L"Mary Major");
  EXPECT_EQ(target.StoreDriver().GetText(0xA), L"Mary Major");
  // A lookup that fails also drops Mary's mailbox, found just before. If it were kept, an export
  // could go into a mailbox other than the one asked for last.
  target.FindMailbox(L"Nobody Here");
  EXPECT_TRUE(target.ExportRoot().IsEmpty());
  EXPECT_TRUE(target.StoreDriver().IsEmpty());
  names.clear();
  EXPECT_FALSE(target.ListPublicFolders(names));
  target.SelectPublicFolder(L"Sales");
  EXPECT_TRUE(names.empty());

  CTargetSession publicTarget;
  publicTarget.SetTargetStoreKind(2);
  ASSERT_TRUE(publicTarget.LogonExchange(kParent, L"ex1.corp.test", L"john", text)) << win::ToUtf8(text);
  EXPECT_TRUE(publicTarget.ListPublicFolders(names));
  EXPECT_EQ(names, (std::vector<std::wstring>{L"Projects", L"Sales"}));
  publicTarget.SelectPublicFolder(L"sales");  // names compare exactly
  EXPECT_EQ(RootName(publicTarget), L"All Public Folders");
  publicTarget.SelectPublicFolder(L"Sales");
  EXPECT_EQ(RootName(publicTarget), L"Sales");
}

TEST_F(TargetSessionLogon, ListProfilesAndResetKeepsKindAndAddress) {
  CTargetSession target;
  std::vector<std::wstring> names;
  std::wstring defaultProfile, text;
  EXPECT_TRUE(target.ListProfiles(defaultProfile, text, names));
  EXPECT_EQ(names, (std::vector<std::wstring>{L"Outlook", L"Work"}));
  EXPECT_EQ(defaultProfile, L"Work");

  target.SetTargetStoreKind(6);
  ASSERT_TRUE(target.LogonOffice365(kParent, L"x", L"john@corp.test", L"J0hn-pass", text)) << win::ToUtf8(text);
  // The name is that of the mailbox logged on to, although kind 6 puts the export root in the
  // archive, as the hosted archive case above shows.
  EXPECT_EQ(target.GetStoreName(), L"John Smith");
  target.Reset();
  EXPECT_TRUE(target.SessionDriver().IsEmpty());
  EXPECT_TRUE(target.ExportRoot().IsEmpty());
  EXPECT_TRUE(target.ArchiveStore().IsEmpty());
  EXPECT_EQ(target.GetStoreName(), L"");
  EXPECT_EQ(target.GetTargetStoreKind(), 6);
  // A refused logon leaves the address empty, but Reset after a good logon keeps it, together with
  // the kind.
  EXPECT_EQ(target.GetLogonAddress(), L"john@corp.test");
}

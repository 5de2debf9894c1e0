// Exchange, hosted and profile logons against a home that mapihome builds.
#include "DispatchFixture.h"
#include "mapi/MapiError.h"
#include "win/Text.h"

using com::DispatchDriver;
using com::Variant;

namespace {

// A DISPID has meaning only on the object it is called on, so numbers recur: 4 is kLogon on the
// session, kDefaultStore on the stores collection and kAdd on a folders or items collection. A
// constant used on the wrong object still compiles and reaches another member.
constexpr com::DispId kLogon = 4, kLogonExchange = 5, kLogonHosted = 0x6002003E, kLoggedOn = 2, kStores = 6,
                      kCurrentUser = 0xD, kProfiles = 0x60020018, kPublicStoreOf = 0x6002002F,
                      kArchiveOf = 0x6002003B;
constexpr com::DispId kStoresCount = 2, kStoresGet = 3, kDefaultStore = 4, kFindPublic = 7, kOpenArchive = 0x60020011,
                      kOpenMailbox = 0x6002000F;
constexpr com::DispId kStoreName = 0xA, kStoreKind = 0x65, kRootFolder = 0x67, kIpmRoot = 0x68, kDefaultFolder = 0x69;
constexpr com::DispId kFolderName = 0, kParent = 0xB, kFolderStore = 0xE, kItems = 0x11, kFolders = 0x12;
constexpr com::DispId kCount = 1, kFoldersItem = 9, kAdd = 4, kSave = 6, kSent = 0x38;

class MailboxDispatch : public MapiDispatchTest {
 protected:
  // The order of the commands matters: servers come before their mailboxes, mailboxes before the
  // archives and grants that name them, and a profile before its stores. The tests then rely on
  // the names, passwords and order given here.
  void SetUp() override {
    MapiDispatchTest::SetUp();
    Tool("add-server ex1.corp.test");
    Tool("add-server ex2.corp.test");
    Tool("add-mailbox ex1.corp.test john@corp.test john --display 'John Smith'", "J0hn-pass");
    Tool("add-mailbox ex1.corp.test mary@corp.test mary --display 'Mary Major' --quota 120000", "M4ry-pass");
    // No password is given here. The hosted logon test tries this mailbox with an empty password
    // and expects a refusal, so a missing password must not count as a match for an empty one.
    Tool("add-mailbox ex2.corp.test nopw@corp.test nopw");
    Tool("add-archive john@corp.test");
    // The second argument names the archive, and OpenMailbox's test looks it up by that name.
    // John's archive gets no name and shows up as "Online Archive - John Smith", built from the
    // display name.
    Tool("add-archive mary@corp.test 'Archive Mailbox'");
    Tool("add-public-folder ex1.corp.test Projects");
    Tool("add-public-folder ex1.corp.test Sales");
    // The grant runs one way: the mailbox comes first, then the user who may open it. John can
    // open Mary's stores, while Mary is refused John's.
    Tool("grant-access mary@corp.test john@corp.test");
    Tool("add-profile Outlook");
    // The stores are added as mailbox, public folders, archive. An Exchange logon lists the
    // archive second, so the profile test can tell that a profile keeps its own order.
    Tool("add-profile-store Outlook mailbox john@corp.test");
    Tool("add-profile-store Outlook public ex1.corp.test");
    Tool("add-profile-store Outlook archive john@corp.test");
    // The default is the second profile made, so a logon that simply took the first one would end
    // up with John instead of Mary and fail the test.
    Tool("add-profile Work --default");
    Tool("add-profile-store Work mailbox mary@corp.test");
  }

  // Walks the collection by its 1-based index and keeps the order, so a comparison with the result
  // checks the order of the stores as well as their names.
  std::vector<std::wstring> StoreNames(const DispatchDriver& session) {
    std::vector<std::wstring> names;
    DispatchDriver stores = session.GetObject(kStores);
    for (int32_t i = 1; i <= stores.GetInt(kStoresCount); ++i)
      names.push_back(stores.CallObject(kStoresGet, A({i, int32_t(272)})).GetText(kStoreName));
    return names;
  }

  std::wstring CurrentUser(const DispatchDriver& session) { return session.GetObject(kCurrentUser).GetText(7); }
};

}  // namespace

// Two refused logons come first on the same session that then logs on, which shows that a failure
// leaves the session logged off but still usable.
TEST_F(MailboxDispatch, ExchangeLogonOpensTheMailboxItsArchiveAndThePublicFolders) {
  DispatchDriver session = NewSession();
  // An unknown server and an unknown user are told apart: the first is a network error, the
  // second, on a server that exists, a failed logon.
  std::wstring text = DispatchErrorText([&] { session.CallMethod(kLogonExchange, A({L"john", L"ex9.corp.test"})); });
  EXPECT_NE(text.find(L"MAPI_E_NETWORK_ERROR (0x80040115)"), std::wstring::npos) << win::ToUtf8(text);
  text = DispatchErrorText([&] { session.CallMethod(kLogonExchange, A({L"nobody", L"ex1.corp.test"})); });
  EXPECT_NE(text.find(L"MAPI_E_LOGON_FAILED"), std::wstring::npos) << win::ToUtf8(text);
  EXPECT_FALSE(session.GetBool(kLoggedOn));

  // The user is given by display name and the server in other letter case. The public store is
  // still named after ex1.corp.test as it was added, not as it was typed here.
  session.CallMethod(kLogonExchange, A({L"John Smith", L"EX1.corp.test"}));
  EXPECT_TRUE(session.GetBool(kLoggedOn));
  EXPECT_EQ(CurrentUser(session), L"john@corp.test");
  // The order is part of the contract: the user's mailbox, then the archive, then the public
  // folders. The lookup of store 3 further down depends on it.
  EXPECT_EQ(StoreNames(session),
            (std::vector<std::wstring>{L"John Smith", L"Online Archive - John Smith", L"Public Folders - ex1.corp.test"}));
  DispatchDriver stores = session.GetObject(kStores);
  DispatchDriver mailbox = stores.GetObject(kDefaultStore);
  // The kind separates the stores: 3 for the user's own mailbox and 5 for the public folders
  // below.
  EXPECT_EQ(mailbox.GetInt(kStoreKind), 3);
  EXPECT_EQ(mailbox.GetObject(kIpmRoot).GetText(kFolderName), L"Top of Information Store");
  // The Inbox's parent is the IPM root.
  DispatchDriver inbox = mailbox.CallObject(kDefaultFolder, A({int32_t(6)}));
  EXPECT_EQ(inbox.GetObject(kParent).GetText(kFolderName), L"Top of Information Store");

  // Public folders: by the user's address entry, by the stores, and in the collection as kind 5.
  DispatchDriver publicStore = session.CallObject(kPublicStoreOf, A({Variant(session.GetObject(kCurrentUser).Object()),
                                                                     int32_t(14), int32_t(177)}));
  EXPECT_EQ(publicStore.GetInt(kStoreKind), 5);
  DispatchDriver publicFolders = publicStore.GetObject(kIpmRoot).GetObject(kFolders);
  // The two folders are Projects and Sales from SetUp. The index is 1-based, so item 2 is Sales,
  // the one added last.
  EXPECT_EQ(publicFolders.GetInt(kCount), 2);
  EXPECT_EQ(publicFolders.CallObject(kFoldersItem, A({int32_t(2)})).GetText(kFolderName), L"Sales");
  // Public folders have no Inbox: asking makes none.
  text = DispatchErrorText([&] { publicStore.CallObject(kDefaultFolder, A({int32_t(6)})); });
  EXPECT_NE(text.find(L"MAPI_E_NOT_FOUND (0x8004010F)"), std::wstring::npos) << win::ToUtf8(text);
  EXPECT_EQ(publicFolders.GetInt(kCount), 2);
  EXPECT_EQ(stores.CallObject(kFindPublic).GetText(kStoreName), L"Public Folders - ex1.corp.test");
  EXPECT_EQ(stores.CallObject(kStoresGet, A({int32_t(3), int32_t(272)})).GetInt(kStoreKind), 5);

  // The archive: its root's store has the archive's name.
  DispatchDriver archive = session.CallObject(kArchiveOf, A({L"john@corp.test", int32_t(12), int32_t(177)}));
  EXPECT_EQ(archive.GetText(kStoreName), L"Online Archive - John Smith");
  EXPECT_EQ(archive.GetObject(kRootFolder).GetObject(kFolderStore).GetText(kStoreName), L"Online Archive - John Smith");

  // Another mailbox of the server opens only when it is shared with the user.
  EXPECT_EQ(stores.CallObject(kOpenMailbox, A({L"Mary Major", int32_t(12), int32_t(177)})).GetText(kStoreName),
            L"Mary Major");
  // SetUp grants access to Mary's mailbox only by her address, with no separate grant for the
  // archive, so this also shows that the grant covers the archive.
  EXPECT_EQ(stores.CallObject(kOpenArchive, A({L"Archive Mailbox", int32_t(12), int32_t(177)})).GetText(kStoreName),
            L"Archive Mailbox");
  // A second session logs on as another user while John's stays open, so each session must check
  // access against its own user.
  DispatchDriver mary = NewSession();
  mary.CallMethod(kLogonExchange, A({L"mary", L"ex1.corp.test"}));
  text = DispatchErrorText([&] { mary.GetObject(kStores).CallObject(kOpenMailbox, A({L"john", int32_t(12), int32_t(177)})); });
  EXPECT_NE(text.find(L"MAPI_E_NO_ACCESS"), std::wstring::npos) << win::ToUtf8(text);
  // The refusal has to hold on the session's archive member too, not only on OpenMailbox, or
  // John's archive would open where his mailbox does not.
  EXPECT_NE(DispatchErrorText([&] { mary.CallObject(kArchiveOf, A({L"john@corp.test", int32_t(9), int32_t(177)})); })
                .find(L"MAPI_E_NO_ACCESS"),
            std::wstring::npos);
}

TEST_F(MailboxDispatch, StoreOwnerIsTheMailboxUser) {
  constexpr com::DispId kOwner = 0x6A;
  DispatchDriver session = NewSession();
  session.CallMethod(kLogonExchange, A({L"john", L"ex1.corp.test"}));
  DispatchDriver stores = session.GetObject(kStores);
  // Mailbox, archive, public folders.
  const wchar_t* owners[] = {L"john@corp.test", L"john@corp.test", nullptr};
  // Stores count from 1 and the array from 0, hence i - 1. A null entry means the store has no
  // owner: for i = 3, the public folders, the member must give an empty object and not an error.
  for (int32_t i = 1; i <= 3; ++i) {
    DispatchDriver owner = stores.CallObject(kStoresGet, A({i, int32_t(272)})).GetObject(kOwner);
    if (owners[i - 1])
      EXPECT_EQ(owner.GetText(7), owners[i - 1]) << i;
    else
      EXPECT_TRUE(owner.IsEmpty()) << i;
  }
  // A shared mailbox belongs to its owner, not to the user who opened it.
  DispatchDriver mary = stores.CallObject(kOpenMailbox, A({L"Mary Major", int32_t(12), int32_t(177)}));
  // Goes down to a folder and back up to its store, so the owner must also be right on a store
  // object reached through a folder.
  EXPECT_EQ(mary.GetObject(kIpmRoot).GetObject(kFolderStore).GetObject(kOwner).GetText(7), L"mary@corp.test");
  // The session is a temporary that is released at the end of this statement. The store must go on
  // answering through its own reference, and a PST file has no mailbox user to name as owner.
  DispatchDriver pst = NewSession().CallObject(0x6002001F, A({Temp().Path() + L"/own.pst", int32_t(2), L"Own", L"", int32_t(0)}));
  EXPECT_TRUE(pst.GetObject(kOwner).IsEmpty());
}

TEST_F(MailboxDispatch, HostedLogonChecksThePasswordAndNeverEchoesIt) {
  DispatchDriver session = NewSession();
  // Each case breaks one thing: the letter case of the password, an empty password, a user who is
  // not the mailbox's, an address without a mailbox, and a mailbox without a password. All five
  // must give the same error.
  struct Case {
    const wchar_t* smtp;
    const wchar_t* user;
    const wchar_t* password;
  } refused[] = {
      {L"john@corp.test", L"john@corp.test", L"j0hn-pass"},
      {L"john@corp.test", L"john@corp.test", L""},
      {L"john@corp.test", L"mary", L"J0hn-pass"},
      {L"jane@corp.test", L"jane@corp.test", L"J0hn-pass"},
      {L"nopw@corp.test", L"nopw", L""},
  };
  for (const Case& c : refused) {
    std::wstring text = DispatchErrorText([&] { session.CallMethod(kLogonHosted, A({c.smtp, c.user, c.password})); });
    EXPECT_NE(text.find(L"MAPI_E_LOGON_FAILED (0x80040111)"), std::wstring::npos) << win::ToUtf8(text);
    // The guard is needed because searching for an empty string finds it at position 0. Without
    // it, the two cases with an empty password would fail although nothing was echoed.
    if (*c.password) {
      EXPECT_EQ(text.find(c.password), std::wstring::npos);
    }
    EXPECT_FALSE(session.GetBool(kLoggedOn));
  }
  // The address matches in any letter case, while the first refused case above differs from this
  // password only in the case of one letter.
  session.CallMethod(kLogonHosted, A({L"JOHN@corp.test", L"john@corp.test", L"J0hn-pass"}));
  EXPECT_TRUE(session.GetBool(kLoggedOn));
  EXPECT_EQ(CurrentUser(session), L"john@corp.test");
  // Logs on again without a logoff, with the short user name in place of the address. The default
  // store must still be John's mailbox.
  session.CallMethod(kLogonHosted, A({L"john@corp.test", L"john", L"J0hn-pass"}));
  EXPECT_EQ(session.GetObject(kStores).GetObject(kDefaultStore).GetText(kStoreName), L"John Smith");
}

// The logons run one after another on a single session without a logoff, so each must replace the
// user of the one before: John, then Mary by default, then John again by the chooser.
TEST_F(MailboxDispatch, ProfileLogonsByNameByDefaultAndByTheChooser) {
  DispatchDriver session = NewSession();
  DispatchDriver profiles = session.GetObject(kProfiles);
  EXPECT_EQ(profiles.GetInt(0x60020000), 2);
  EXPECT_EQ(profiles.CallMethod(0x60020002, A({int32_t(1)})).ToText(), L"Outlook");
  EXPECT_EQ(profiles.GetText(0x60020004), L"Work");
  // The profiles are also served by an object created on its own, without a session. It must list
  // the same two profiles in the same order.
  DispatchDriver profMan;
  ASSERT_TRUE(profMan.CreateDispatch(mapi::kProfilesProgId));
  EXPECT_EQ(profMan.GetInt(1), 2);
  EXPECT_EQ(profMan.GetObject(2, A({int32_t(2)})).GetText(1), L"Work");

  // The name is matched in any letter case. The third argument asks for the dialog, but with a
  // name given no chooser is needed: none is set yet and the logon succeeds.
  session.CallMethod(kLogon, A({L"outlook", L"", int32_t(1), int32_t(1), int32_t(0), int32_t(1)}));
  EXPECT_EQ(StoreNames(session), (std::vector<std::wstring>{L"John Smith", L"Public Folders - ex1.corp.test",
                                                            L"Online Archive - John Smith"}));
  EXPECT_EQ(CurrentUser(session), L"john@corp.test");
  // A name that matches no profile is a failed logon. It must not fall back to the default profile
  // or to the chooser, even with the dialog flag set.
  EXPECT_NE(DispatchErrorText([&] { session.CallMethod(kLogon, A({L"Nope", L"", int32_t(1)})); })
                .find(L"MAPI_E_LOGON_FAILED"),
            std::wstring::npos);

  // An empty name without the dialog takes the default profile.
  session.CallMethod(kLogon, A({L"", L"", int32_t(0), int32_t(1), int32_t(0), int32_t(1)}));
  EXPECT_EQ(CurrentUser(session), L"mary@corp.test");

  // With the dialog: no chooser is a cancel; a chooser picks, also on a session that is logged on.
  std::wstring text = DispatchErrorText([&] { session.CallMethod(kLogon, A({L"", L"", int32_t(1), int32_t(1), int32_t(5), int32_t(1)})); });
  EXPECT_NE(text.find(L"MAPI_E_USER_CANCEL (0x80040113)"), std::wstring::npos) << win::ToUtf8(text);
  std::vector<std::wstring> offered;
  int32_t parent = 0;
  // The chooser writes to locals of the test by reference, so it must not run after the test ends;
  // the hook set further down replaces it. It returns true to accept and leaves its pick in
  // chosen.
  Hooks().SetProfileChooser([&](const std::vector<std::wstring>& names, const std::wstring& defaultProfile,
                                int32_t parentWindow, std::wstring& chosen) {
    offered = names;
    offered.push_back(defaultProfile);
    parent = parentWindow;
    chosen = L"Outlook";
    return true;
  });
  session.CallMethod(kLogon, A({L"", L"", int32_t(1), int32_t(1), int32_t(5), int32_t(1)}));
  // Two names were offered and the default was appended to them, so Work appears twice. The window
  // handle 5 is the fifth logon argument, passed on to the chooser.
  EXPECT_EQ(offered, (std::vector<std::wstring>{L"Outlook", L"Work", L"Work"}));
  EXPECT_EQ(parent, 5);
  EXPECT_EQ(CurrentUser(session), L"john@corp.test");
  // A chooser that returns false counts as a cancel, with the same error as having no chooser,
  // even though the session is logged on.
  Hooks().SetProfileChooser([](const std::vector<std::wstring>&, const std::wstring&, int32_t, std::wstring&) {
    return false;
  });
  EXPECT_NE(DispatchErrorText([&] { session.CallMethod(kLogon, A({L"", L"", int32_t(1)})); }).find(L"MAPI_E_USER_CANCEL"),
            std::wstring::npos);
}

TEST_F(MailboxDispatch, MailboxQuotaIsTheStoreCap) {
  DispatchDriver session = NewSession();
  session.CallMethod(kLogonHosted, A({L"mary@corp.test", L"mary@corp.test", L"M4ry-pass"}));
  DispatchDriver folders = session.GetObject(kStores).GetObject(kDefaultStore).GetObject(kIpmRoot).GetObject(kFolders);
  DispatchDriver items = folders.CallObject(kAdd, A({L"Import", L"IPF.Note"})).GetObject(kItems);
  std::wstring text;
  // The loop stops at the first error. A thousand rounds would hold 2,000,000 body characters
  // against the quota of 120000 from SetUp, so reaching the limit means the quota was not applied;
  // text is then empty and the check below fails.
  for (int i = 0; i < 1000 && text.empty(); ++i) {
    try {
      DispatchDriver item = items.CallObject(kAdd, A({L"IPM.NOTE"}));
      item.SetProperty(kSent, Variant(true));
      item.SetProperty(3, A({int32_t(0x1000001F)}), Variant(std::wstring(2000, L'b')));
      item.CallMethod(kSave);
    } catch (const com::DispatchException& e) {
      text = e.Description();
    }
  }
  EXPECT_NE(text.find(L"0x8004060C"), std::wstring::npos) << win::ToUtf8(text);
  // Some messages must fit before the quota is reached, which rules out a cap that refuses
  // everything from the start. The count must also still be readable after the failure.
  EXPECT_GT(items.GetInt(kCount), 3);
}

TEST_F(MailboxDispatch, AProfileOpensThePstFilesItNamesButMakesNone) {
  std::wstring pst = Temp().Path() + L"/profile.pst";
  Tool("add-profile Files");
  Tool("add-profile-store Files pst '" + win::ToUtf8(pst) + "'");
  DispatchDriver session = NewSession();
  // The profile names a file that does not exist yet. A profile logon must fail then, unlike the
  // direct PST logon below, which makes its file.
  std::wstring text = DispatchErrorText([&] { session.CallMethod(kLogon, A({L"Files", L"", int32_t(0)})); });
  EXPECT_NE(text.find(L"MAPI_E_NOT_FOUND"), std::wstring::npos) << win::ToUtf8(text);
  EXPECT_FALSE(session.GetBool(kLoggedOn));

  // Another session makes the file and logs off before the first one tries again. The session that
  // was refused above is the one reused, so it must look for the file anew.
  DispatchDriver maker = NewSession();
  maker.CallMethod(0x6002001F, A({pst, int32_t(2), L"Files PST", L"", int32_t(0)}));
  maker.CallMethod(0x12);
  session.CallMethod(kLogon, A({L"Files", L"", int32_t(0)}));
  EXPECT_EQ(StoreNames(session), std::vector<std::wstring>{L"Files PST"});
  EXPECT_EQ(CurrentUser(session), L"");
}

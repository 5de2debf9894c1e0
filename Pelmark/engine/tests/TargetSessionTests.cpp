// The target session against a recording test double: the order of calls,
// the fallbacks and the error texts.
#include <gtest/gtest.h>

#include <functional>

#include "RecordingDispatch.h"
#include "engine/ComCall.h"
#include "engine/TargetSession.h"
#include "win/Text.h"

using com::Args;
using com::DispatchException;
using com::InvokeKind;
using com::Variant;
using recording::Log;
using recording::RecordedObject;
using recording::World;

namespace {

// The log writes these as g, p and m, followed by the id in hex and the arguments: "stores m 3
// 1,272" is method 3 of the object named stores, called with 1 and 272.
constexpr InvokeKind kGet = InvokeKind::Get, kPut = InvokeKind::Put, kMethod = InvokeKind::Method;
constexpr msg::HWND kParent = 7;

// A logged-on profile: a session whose Stores collection opens its stores by
// position or by name, and whose default store is the first one added.
struct Profile {
  // Has to stay the first member: members are initialised in the order of declaration, and session
  // and stores are made from world. The handlers also capture this, so a Profile must not be
  // copied or moved once it is built.
  World world;
  RecordedObject* session;
  RecordedObject* stores;
  std::vector<RecordedObject*> list;

  explicit Profile(const std::string& sessionName = "session")
      : session(world.QueueSession(sessionName)), stores(world.Make("stores")) {
    World::AnswerObject(session, 6, kGet, stores);
    stores->Handle(2, kGet, [this](const Args&) { return Variant(int32_t(list.size())); });
    // Positions start at 1. With two stores, 1 and 2 give list[0] and list[1], while 0 and 3 throw
    // as not found. The test for i < 1 comes before the cast, which would turn a negative number
    // into a huge one.
    stores->Handle(3, kMethod, [this](const Args& a) {
      int32_t i = a[0].ToInt();
      if (i < 1 || size_t(i) > list.size()) throw DispatchException(L"MAPI_E_NOT_FOUND (0x8004010F)");
      return Variant(com::DispatchPtr(list[size_t(i) - 1]));
    });
    stores->Handle(4, kGet, [this](const Args&) {
      if (list.empty()) throw DispatchException(L"no default store");
      return Variant(com::DispatchPtr(list.front()));
    });
  }
  // kind is the store's own type and not a TARGET_STORE_KIND: 3 makes a mailbox here, whereas a
  // target of kind 3 asks for the archive. The pointer returned lets a test script more answers
  // for the store.
  RecordedObject* Add(const std::string& name, const std::wstring& storeName, int32_t kind) {
    list.push_back(world.MakeStore(name, storeName, kind));
    return list.back();
  }
  void AttachTo(CTargetSession& target) { target.SessionDriver().AttachDispatch(com::DispatchPtr(session)); }
};

std::wstring NameOf(const com::DispatchDriver& store) { return store.IsEmpty() ? L"" : store.GetText(0xA); }

}  // namespace

// In these cases the word archive must be followed by something, in any letter case: Archive
// Folders counts, Folders Archive and the bare Archive do not.
TEST(TargetSession, ArchiveStoreNames) {
  struct Case {
    const wchar_t* name;
    bool archive;
  } cases[] = {
      {L"Online Archive - John Smith", true},  // " ARCHIVE " with both blanks
      {L"Archive Mailbox", true},              // MAILBOX after the first character
      {L"Mailbox Archive", false},             // no blank after ARCHIVE, MAILBOX at the start
      {L"Archive Folders", true},
      {L"Folders Archive", false},
      {L"archivemailbox", true},
      {L"Archive", false},
      {L"Personal Folders", false},
      {L"John Smith", false},
      {L"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsArchiveStoreName(c.name), c.archive) << win::ToUtf8(c.name);

  // The scan takes the first such store in collection order and opens it a second time.
  Profile profile;
  profile.Add("mailbox", L"John Smith", 3);
  profile.Add("wrong", L"Mailbox Archive", 3);
  profile.Add("online", L"Online Archive - John Smith", 4);
  profile.Add("second", L"Archive Mailbox", 4);
  CTargetSession target;
  target.SetTargetStoreKind(3);
  profile.AttachTo(target);
  std::wstring text;
  EXPECT_TRUE(target.ScanStores(text));
  EXPECT_EQ(NameOf(target.ArchiveStore()), L"Online Archive - John Smith");
  // The count is read once, positions 1, 2 and 3 are opened to read their names, and 3 is opened
  // again as the archive. Position 4 does not appear although its name would match too, as the
  // scan ends at the first match.
  EXPECT_EQ(profile.world.CallsOf("stores"),
            (Log{"stores g 2", "stores m 3 1,272", "stores m 3 2,272", "stores m 3 3,272", "stores m 3 3,272"}));
}

// Kinds 1 and 4 take the mailbox store or nothing. Kinds 2 and 5 take the public folders, 3 and 6
// the archive, and each of these falls back to the mailbox store when its own is missing: {2,
// true, false, true} gives Store and not the archive, {5, false, false, true} gives None.
TEST(TargetSession, SelectWriterRootTakesTheStoreOfTheKind) {
  // The order is that of the array expected in the loop, which these values index: None picks
  // nullptr, Archive the fourth entry. A new value needs its place in both.
  enum Root { None, Store, Public, Archive };
  struct Case {
    TARGET_STORE_KIND kind;
    bool store, publicFolders, archive;
    Root expected;
  } cases[] = {
      {1, true, true, true, Store},    {4, false, true, true, None},  {2, true, true, true, Public},
      {2, true, false, true, Store},   {5, false, true, false, Public}, {5, false, false, true, None},
      {3, true, true, true, Archive},  {6, true, true, false, Store},  {6, false, false, true, Archive},
      {3, false, false, false, None},
  };
  World world;
  for (const Case& c : cases) {
    CTargetSession target;
    target.SetTargetStoreKind(c.kind);
    if (c.store) target.StoreDriver().AttachDispatch(com::DispatchPtr(world.Make("s")));
    if (c.publicFolders) target.PublicFolderStore().AttachDispatch(com::DispatchPtr(world.Make("p")));
    if (c.archive) target.ArchiveStore().AttachDispatch(com::DispatchPtr(world.Make("a")));
    target.SelectWriterRoot();
    const com::DispatchDriver* expected[] = {nullptr, &target.StoreDriver(), &target.PublicFolderStore(),
                                             &target.ArchiveStore()};
    EXPECT_EQ(target.GetExportWriter().m_store, expected[c.expected]) << "kind " << c.kind;
  }

  // The writer follows the session's driver, not a copy of it.
  CTargetSession target;
  target.StoreDriver().AttachDispatch(com::DispatchPtr(world.Make("first")));
  target.SelectWriterRoot();
  RecordedObject* second = world.Make("second");
  target.StoreDriver().AttachDispatch(com::DispatchPtr(second));
  EXPECT_EQ(target.GetExportWriter().m_store->Object().Get(), second);
}

// The lookups run in a fixed order and end at the first that gives the asked mailbox: method 3
// with the name, property 0, then a further method by name. An answer with another name counts as
// a miss, as in the third case, where two wrong stores come back before the right one is held.
TEST(TargetSession, FindMailboxTriesThreeLookups) {
  enum Answer { Fails, Asked, Other };  // fails; the asked mailbox; a store of another name
  struct Case {
    const wchar_t* asked;
    Answer byPosition, byItem, byName;
    bool rootInOtherStore;
    Log calls;
    bool found;  // the asked mailbox's store and root are held; else neither
  } cases[] = {
      {L"  JOHN smith ", Asked, Fails, Fails, false, {"stores m 3 \"  JOHN smith \",272"}, true},
      {L"John Smith", Fails, Asked, Fails, false, {"stores m 3 \"John Smith\",272", "stores g 0 \"John Smith\""},
       true},
      {L"John Smith", Other, Other, Asked, false,
       {"stores m 3 \"John Smith\",272", "stores g 0 \"John Smith\"", "stores m 6002000F \"John Smith\",12,177"},
       true},
      {L"Online ARCHIVE - John Smith", Fails, Fails, Asked, false,
       {"stores m 3 \"Online ARCHIVE - John Smith\",272", "stores g 0 \"Online ARCHIVE - John Smith\"",
        "stores m 60020011 \"Online ARCHIVE - John Smith\",12,177"},
       true},
      // The third lookup's root must lie in the asked mailbox.
      {L"John Smith", Fails, Fails, Asked, true,
       {"stores m 3 \"John Smith\",272", "stores g 0 \"John Smith\"", "stores m 6002000F \"John Smith\",12,177"},
       false},
      {L"Nobody", Fails, Fails, Fails, false,
       {"stores m 3 \"Nobody\",272", "stores g 0 \"Nobody\"", "stores m 6002000F \"Nobody\",12,177"}, false},
  };
  for (const Case& c : cases) {
    Profile profile;
    // The first case asks for "  JOHN smith " while the store is called John Smith, and it must be
    // found all the same. The log shows the name passed on as typed, so blanks and case are
    // ignored in the comparison and not removed for the call.
    const std::wstring storeName = c.asked[0] == L' ' ? L"John Smith" : c.asked;  // other case and blanks
    RecordedObject* asked = profile.world.MakeStore("asked", storeName, 3);
    RecordedObject* other = profile.world.MakeStore("other", L"Johnny Smith", 3);
    // Property 0xE of a folder gives the store it lies in. Here the root of the right store
    // answers with Johnny Smith's store, so neither the store nor the root may be held.
    if (c.rootInOtherStore) World::AnswerObject(profile.world.RootOf(asked), 0xE, kGet, other);
    auto script = [&](com::DispId id, InvokeKind kind, Answer answer) {
      if (answer == Fails)
        profile.stores->Fail(id, kind, L"MAPI_E_NOT_FOUND");
      else
        World::AnswerObject(profile.stores, id, kind, answer == Asked ? asked : other);
    };
    script(3, kMethod, c.byPosition);
    script(0, kGet, c.byItem);
    // Both ids of the third lookup get the same answer, and the asked name decides which is
    // called: "Online ARCHIVE - John Smith" goes to 60020011, John Smith and Nobody go to
    // 6002000F. The expected log tells them apart.
    script(0x6002000F, kMethod, c.byName);
    script(0x60020011, kMethod, c.byName);

    CTargetSession target;
    profile.AttachTo(target);
    target.FindMailbox(c.asked);
    EXPECT_EQ(profile.world.CallsOf("stores"), c.calls) << win::ToUtf8(c.asked);
    EXPECT_EQ(target.StoreDriver().Object().Get(), c.found ? asked : nullptr) << win::ToUtf8(c.asked);
    EXPECT_EQ(target.ExportRoot().Object().Get(), c.found ? profile.world.RootOf(asked) : nullptr)
        << win::ToUtf8(c.asked);
    EXPECT_EQ(target.GetStoreName(), L"");
  }
}

TEST(TargetSession, MissingLogonInputsLeaveEverythingUntouched) {
  using Logon = std::function<bool(CTargetSession&, std::wstring&)>;
  struct Case {
    const char* what;
    Logon logon;
  } cases[] = {
      {"exchange without server", [](CTargetSession& t, std::wstring& e) { return t.LogonExchange(kParent, L"", L"john", e); }},
      {"exchange without mailbox", [](CTargetSession& t, std::wstring& e) { return t.LogonExchange(kParent, L"ex1", L"", e); }},
      {"hosted without server",
       [](CTargetSession& t, std::wstring& e) { return t.LogonOffice365(kParent, L"", L"a@x.test", L"pw", e); }},
      {"hosted without address",
       [](CTargetSession& t, std::wstring& e) { return t.LogonOffice365(kParent, L"ex1", L"", L"pw", e); }},
      {"hosted without password",
       [](CTargetSession& t, std::wstring& e) { return t.LogonOffice365(kParent, L"ex1", L"a@x.test", L"", e); }},
      {"office 365 without user", [](CTargetSession& t, std::wstring& e) { return t.LogonOffice365Alt(kParent, L"", L"pw", e); }},
      {"office 365 without password",
       [](CTargetSession& t, std::wstring& e) { return t.LogonOffice365Alt(kParent, L"a@x.test", L"", e); }},
  };
  for (const Case& c : cases) {
    World world;
    // A session is ready to be created, so Created() staying at 0 shows that the logon gave up
    // before trying, and not that there was nothing to create.
    world.QueueSession();
    RecordedObject* held = world.Make("held");
    CTargetSession target;
    // Plays the part of an earlier logon. A call with an empty input must be refused before it
    // lets go of the session held, and before it touches the caller's text.
    target.SessionDriver().AttachDispatch(com::DispatchPtr(held));
    std::wstring text = L"earlier text";
    EXPECT_FALSE(c.logon(target, text)) << c.what;
    EXPECT_EQ(text, L"earlier text") << c.what;
    EXPECT_EQ(world.Created(), 0u) << c.what;
    EXPECT_EQ(target.SessionDriver().Object().Get(), held) << c.what;
  }
}

// Both logons send the same first calls and part ways after a refusal: the hosted one shows the
// profile dialog on the same session, the office 365 one on a fresh session. Their texts also
// differ when an option cannot be set but the logon goes through.
TEST(TargetSession, HostedLogonsJoinTheirTextsDifferently) {
  using Logon = std::function<bool(CTargetSession&, std::wstring&)>;
  const Logon hosted = [](CTargetSession& t, std::wstring& e) {
    return t.LogonOffice365(kParent, L"ex1", L"a@x.test", L"pw", e);
  };
  const Logon office365 = [](CTargetSession& t, std::wstring& e) {
    return t.LogonOffice365Alt(kParent, L"a@x.test", L"pw", e);
  };
  const Log hostedCalls = {"session p 6002002B 7", "session p 60020030 false", "session p 60020044 true",
                           "session p 60020046 true", "session m 6002003E \"a@x.test\",\"a@x.test\",\"pw\""};
  Log refusedThenSameSession = hostedCalls, refusedThenFreshSession = hostedCalls, loggedOn = hostedCalls;
  // Method 4 is the logon with the profile dialog. Its last argument is 1 on the session that was
  // refused and 0 on the fresh one. The fresh session first gets 60020046 again, as an option put
  // on the first session belongs to that object.
  refusedThenSameSession.push_back("session m 4 \"\",\"\",1,1,7,1");
  refusedThenFreshSession.push_back("fresh p 60020046 true");
  refusedThenFreshSession.push_back("fresh m 4 \"\",\"\",1,1,7,0");
  // What follows a logon that goes through: the session options are put, the parent window twice
  // among them, and property 6 is read to get the stores.
  for (const char* line : {"session p 6002002B 7", "session p 6002002D false", "session p 60020029 false",
                           "session p 6002002B 7", "session g 6"})
    loggedOn.push_back(line);
  struct Case {
    const char* what;
    Logon logon;
    bool parentFails, refused;
    bool result;
    std::wstring text;
    Log calls;  // of the session objects
  } cases[] = {
      // Refused, and the profile dialog cancelled: the refusal stays in front.
      {"hosted, refused", hosted, false, true, false, L"refused\n\rcancelled", refusedThenSameSession},
      {"office 365, refused", office365, false, true, false, L"refused\n\rcancelled", refusedThenFreshSession},
      // A failing ParentWindow put before a logon that goes through.
      {"hosted, parent fails", hosted, true, false, true, L"", loggedOn},
      {"office 365, parent fails", office365, true, false, true, L"parent", loggedOn},
  };
  for (const Case& c : cases) {
    Profile profile;
    profile.Add("mailbox", L"a", 3);
    // Queued after the session that Profile made, so it is the second to be created. Apart from
    // the refused office 365 logon, the cases do not use it and its log stays empty.
    RecordedObject* fresh = profile.world.QueueSession("fresh");
    for (RecordedObject* s : {profile.session, fresh}) {
      s->AcceptAll();
      s->Fail(4, kMethod, L"cancelled");
      if (c.refused) s->Fail(0x6002003E, kMethod, L"refused");
    }
    // Fails the first put alone. loggedOn holds three puts of this id, and the later two must go
    // through. The hosted logon drops the text "parent", while the office 365 logon keeps it
    // although it answers true.
    if (c.parentFails) profile.session->FailOnce(0x6002002B, kPut, L"parent");
    CTargetSession target;
    std::wstring text;
    EXPECT_EQ(c.logon(target, text), c.result) << c.what;
    EXPECT_EQ(text, c.text) << c.what;
    Log calls = profile.world.CallsOf("session"), fresher = profile.world.CallsOf("fresh");
    calls.insert(calls.end(), fresher.begin(), fresher.end());
    EXPECT_EQ(calls, c.calls) << c.what;
    EXPECT_EQ(target.GetLogonAddress(), c.result ? L"a@x.test" : L"") << c.what;
  }
}

TEST(TargetSession, ListProfilesSkipsEmptyNames) {
  World world;
  // One session is queued. The first ListProfiles uses it up, so the second call, at the end,
  // finds nothing to create and fails.
  RecordedObject* session = world.QueueSession();
  RecordedObject* profiles = world.Make("profiles");
  World::AnswerObject(session, 0x60020018, kGet, profiles);
  profiles->Answer(0x60020000, kGet, Variant(int32_t(5)));
  // Item 2 has an empty name and item 3 throws. Both are left out of the list, and the failure
  // adds nothing to text.
  profiles->Handle(0x60020002, kMethod, [](const Args& a) -> Variant {
    switch (a[0].ToInt()) {
      case 1: return Variant(L"Outlook");
      case 2: return Variant(L"");
      case 3: throw DispatchException(L"MAPI_E_NOT_FOUND");
      case 4: return Variant(L"Work");
      default: return Variant(L"Beyond the count");
    }
  });
  profiles->Answer(0x60020004, kGet, Variant(L"Work"));
  // The first read gives 4, a later one 5. A loop that read the count again would ask for item 5
  // and list "Beyond the count".
  profiles->AnswerOnce(0x60020000, kGet, Variant(int32_t(4)));  // the count is read once

  CTargetSession target;
  std::vector<std::wstring> names{L"kept"};
  std::wstring defaultProfile, text;
  EXPECT_TRUE(target.ListProfiles(defaultProfile, text, names));
  EXPECT_EQ(names, (std::vector<std::wstring>{L"kept", L"Outlook", L"Work"}));
  EXPECT_EQ(defaultProfile, L"Work");
  EXPECT_EQ(text, L"");
  EXPECT_EQ(profiles->CallCount(0x60020000, kGet), 1u);
  EXPECT_TRUE(target.SessionDriver().IsEmpty());

  // Without the library: false with the creation's text.
  EXPECT_FALSE(target.ListProfiles(defaultProfile, text, names));
  EXPECT_NE(text.find(L"Seems like Outlook is not installed"), std::wstring::npos);
}

TEST(TargetSession, StoreDiscoveryFallbacks) {
  const std::wstring archiveMessage =
      L"Unable to access Archive Mailbox. \n\rPlease Contact support@tovana-software.example for accessing Archive "
      L"Mailbox";
  auto user = [](Profile& p, const std::wstring& address) {
    RecordedObject* entry = p.world.Make("user");
    entry->Answer(7, kGet, Variant(address));
    World::AnswerObject(p.session, 0xD, kGet, entry);
  };
  struct Case {
    const char* what;
    TARGET_STORE_KIND kind;
    // Scripts the profile and answers the folder that must become the export root.
    std::function<RecordedObject*(Profile&)> setup;
    bool found;
    std::wstring text;  // the caller's text was "earlier"
  } cases[] = {
      {"kind 5: the scan takes the first public-folder store", 5,
       [&](Profile& p) {
         p.Add("mailbox", L"John", 3);
         RecordedObject* first = p.Add("pf1", L"Public Folders", 5);
         p.Add("pf2", L"Public Folders 2", 5);
         p.session->Fail(0xD, kGet, L"no current user asked");
         return p.world.RootOf(first);
       },
       true, L"earlier"},
      {"kind 2: a nameless public-folder store gives way to the user's", 2,
       [&](Profile& p) {
         p.Add("mailbox", L"John", 3);
         p.Add("pf1", L"", 5);
         user(p, L"john@x.test");
         RecordedObject* userStore = p.world.MakeStore("pfu", L"Public Folders - ex1", 5);
         World::AnswerObject(p.session, 0x6002002F, kMethod, userStore);
         return p.world.RootOf(userStore);
       },
       true, L"earlier"},
      {"kind 3 without any address: no message", 3,
       [&](Profile& p) {
         p.Add("mailbox", L"John", 3);
         user(p, L"");
         return nullptr;
       },
       false, L"earlier"},
      {"kind 3 not found: the last failure, then the message", 3,
       [&](Profile& p) {
         p.Add("mailbox", L"John", 3);
         user(p, L"john@x.test");
         // The archive is asked for twice, and each failure replaces the text of the one before.
         // "first" is therefore lost, and the message is joined to "second" with \n\r.
         p.session->FailOnce(0x6002003B, kMethod, L"first").FailOnce(0x6002003B, kMethod, L"second");
         return nullptr;
       },
       false, L"second\n\r" + archiveMessage},
      {"kind 6: an archive whose root lies in another store", 6,
       [&](Profile& p) {
         p.Add("mailbox", L"John", 3);
         user(p, L"john@x.test");
         RecordedObject* archive = p.world.MakeStore("archive", L"Online Archive - John", 4);
         // The archive opens, but property 0xE of its root gives the mailbox at list[0]. The
         // folder is not taken, since the export would land outside the archive. No root is set
         // and the text is left alone.
         World::AnswerObject(p.world.RootOf(archive), 0xE, kGet, p.list[0]);
         World::AnswerObject(p.session, 0x6002003B, kMethod, archive);
         return nullptr;
       },
       false, L"earlier"},
      {"kind 1: a nameless default store still counts", 1,
       [&](Profile& p) { return p.world.RootOf(p.Add("mailbox", L"", 3)); }, true, L"earlier"},
      {"kind 1: no IPM root, the Inbox's parent; the failure's text goes", 1,
       [&](Profile& p) {
         RecordedObject* store = p.Add("mailbox", L"John", 3);
         RecordedObject* top = p.world.Make("top");
         RecordedObject* inbox = p.world.Make("inbox");
         // When property 0x68 fails the lookup goes on. For kind 1 it goes by the Inbox, 0x69, to
         // its parent, 0xB, and takes top, although the plain root, 0x67, is on offer as well.
         // Kind 2 in the next case takes that plain root.
         store->Fail(0x68, kGet, L"no IPM root");
         World::AnswerObject(store, 0x67, kGet, p.world.Make("root"));
         World::AnswerObject(store, 0x69, kMethod, inbox);
         World::AnswerObject(inbox, 0xB, kGet, top);
         return top;
       },
       true, L""},
      {"kind 2: no IPM root, the root folder; the failure's text stays", 2,
       [&](Profile& p) {
         RecordedObject* store = p.Add("pf", L"Public Folders", 5);
         RecordedObject* root = p.world.Make("root");
         store->Fail(0x68, kGet, L"no IPM root");
         World::AnswerObject(store, 0x67, kGet, root);
         return root;
       },
       true, L"no IPM root"},
  };
  for (const Case& c : cases) {
    Profile profile;
    RecordedObject* root = c.setup(profile);
    CTargetSession target;
    target.SetTargetStoreKind(c.kind);
    profile.AttachTo(target);
    // Starts with a text of its own, so each case shows what a failed step does to it: leaves it,
    // replaces it or empties it.
    std::wstring text = L"earlier";
    // As a logon does it.
    target.ApplySessionOptions(kParent);
    if (target.ResolveKindStore(text)) target.ResolveRootFolder(text);
    EXPECT_EQ(target.ExportRoot().Object().Get(), root) << c.what;
    EXPECT_EQ(!target.ExportRoot().IsEmpty(), c.found) << c.what;
    EXPECT_EQ(text, c.text) << c.what;
  }

  // Once the root is set, nothing is asked and nothing changes.
  Profile profile;
  profile.Add("mailbox", L"John", 3);
  CTargetSession target;
  profile.AttachTo(target);
  RecordedObject* root = profile.world.Make("set root");
  target.ExportRoot().AttachDispatch(com::DispatchPtr(root));
  std::wstring text;
  for (TARGET_STORE_KIND kind : {1, 2, 3}) {
    target.SetTargetStoreKind(kind);
    // With a root set, false means that there is nothing left to look for. It is no error, so text
    // stays empty, and the log checked after the loop holds not one call.
    EXPECT_FALSE(target.ResolveKindStore(text));
    EXPECT_FALSE(target.ScanStores(text));
    EXPECT_FALSE(target.OpenPublicFolderStore(text));
    EXPECT_FALSE(target.OpenArchiveMailbox(text));
    EXPECT_FALSE(target.ResolveMailboxStore(text));
    target.ResolveRootFolder(text);
  }
  EXPECT_TRUE(profile.world.Calls().empty());
  EXPECT_EQ(target.ExportRoot().Object().Get(), root);
  EXPECT_EQ(text, L"");
}

// Stores of type 3 and 4 are listed in collection order, those of type 5 are not. With nothing to
// list, as in the second half, the answer is false.
TEST(TargetSession, ListMailboxStoresSkipsPublicFoldersAndNamelessStores) {
  Profile profile;
  profile.Add("pf", L"Public Folders", 5);
  profile.Add("john", L"John Smith", 3);
  profile.Add("nameless", L"", 3);
  profile.Add("mary", L"Mary Major", 4);
  CTargetSession target;
  profile.AttachTo(target);
  std::vector<std::wstring> names;
  EXPECT_TRUE(target.ListMailboxStores(names));
  EXPECT_EQ(names, (std::vector<std::wstring>{L"John Smith", L"Mary Major"}));

  Profile publicOnly;
  publicOnly.Add("pf", L"Public Folders", 5);
  CTargetSession other;
  publicOnly.AttachTo(other);
  names.clear();
  EXPECT_FALSE(other.ListMailboxStores(names));
  EXPECT_TRUE(names.empty());
}

TEST(TargetSession, ResetReleasesEveryObjectAndTheWritersTables) {
  CTargetSession target;
  target.Reset();  // a fresh session: nothing to do
  target.SetTargetStoreKind(5);

  int alive = 0;
  // The lambda's own reference ends when it returns, which leaves the driver's. alive therefore
  // falls to 0 just when Reset has released all eight drivers.
  auto attach = [&](com::DispatchDriver& driver) {
    auto [fake, object] = com::testing::FakeDispatch::Make();
    ++alive;
    fake->OnDestroy([&alive] { --alive; });
    driver.AttachDispatch(object);
  };
  // m_store is not in this list because it is a pointer to one of the session's drivers and holds
  // no reference of its own.
  for (com::DispatchDriver* driver :
       {&target.SessionDriver(), &target.StoresDriver(), &target.StoreDriver(), &target.PublicFolderStore(),
        &target.ArchiveStore(), &target.ExportRoot(), &target.GetExportWriter().m_folder,
        &target.GetExportWriter().m_items})
    attach(*driver);
  // A release that throws is dropped, and the session is still emptied.
  static_cast<com::testing::FakeDispatch*>(target.StoreDriver().Object().Get())
      ->ThrowOnNextRelease([] { throw DispatchException(L"release failed"); });
  CDuplicateItemStore& duplicates = target.GetExportWriter().m_duplicateStore;
  duplicates.SetTargetFolder(target.GetExportWriter().m_items);
  duplicates.Reset();
  EXPECT_FALSE(duplicates.IsDuplicate(L"", L"/mail/a.eml", L"ItemLog"));
  // ASSERT, because with no rows held the checks after Reset would pass without proving anything.
  // The IsDuplicate call above added the row: it answers false for a new item and remembers it.
  ASSERT_GT(duplicates.HeldRows(), 0);

  target.Reset();
  // This includes the store whose release throws: the exception must not stop the releases that
  // come after it.
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(duplicates.HeldRows(), 0);
  EXPECT_TRUE(duplicates.InMemoryRows().tables.empty());
  EXPECT_TRUE(duplicates.PendingBatch().tables.empty());
  EXPECT_EQ(target.GetTargetStoreKind(), 5);
  // The next preload makes the tables again.
  duplicates.Reset();
  EXPECT_FALSE(duplicates.IsDuplicate(L"", L"/mail/a.eml", L"ItemLog"));
  EXPECT_TRUE(duplicates.IsDuplicate(L"", L"/mail/a.eml", L"ItemLog"));
}

// PST stores through the session object: logons, folders, items, tables, the cap, threads.
#include <atomic>
#include <thread>

#include "DispatchFixture.h"
#include "mapi/Hex.h"
#include "mapi/MapiError.h"
#include "win/Text.h"

using com::DispatchDriver;
using com::Variant;

namespace {

// Members, by the DISPIDs that callers use.
constexpr com::DispId kVersion = 0x6002001D, kLogonPstStore = 0x6002001F, kLoggedOn = 2, kLogoff = 0x12,
                      kParentWindow = 0x6002002B, kStores = 6, kProfiles = 0x60020018;
// kStoresGet takes either a 1-based index or a store name, and the type of its first argument
// decides which.
constexpr com::DispId kStoresCount = 2, kStoresGet = 3, kDefaultStore = 4;
constexpr com::DispId kStoreName = 0xA, kStoreKind = 0x65, kRootFolder = 0x67, kIpmRoot = 0x68,
                      kDefaultFolder = 0x69, kFolderFromId = 8;
constexpr com::DispId kFolderName = 0, kParent = 0xB, kFolderStore = 0xE, kItems = 0x11, kFolders = 0x12,
                      kFolderSave = 6;
// The folders and items collections both answer to kCount, kAdd and kMapiTable, so the helpers and
// tests use the same constants on either one.
constexpr com::DispId kCount = 1, kFoldersItem = 9, kAdd = 4, kMapiTable = 0xD;
// A table has a position: kGetRows returns rows from there and moves on, kGoToFirst goes back to
// the start, and kSeek sets it to a zero-based row.
constexpr com::DispId kColumns = 3, kRowCount = 2, kGoToFirst = 4, kGetRows = 8, kSeek = 6, kExecSql = 0x6002000E;
constexpr com::DispId kImport = 0x47, kSaveAs = 0x48, kSave = 6, kDelete = 0x37, kSent = 0x38, kMessageClass = 0x1E,
                      kGetIds = 2, kFields = 3, kAttachments = 0x49;

// The property set of the named property TovanaID. It is used both to ask for the tag and as part
// of the property's name in a query, and its hex digits match in either letter case.
const std::wstring kCommon = L"{00062008-0000-0000-C000-000000000046}";

// All logons of a test go to one file, target.pst in the temporary folder. The first makes it and
// later ones open it again, which the tests of passwords and of kept contents depend on.
class PstDispatch : public MapiDispatchTest {
 protected:
  std::wstring PstPath() { return Temp().Path() + L"/target.pst"; }

  // The name takes effect only when the file is made; an existing store keeps the one it has. The
  // password given at that time is then required at every later logon.
  DispatchDriver LogonPst(DispatchDriver& session, const std::wstring& name = L"Target", const std::wstring& pw = L"") {
    return session.CallObject(kLogonPstStore, A({PstPath(), int32_t(2), name, pw, int32_t(0)}));
  }

  // Takes the default store, so a logon must come first; without one the session refuses kStores.
  // The 6 selects the Inbox, which is made if the store has none yet.
  DispatchDriver Inbox(DispatchDriver& session) {
    return session.GetObject(kStores).GetObject(kDefaultStore).CallObject(kDefaultFolder, A({int32_t(6)}));
  }

  // Adds, fills and saves one message.
  void SaveMessage(const DispatchDriver& items, const std::wstring& messageId, const std::wstring& identity = L"") {
    DispatchDriver item = items.CallObject(kAdd, A({L"IPM.NOTE"}));
    // The flag is set before Save because a sent message that has been saved refuses to have it
    // cleared, with MAPI_E_NO_ACCESS.
    item.SetProperty(kSent, Variant(true));
    item.SetProperty(kFields, A({int32_t(0x1035001F)}), Variant(messageId));
    // Without an identity the named property is left out altogether, not stored as empty text.
    if (!identity.empty()) {
      // The tag has its type bits at zero, so the type is added before the field is set:
      // 0x80000000 would become 0x8000001F for Unicode text.
      int32_t tag = item.CallMethod(kGetIds, A({kCommon, L"TovanaID"})).ToInt();
      item.SetProperty(kFields, A({int32_t(tag | 0x1F)}), Variant(identity));
    }
    item.CallMethod(kSave);
  }
};

}  // namespace

TEST_F(PstDispatch, SessionAnswersBeforeALogonAndRefusesStoreMembers) {
  DispatchDriver session = NewSession();
  DispatchDriver byClassId;
  ASSERT_TRUE(byClassId.CreateDispatch(mapi::kSessionClassId));
  DispatchDriver profMan;
  ASSERT_TRUE(profMan.CreateDispatch(mapi::kProfilesProgId));
  ASSERT_TRUE(profMan.CreateDispatch(mapi::kProfilesClassId));

  EXPECT_EQ(session.GetText(kVersion), L"6.3.0.0");
  // The new text must show on a session that already exists, so the version has to be looked up at
  // each call and not kept from creation.
  Hooks().SetVersionText(L"11.2.0.0");
  EXPECT_EQ(session.GetText(kVersion), L"11.2.0.0");
  EXPECT_FALSE(session.GetBool(kLoggedOn));
  session.SetProperty(kParentWindow, Variant(int32_t(77)));
  EXPECT_EQ(session.GetInt(kParentWindow), 77);
  // These options must accept a value before any logon. Only the absence of an error is checked,
  // since the values are not read back.
  for (com::DispId option : {0x60020029, 0x6002002D, 0x60020030, 0x60020044, 0x60020046})
    session.SetProperty(option, Variant(true));
  EXPECT_EQ(session.GetObject(kProfiles).GetInt(0x60020000), 0);  // no home: no profiles
  // A logoff without a logon must pass quietly, as an exception here would fail the test.
  session.CallMethod(kLogoff);

  std::wstring text = DispatchErrorText([&] { session.GetObject(kStores); });
  EXPECT_NE(text.find(L"MAPI_E_NOT_INITIALIZED (0x80040605)"), std::wstring::npos) << win::ToUtf8(text);
  EXPECT_NE(DispatchErrorText([&] { session.GetObject(0xD); }).find(L"MAPI_E_NOT_INITIALIZED"), std::wstring::npos);

  // Wrong members and arguments are automation errors, not dispatch exceptions.
  EXPECT_EQ(OleErrorCode([&] { session.GetProperty(0x7777); }), com::DISP_E_MEMBERNOTFOUND);
  // kLoggedOn can be read but not set, and setting it answers as if the member did not exist.
  EXPECT_EQ(OleErrorCode([&] { session.SetProperty(kLoggedOn, Variant(true)); }), com::DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(OleErrorCode([&] { session.CallMethod(5, A({L"only one"})); }), com::DISP_E_BADPARAMCOUNT);
  // Only two of the five arguments are given, and the second is text where a number belongs. The
  // wrong type is what must be reported, not the count.
  EXPECT_EQ(OleErrorCode([&] { session.CallMethod(kLogonPstStore, A({PstPath(), L"two"})); }),
            com::DISP_E_TYPEMISMATCH);
  // A member that is known but not supported answers E_NOTIMPL, which keeps it apart from an
  // unknown number such as 0x7777 above.
  EXPECT_EQ(OleErrorCode([&] { session.GetProperty(0x13); }), com::E_NOTIMPL);
}

TEST_F(PstDispatch, NewStoreGetsItsNameAnInboxAndAPassword) {
  DispatchDriver session = NewSession();
  DispatchDriver store = LogonPst(session, L"Export 1", L"Secret-99");
  EXPECT_TRUE(session.GetBool(kLoggedOn));
  EXPECT_EQ(store.GetText(kStoreName), L"Export 1");
  EXPECT_EQ(store.GetInt(kStoreKind), 2);
  DispatchDriver stores = session.GetObject(kStores);
  EXPECT_EQ(stores.GetInt(kStoresCount), 1);
  EXPECT_EQ(stores.GetObject(kDefaultStore).GetText(kStoreName), L"Export 1");
  EXPECT_EQ(stores.CallObject(kStoresGet, A({int32_t(1), int32_t(272)})).GetText(kStoreName), L"Export 1");
  // A lookup by name ignores letter case and the blanks around the name, but the store answers
  // with its name as it was stored.
  EXPECT_EQ(stores.CallObject(kStoresGet, A({L" export 1 ", int32_t(272)})).GetText(kStoreName), L"Export 1");
  EXPECT_EQ(stores.GetObject(0, A({L"Export 1"})).GetText(kStoreName), L"Export 1");
  EXPECT_NE(DispatchErrorText([&] { stores.CallObject(kStoresGet, A({int32_t(2), int32_t(272)})); })
                .find(L"MAPI_E_NOT_FOUND (0x8004010F)"),
            std::wstring::npos);

  DispatchDriver ipm = store.GetObject(kIpmRoot);
  EXPECT_EQ(ipm.GetText(kFolderName), L"Top of Personal Folders");
  // The count is taken before the Inbox is asked for. A new store lists no folders here, and the
  // Inbox comes into being below its IPM root on the first request.
  EXPECT_EQ(ipm.GetObject(kFolders).GetInt(kCount), 0);
  DispatchDriver inbox = store.CallObject(kDefaultFolder, A({int32_t(6)}));
  EXPECT_EQ(inbox.GetText(kFolderName), L"Inbox");
  EXPECT_EQ(inbox.GetObject(kParent).GetText(kFolderName), L"Top of Personal Folders");
  EXPECT_EQ(inbox.GetObject(kFolderStore).GetText(kStoreName), L"Export 1");
  // The root folder has no parent, and asking for it gives an empty object instead of an error, so
  // a walk upwards can end there.
  EXPECT_EQ(store.GetObject(kRootFolder).GetObject(kParent).IsEmpty(), true);
  session.CallMethod(kLogoff);
  EXPECT_FALSE(session.GetBool(kLoggedOn));

  // Opening it again: the stored name stays, the password is checked and never echoed.
  DispatchDriver again = NewSession();
  std::wstring text = DispatchErrorText([&] { LogonPst(again, L"", L"wrong-guess"); });
  EXPECT_NE(text.find(L"MAPI_E_LOGON_FAILED (0x80040111)"), std::wstring::npos) << win::ToUtf8(text);
  EXPECT_EQ(text.find(L"wrong-guess"), std::wstring::npos);
  EXPECT_FALSE(again.GetBool(kLoggedOn));
  // Leaving the password out must fail just as a wrong one does; otherwise a protected store would
  // open for a caller who gives none.
  EXPECT_NE(DispatchErrorText([&] { LogonPst(again, L"", L""); }).find(L"MAPI_E_LOGON_FAILED"), std::wstring::npos);
  EXPECT_EQ(LogonPst(again, L"", L"Secret-99").GetText(kStoreName), L"Export 1");
  // The store is already open in this session. Logging on to it again with another name gives back
  // the same store and does not rename it.
  EXPECT_EQ(LogonPst(again, L"Other Name", L"Secret-99").GetText(kStoreName), L"Export 1");
}

TEST_F(PstDispatch, FoldersAreMadeFoundByNameAndByEntryIdAndCollide) {
  DispatchDriver session = NewSession();
  DispatchDriver store = LogonPst(session);
  DispatchDriver folders = store.GetObject(kIpmRoot).GetObject(kFolders);
  DispatchDriver projects = folders.CallObject(kAdd, A({L"Projects", L"IPF.Note"}));
  // Saving a folder is accepted but not needed: Calendar 2 is not saved and still counts below, so
  // Add alone puts a folder in place.
  projects.CallMethod(kFolderSave);
  folders.CallObject(kAdd, A({L"Calendar 2", L"IPF.Appointment"}));
  projects.GetObject(kFolders).CallObject(kAdd, A({L"Sub", L"IPF.Note"}));
  std::wstring text = DispatchErrorText([&] { folders.CallObject(kAdd, A({L"PROJECTS", L"IPF.Note"})); });
  EXPECT_NE(text.find(L"MAPI_E_COLLISION (0x80040604)"), std::wstring::npos) << win::ToUtf8(text);
  // Only direct children count: Projects and Calendar 2 make two, Sub lies one level down, and the
  // refused PROJECTS added nothing. Item 2 is Calendar 2, so the order is that of creation, not of
  // the alphabet.
  EXPECT_EQ(folders.GetInt(kCount), 2);
  EXPECT_EQ(folders.CallObject(kFoldersItem, A({int32_t(2)})).GetText(kFolderName), L"Calendar 2");

  // The folder walk's lookup: the hierarchy table with its seven columns, in batches.
  DispatchDriver table = folders.GetObject(kMapiTable);
  // The columns decide what each row holds and in which order: seven tags give seven values, and
  // row[2] is the value for the third tag.
  table.SetProperty(kColumns, Tags({0x66700102, 0x0FFF0102, 0x3001001E, 0x3613001E, 0x360A000B, 0x36020003, 0x10F4000B}));
  EXPECT_EQ(table.GetInt(kRowCount), 2);
  table.CallMethod(kGoToFirst);
  const com::VariantArray first = table.CallMethod(kGetRows, A({int32_t(1)})).ToArray();
  ASSERT_EQ(first.size(), 1u);
  const com::VariantArray& row = first[0].ToArray();
  ASSERT_EQ(row.size(), 7u);
  EXPECT_EQ(row[0].Type(), com::VT_ARRAY | com::VT_UI1);
  // Both entry ID columns must hold the same bytes, so a caller may take either to open the
  // folder.
  EXPECT_EQ(row[0], row[1]);
  EXPECT_EQ(row[2].ToText(), L"Projects");
  EXPECT_EQ(row[3].ToText(), L"IPF.Note");
  // True because Projects contains Sub, while the next value, 0, says that it holds no items.
  EXPECT_EQ(row[4], Variant(true));
  EXPECT_EQ(row[5], Variant(int32_t(0)));
  EXPECT_EQ(row[6], Variant(false));
  // One of the two rows has been read, so a request for 3486 gives the one that is left. Asking
  // for more rows than remain is not an error.
  EXPECT_EQ(table.CallMethod(kGetRows, A({int32_t(3486)})).ToArray().size(), 1u);
  EXPECT_EQ(table.CallMethod(kGetRows, A({int32_t(3486)})).ToArray().size(), 0u);  // the end: no rows, no error
  // Row 1 counted from zero is the second row, Calendar 2. The table stood at its end, so the seek
  // must also bring it back into range.
  table.CallMethod(kSeek, A({int32_t(1)}));
  EXPECT_EQ(table.CallMethod(kGetRows, A({int32_t(5)})).ToArray()[0].ToArray()[2].ToText(), L"Calendar 2");

  // Entry IDs in hex, either letter case.
  std::wstring hex = win::ToUpper(mapi::BytesToHex(std::string(row[0].ToBytes().begin(), row[0].ToBytes().end())));
  DispatchDriver found = store.CallObject(kFolderFromId, A({hex, int32_t(16)}));
  EXPECT_EQ(found.GetText(kFolderName), L"Projects");
  EXPECT_EQ(found.GetObject(kFolders).GetInt(kCount), 1);
  // Text that is not hex must be reported as a bad entry ID, not as a folder that was not found.
  EXPECT_NE(DispatchErrorText([&] { store.CallObject(kFolderFromId, A({L"zz", int32_t(528)})); })
                .find(L"MAPI_E_INVALID_ENTRYID"),
            std::wstring::npos);
}

TEST_F(PstDispatch, MessagesAreSavedStampedAndReadBackThroughTablesAndQueries) {
  DispatchDriver session = NewSession();
  LogonPst(session);
  DispatchDriver items = Inbox(session).GetObject(kItems);
  DispatchDriver item = items.CallObject(kAdd, A({L"IPM.NOTE"}));
  EXPECT_EQ(item.GetText(kMessageClass), L"IPM.NOTE");
  EXPECT_FALSE(item.GetBool(kSent));
  EXPECT_EQ(items.GetInt(kCount), 0);  // not in the folder before Save
  item.SetProperty(kSent, Variant(true));
  int32_t tag = item.CallMethod(kGetIds, A({kCommon, L"TovanaID"})).ToInt();
  // Tags of named properties start at 0x80000000, which is negative as int32_t, so the value is
  // cast before it is compared.
  EXPECT_GE(uint32_t(tag), 0x80000000u);
  EXPECT_EQ(tag & 0xFFFF, 0);
  // The same name must give the same tag each time, here with the property set's letters in the
  // other case. Callers can then ask anew instead of keeping the tag.
  EXPECT_EQ(item.CallMethod(kGetIds, A({L"{00062008-0000-0000-c000-000000000046}", L"TovanaID"})).ToInt(), tag);
  // The apostrophe is there on purpose: the query further down has to find this value through its
  // quoting.
  item.SetProperty(kFields, A({int32_t(tag | 0x1F)}), Variant(L"/mail/it's here.eml"));
  item.SetProperty(kFields, A({int32_t(0x1035001F)}), Variant(L"<m1@x>"));
  // Dates count in days, with the time as the fraction, so .5 is noon. A half is exact in a double
  // and comes back from the table without rounding.
  item.SetProperty(kFields, A({int32_t(0x00390040)}), Variant::Date(45000.5));
  EXPECT_EQ(item.GetText(kFields, A({int32_t(tag | 0x1F)})), L"/mail/it's here.eml");
  item.CallMethod(kSave);
  EXPECT_TRUE(item.GetBool(kSent));
  std::wstring text = DispatchErrorText([&] { item.SetProperty(kSent, Variant(false)); });
  EXPECT_NE(text.find(L"MAPI_E_NO_ACCESS"), std::wstring::npos);
  EXPECT_EQ(items.GetInt(kCount), 1);
  SaveMessage(items, L"<m2@x>", L"/mail/two.eml");

  // The preload's table: message id, identity, submit time.
  DispatchDriver table = items.GetObject(kMapiTable);
  // The text columns are asked for as 8-bit, type 0x1E, although the fields were written as
  // Unicode, 0x1F. The table must match them by id and convert.
  table.SetProperty(kColumns, Tags({0x1035001E, uint32_t(tag) | 0x1E, 0x00390040}));
  EXPECT_EQ(table.GetInt(kRowCount), 2);
  table.CallMethod(kGoToFirst);
  com::VariantArray rows = table.CallMethod(kGetRows, A({int32_t(5285)})).ToArray();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].ToArray()[0].ToText(), L"<m1@x>");
  EXPECT_EQ(rows[0].ToArray()[1].ToText(), L"/mail/it's here.eml");
  EXPECT_EQ(rows[0].ToArray()[2].Type(), com::VT_DATE);
  EXPECT_DOUBLE_EQ(rows[0].ToArray()[2].ToDate(), 45000.5);
  // The second message was saved without a submit time, and its row keeps an empty value in that
  // place, so the columns do not shift.
  EXPECT_TRUE(rows[1].ToArray()[2].IsEmpty());

  // The duplicate query.
  auto count = [&](const std::wstring& where) {
    DispatchDriver recordset = table.CallObject(kExecSql, A({L"SELECT TOP 1 \"DAV:id\" from Folder where " + where}));
    int32_t n = recordset.GetInt(mapi::kRecordsetRecordCount);
    recordset.CallMethod(mapi::kRecordsetClose);
    EXPECT_NE(OleErrorCode([&] { recordset.GetInt(mapi::kRecordsetRecordCount); }), com::S_OK);
    return n;
  };
  const std::wstring named = L"\"http://schemas.microsoft.com/mapi/string/" + kCommon + L"/TovanaID\" = ";
  EXPECT_EQ(count(L"\"http://schemas.microsoft.com/mapi/proptag/0x1035001F\" = '<m2@x>'"), 1);
  // Inside the quotes, two apostrophes stand for one, so it''s here.eml matches the stored it's
  // here.eml.
  EXPECT_EQ(count(named + L"'/mail/it''s here.eml'"), 1);
  EXPECT_EQ(count(named + L"'/mail/three.eml'"), 0);
  // Anything other than a query of the supported form must be refused with a MAPI error; which one
  // is left open, since only the prefix is looked for.
  EXPECT_NE(DispatchErrorText([&] { table.CallObject(kExecSql, A({L"DROP TABLE items"})); }).find(L"MAPI_E_"),
            std::wstring::npos);

  // Delete: a saved item goes; a never-saved one is only dropped, without an error.
  item.CallMethod(kDelete, A({int32_t(0)}));
  EXPECT_EQ(items.GetInt(kCount), 1);
  DispatchDriver scratch = items.CallObject(kAdd, A({L"IPM.NOTE"}));
  scratch.CallMethod(kDelete, A({int32_t(0)}));
  EXPECT_EQ(items.GetInt(kCount), 1);
  // The dropped item's object must still answer, with no attachments, as long as the caller holds
  // a reference to it.
  EXPECT_EQ(scratch.GetObject(kAttachments).GetInt(0x50), 0);
}

TEST_F(PstDispatch, SaveFailsWithStoreFullAtTheCap) {
  // The cap is set before the store is made, at 204800. Each message carries an id of over 1000
  // characters, so 2000 rounds go far beyond it, and the loop can only end by an error if the cap
  // works.
  Hooks().SetPstCap(200 * 1024);
  DispatchDriver session = NewSession();
  LogonPst(session);
  DispatchDriver items = Inbox(session).GetObject(kItems);
  std::wstring text;
  int saved = 0;
  for (int i = 0; i < 2000 && text.empty(); ++i) {
    try {
      SaveMessage(items, std::wstring(1000, L'm') + std::to_wstring(i));
      // Counted only after SaveMessage has returned. The folder's count must equal it at the end,
      // so the save that failed may leave no partial item behind.
      ++saved;
    } catch (const com::DispatchException& e) {
      text = e.Description();
    }
  }
  EXPECT_GT(saved, 10);
  EXPECT_NE(text.find(L"0x8004060C"), std::wstring::npos) << win::ToUtf8(text);
  EXPECT_EQ(items.GetInt(kCount), saved);
}

TEST_F(PstDispatch, AReopenedStoreKeepsEveryFolderAndItem) {
  {
    // The inner block releases every object of the first session after its logoff, so the second
    // session reads what is in the file and nothing still held in memory.
    DispatchDriver session = NewSession();
    DispatchDriver folders = LogonPst(session, L"Kept").GetObject(kIpmRoot).GetObject(kFolders);
    DispatchDriver a = folders.CallObject(kAdd, A({L"A", L"IPF.Note"}));
    a.GetObject(kFolders).CallObject(kAdd, A({L"B", L"IPF.Note"}));
    for (int i = 0; i < 5; ++i) SaveMessage(a.GetObject(kItems), L"<" + std::to_wstring(i) + L"@x>");
    session.CallMethod(kLogoff);
  }
  DispatchDriver session = NewSession();
  // With an empty name, the Kept found below can only come from the file.
  DispatchDriver store = LogonPst(session, L"");
  EXPECT_EQ(store.GetText(kStoreName), L"Kept");
  DispatchDriver a = store.GetObject(kIpmRoot).GetObject(kFolders).CallObject(kFoldersItem, A({int32_t(1)}));
  EXPECT_EQ(a.GetText(kFolderName), L"A");
  EXPECT_EQ(a.GetObject(kItems).GetInt(kCount), 5);
  EXPECT_EQ(a.GetObject(kFolders).CallObject(kFoldersItem, A({int32_t(1)})).GetText(kFolderName), L"B");
}

TEST_F(PstDispatch, InjectedFaultsFailTheNextCallsOnly) {
  DispatchDriver session = NewSession();
  LogonPst(session);
  DispatchDriver items = Inbox(session).GetObject(kItems);
  SaveMessage(items, L"<1@x>");
  DispatchDriver table = items.GetObject(kMapiTable);
  // The fault is tied to one member and a number of calls: the next two GetRows calls fail, and
  // the third works again.
  Hooks().InjectFault(L"MAPITable.GetRows", 2, mapi::MAPI_E_NETWORK_ERROR);
  for (int i = 0; i < 2; ++i) {
    std::wstring text = DispatchErrorText([&] { table.CallMethod(kGetRows, A({int32_t(10)})); });
    // The error's name must not stand at the very start of the text. A failed search gives npos,
    // which is also greater than 2, so the next line is needed to prove that it was found.
    EXPECT_GT(text.find(L"E_NETWORK_ERROR"), 2u) << win::ToUtf8(text);
    EXPECT_NE(text.find(L"E_NETWORK_ERROR"), std::wstring::npos);
  }
  // The one saved message is still returned, so the failed calls did not move the table's
  // position.
  EXPECT_EQ(table.CallMethod(kGetRows, A({int32_t(10)})).ToArray().size(), 1u);

  Hooks().InjectFault(L"Message.Save", 1, mapi::MAPI_E_STORE_FULL);
  EXPECT_NE(DispatchErrorText([&] { SaveMessage(items, L"<2@x>"); }).find(L"0x8004060C"), std::wstring::npos);
  Hooks().InjectFault(L"Folders.Add", 1, mapi::MAPI_E_COLLISION);
  DispatchDriver folders = session.GetObject(kStores).GetObject(kDefaultStore).GetObject(kIpmRoot).GetObject(kFolders);
  EXPECT_NE(DispatchErrorText([&] { folders.CallObject(kAdd, A({L"New", L"IPF.Note"})); }).find(L"MAPI_E_COLLISION"),
            std::wstring::npos);
  // The same name now goes through. The fault was used up by the call before, and that call left
  // no folder behind, or this one would be a real collision.
  folders.CallObject(kAdd, A({L"New", L"IPF.Note"}));
  EXPECT_EQ(items.GetInt(kCount), 1);
}

TEST_F(PstDispatch, ThirtyThreadsSaveIntoOneFolderWhileATableIsRead) {
  DispatchDriver session = NewSession();
  LogonPst(session);
  DispatchDriver items = Inbox(session).GetObject(kItems);
  constexpr int kThreads = 30, kEach = 100;
  std::atomic<int> failures{0};
  std::atomic<bool> done{false};
  // The reader has its own table on the shared items collection, so only the folder's contents are
  // contended, not the table's position.
  std::thread reader([&] {
    try {
      DispatchDriver table = items.GetObject(kMapiTable);
      table.SetProperty(kColumns, Tags({0x1035001F}));
      while (!done) {
        table.CallMethod(kGoToFirst);
        int32_t rows = table.GetInt(kRowCount);
        // Messages are only added, so a read may never give fewer rows than the count just taken.
        // The rows are requested by that count, and new ones saved in between do no harm.
        if (int(table.CallMethod(kGetRows, A({rows})).ToArray().size()) < rows) ++failures;
      }
    } catch (...) {
      ++failures;
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes t while the threads run; the
    // rest is shared by reference and outlives them through the joins.
    writers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        try {
          // Each message has an id of its own, such as <3.7@x> for the eighth message of thread 3,
          // while the hundred messages of a thread share one identity. Equal identities must not
          // merge or replace items.
          SaveMessage(items, L"<" + std::to_wstring(t) + L"." + std::to_wstring(i) + L"@x>", L"/eml/" + std::to_wstring(t));
        } catch (...) {
          ++failures;
        }
      }
    });
  }
  for (auto& w : writers) w.join();
  // The order matters: the writers finish first, so the reader runs against them all the way, and
  // done is set before the reader is joined, since its loop would otherwise not end.
  done = true;
  reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(items.GetInt(kCount), kThreads * kEach);
  // A table taken after the writers are done must agree with the items collection: 30 times 100
  // makes 3000 rows, with none lost or counted twice.
  DispatchDriver table = items.GetObject(kMapiTable);
  EXPECT_EQ(table.GetInt(kRowCount), kThreads * kEach);
}

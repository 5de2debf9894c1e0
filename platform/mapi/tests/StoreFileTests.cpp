/*
 * Checks StoreFile on real files: what it keeps, what it refuses, and what holds when threads, a
 * killed process or a replaced file come into play. Tests reach a store through StoreFile::Open,
 * get a folder id from it, save MessageContent under that id and read it back as a message, as
 * table rows or as a count. A path that is already open gives the same store object, so a test
 * that wants to read from the file must first let go of its handles. The later tests run saves on
 * several threads against one store and compare the results the callers saw with what the store
 * holds.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "win/tests/TestFolder.h"
#include "mapi/MapiError.h"
#include "mapi/StoreFile.h"
#include <sqlite3.h>
#include "win/Text.h"

using namespace mapi;

namespace {

// Passing the create info lets Open make a missing file; with nullptr it would fail with
// MAPI_E_NOT_FOUND. The default name matters, since several tests reach the file directly as
// test.pst.
std::shared_ptr<StoreFile> NewStore(const win::testing::TestFolder& temp, const std::wstring& name = L"test.pst") {
  StoreCreateInfo info;
  info.name = L"My Store";
  return StoreFile::Open(temp.Path() + L"/" + name, &info);
}

// A new mailbox store with its Inbox at path.
std::shared_ptr<StoreFile> NewMailboxStore(const std::wstring& path) {
  StoreCreateInfo info;
  info.name = L"Mailbox";
  info.kind = kStoreKindMailbox;
  info.withInbox = true;
  return StoreFile::Open(path, &info);
}

// Gives the code of the MapiError that f throws, or 0 if it returns normally, so comparing with an
// expected code also fails when the call succeeds. Exceptions of other types pass through to the
// test.
uint32_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const MapiError& e) {
    return e.Code();
  }
  return 0;
}

// The submit time is a fixed number, so tests can compare it exactly after a round trip.
MessageContent SmallMessage(const std::wstring& subject) {
  MessageContent m;
  m.Set(PropValue::Text(PR_MESSAGE_CLASS, L"IPM.Note"));
  m.Set(PropValue::Text(PR_SUBJECT, subject));
  m.Set(PropValue::Time(PR_CLIENT_SUBMIT_TIME, 133000000000000000LL));
  m.Set(PropValue::Long(PR_MESSAGE_FLAGS, MSGFLAG_READ));
  return m;
}

}  // namespace

TEST(StoreFile, NewStoreHasRootsAndMakesItsInboxOnce) {
  // Declared before the store, so it is destroyed after it: the store lets go of its file first.
  win::testing::TestFolder temp;
  bool created = false;
  StoreCreateInfo info;
  info.name = L"Archive 2020";
  auto store = StoreFile::Open(temp.Path() + L"/a.pst", &info, &created);
  EXPECT_TRUE(created);
  EXPECT_EQ(store->Name(), L"Archive 2020");
  EXPECT_EQ(store->Kind(), kStoreKindPstUnicode);
  FolderInfo root = store->RootFolder();
  FolderInfo ipm = store->IpmRootFolder();
  EXPECT_EQ(ipm.parentId, root.id);
  EXPECT_EQ(ipm.name, L"Top of Personal Folders");
  // This count has to come before the first call of Inbox(), which makes the folder in a store
  // created without one.
  EXPECT_EQ(store->SubfolderCount(ipm.id), 0);
  FolderInfo inbox = store->Inbox();
  EXPECT_EQ(inbox.parentId, ipm.id);
  EXPECT_EQ(inbox.name, L"Inbox");
  EXPECT_EQ(store->Inbox().id, inbox.id);
  // The same path while open is the same store.
  EXPECT_EQ(StoreFile::Open(temp.Path() + L"/a.pst", nullptr).get(), store.get());
}

TEST(StoreFile, OpenFailures) {
  win::testing::TestFolder temp;
  EXPECT_EQ(CodeOf([&] { StoreFile::Open(temp.Path() + L"/missing.pst", nullptr); }), MAPI_E_NOT_FOUND);
  // The stream is a temporary, destroyed at the end of the statement, so the text is written and
  // the file closed before Open reads it.
  std::ofstream(win::ToUtf8(temp.Path() + L"/junk.pst")) << "this is not a store, just some text that is long enough";
  EXPECT_EQ(CodeOf([&] { StoreFile::Open(temp.Path() + L"/junk.pst", nullptr); }), MAPI_E_CORRUPT_STORE);
  StoreCreateInfo info;
  // Only the failure is checked here, not which code it gives.
  EXPECT_NE(CodeOf([&] { StoreFile::Open(temp.Path() + L"/no/such/folder/x.pst", &info); }), 0u);

  // A pipe, a device or a folder at the path is refused without waiting on it.
  const std::wstring fifo = temp.Path() + L"/pipe.pst";
  ASSERT_EQ(::mkfifo(win::ToUtf8(fifo).c_str(), 0600), 0);
  for (const std::wstring& path : {fifo, std::wstring(L"/dev/null"), temp.Path()}) {
    for (const StoreCreateInfo* create : {static_cast<const StoreCreateInfo*>(nullptr), static_cast<const StoreCreateInfo*>(&info)}) {
      // The open runs on a thread of its own, so one that waits on the pipe shows up as a timeout
      // and does not hang the test.
      auto done = std::async(std::launch::async, [&] { return CodeOf([&] { StoreFile::Open(path, create); }); });
      // Noted before the loop below, which may itself set a waiting open free.
      bool blocked = done.wait_for(std::chrono::seconds(5)) != std::future_status::ready;
      // The future of std::async waits for its thread when destroyed, so an open still stuck on
      // the pipe has to be released before the scope ends. It is tried again and again because
      // opening for writing works only while a reader is there.
      while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        // With O_NONBLOCK this fails at once when nobody is reading; without it the test itself
        // would wait here.
        int writer = ::open(win::ToUtf8(fifo).c_str(), O_WRONLY | O_NONBLOCK);  // frees a waiting open
        if (writer >= 0) ::close(writer);
      }
      EXPECT_FALSE(blocked) << win::ToUtf8(path);
      EXPECT_EQ(done.get(), MAPI_E_NO_ACCESS) << win::ToUtf8(path);
    }
  }
}

TEST(StoreFile, FoldersCollideOnNamesLetterCaseAsideAndKeepTheirOrder) {
  win::testing::TestFolder temp;
  auto store = NewStore(temp);
  int64_t ipm = store->IpmRootFolder().id;
  FolderInfo a = store->CreateFolder(ipm, L"Projects", L"IPF.Note");
  // The accented letters make the comparison below go beyond ASCII: É and é must fold to the same
  // letter, in both directions within one name.
  store->CreateFolder(ipm, L"Émigrés", L"IPF.Appointment");
  EXPECT_EQ(CodeOf([&] { store->CreateFolder(ipm, L"PROJECTS", L"IPF.Note"); }), MAPI_E_COLLISION);
  EXPECT_EQ(CodeOf([&] { store->CreateFolder(ipm, L"éMIGRÉS", L"IPF.Note"); }), MAPI_E_COLLISION);
  EXPECT_EQ(CodeOf([&] { store->CreateFolder(ipm, L"", L"IPF.Note"); }), MAPI_E_INVALID_PARAMETER);
  // The same name one level down is no collision.
  store->CreateFolder(a.id, L"Projects", L"IPF.Note");
  EXPECT_EQ(store->SubfolderCount(ipm), 2);
  // Positions start at 1 and follow the order of creation, so with two folders both 0 and 3 are
  // outside the range.
  EXPECT_EQ(store->SubfolderAt(ipm, 1).name, L"Projects");
  EXPECT_EQ(store->SubfolderAt(ipm, 2).containerClass, L"IPF.Appointment");
  EXPECT_EQ(CodeOf([&] { store->SubfolderAt(ipm, 3); }), MAPI_E_NOT_FOUND);
  EXPECT_EQ(CodeOf([&] { store->SubfolderAt(ipm, 0); }), MAPI_E_NOT_FOUND);
}

TEST(StoreFile, EntryIdsNameOneFolderOfOneStore) {
  win::testing::TestFolder temp;
  auto store = NewStore(temp);
  auto other = NewStore(temp, L"other.pst");
  FolderInfo f = store->CreateFolder(store->IpmRootFolder().id, L"F", L"IPF.Note");
  std::string id = store->FolderEntryId(f.id);
  EXPECT_EQ(store->FolderFromEntryId(id).name, L"F");
  // The id also says which store it belongs to, so another store refuses it even if it has a
  // folder with the same number.
  EXPECT_EQ(CodeOf([&] { other->FolderFromEntryId(id); }), MAPI_E_INVALID_ENTRYID);
  EXPECT_EQ(CodeOf([&] { store->FolderFromEntryId(id.substr(1)); }), MAPI_E_INVALID_ENTRYID);
  // A message's id made from the same number is refused too: the kind of object is part of the id.
  EXPECT_EQ(CodeOf([&] { store->FolderFromEntryId(store->MessageEntryId(f.id)); }), MAPI_E_INVALID_ENTRYID);
  // This id is well formed and names this store, so it gets as far as the lookup and fails there
  // with a different code.
  EXPECT_EQ(CodeOf([&] { store->FolderFromEntryId(store->FolderEntryId(9999)); }), MAPI_E_NOT_FOUND);
}

TEST(StoreFile, MessagesKeepPropertiesRecipientsAndAttachments) {
  win::testing::TestFolder temp;
  auto store = NewStore(temp);
  int64_t inbox = store->Inbox().id;
  MessageContent m = SmallMessage(L"Grüße \U0001F600");
  // The length is given because the text holds a zero byte; without it the string would end after
  // "<p>". The 9 counts that byte.
  m.Set(PropValue::Binary(PR_HTML, std::string("<p>\0x</p>", 9)));
  m.Set(PropValue::Double(MakeTag(0x8001, PT_DOUBLE), 2.5));
  m.Set(PropValue::Bool(MakeTag(0x8002, PT_BOOLEAN), true));
  // Recipients and attachments are maps from property id to value. The key is the id without its
  // type, while the value carries the full tag.
  m.recipients.push_back({{TagId(PR_DISPLAY_NAME), PropValue::Text(PR_DISPLAY_NAME, L"Ann")}});
  m.recipients.push_back({{TagId(PR_DISPLAY_NAME), PropValue::Text(PR_DISPLAY_NAME, L"Bob")}});
  m.attachments.push_back({{TagId(PR_ATTACH_LONG_FILENAME), PropValue::Text(PR_ATTACH_LONG_FILENAME, L"a.txt")},
                           {TagId(PR_ATTACH_DATA_BIN), PropValue::Binary(PR_ATTACH_DATA_BIN, "hello")}});
  // An id of 0 asks for a new message; the return value is the id it was given.
  int64_t id = store->SaveMessage(inbox, 0, m);
  MessageContent back = store->LoadMessage(id);
  EXPECT_EQ(back.Find(TagId(PR_SUBJECT))->text, L"Grüße \U0001F600");
  EXPECT_EQ(back.Find(TagId(PR_HTML))->bytes, std::string("<p>\0x</p>", 9));
  EXPECT_EQ(back.Find(TagId(PR_CLIENT_SUBMIT_TIME))->number, 133000000000000000LL);
  EXPECT_EQ(back.Find(0x8001)->real, 2.5);
  // A boolean is read back through number, as 1.
  EXPECT_EQ(back.Find(0x8002)->number, 1);
  ASSERT_EQ(back.recipients.size(), 2u);
  EXPECT_EQ(back.recipients[1].at(TagId(PR_DISPLAY_NAME)).text, L"Bob");
  ASSERT_EQ(back.attachments.size(), 1u);
  EXPECT_EQ(back.attachments[0].at(TagId(PR_ATTACH_DATA_BIN)).bytes, "hello");

  // Saving again replaces the content under the same id.
  back.Set(PropValue::Text(PR_SUBJECT, L"changed"));
  // Dropping Bob makes the second save smaller than the first, so a recipient left over from the
  // old content would show in the count.
  back.recipients.pop_back();
  EXPECT_EQ(store->SaveMessage(inbox, id, back), id);
  EXPECT_EQ(store->LoadMessage(id).Find(TagId(PR_SUBJECT))->text, L"changed");
  EXPECT_EQ(store->LoadMessage(id).recipients.size(), 1u);
  // Still one item: saving under an existing id replaces the message and adds none.
  EXPECT_EQ(store->ItemCount(inbox), 1);

  store->DeleteMessage(id);
  store->DeleteMessage(id);  // gone already: no error
  EXPECT_EQ(store->ItemCount(inbox), 0);
  EXPECT_EQ(CodeOf([&] { store->LoadMessage(id); }), MAPI_E_NOT_FOUND);
}

TEST(StoreFile, TablesAnswerTheAskedColumnsInTheirTypes) {
  win::testing::TestFolder temp;
  auto store = NewStore(temp);
  int64_t ipm = store->IpmRootFolder().id;
  // One letter of the name exists in the ANSI code page and the other does not, so the 8-bit
  // column shows both a kept character and a replaced one.
  FolderInfo f = store->CreateFolder(ipm, L"Caf\u00e9 \u65e5", L"IPF.Note");
  store->CreateFolder(f.id, L"Sub", L"IPF.Note");
  store->SaveMessage(f.id, 0, SmallMessage(L"one"));
  store->SaveMessage(f.id, 0, SmallMessage(L"two \u65e5"));

  // Cells come back in the order asked for here. The display name, id 0x3001, is asked for three
  // times: as 8-bit text, as Unicode and as a number.
  std::vector<uint32_t> folderColumns = {PR_LONGTERM_ENTRYID_FROM_TABLE, MakeTag(0x3001, PT_STRING8), PR_DISPLAY_NAME,
                                         PR_SUBFOLDERS, PR_CONTENT_COUNT, PR_ATTR_HIDDEN, PR_CONTAINER_CLASS,
                                         MakeTag(0x3001, PT_LONG)};
  // Only direct children are rows: "Sub" lies one level further down and is seen just as the 1
  // under PR_SUBFOLDERS.
  EXPECT_EQ(store->TableRowCount(TableKind::Hierarchy, ipm), 1);
  auto rows = store->TableRows(TableKind::Hierarchy, ipm, folderColumns, 0, 10);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0]->bytes, store->FolderEntryId(f.id));
  EXPECT_EQ(rows[0][1]->text, L"Caf\u00e9 ?");  // the 8-bit form goes through the ANSI code page
  EXPECT_EQ(rows[0][2]->text, L"Caf\u00e9 \u65e5");
  EXPECT_EQ(rows[0][3]->number, 1);
  EXPECT_EQ(rows[0][4]->number, 2);
  EXPECT_EQ(rows[0][5]->number, 0);
  EXPECT_EQ(rows[0][6]->text, L"IPF.Note");
  EXPECT_FALSE(rows[0][7].has_value());  // a name asked as a number

  std::vector<uint32_t> itemColumns = {PR_ENTRYID, PR_SUBJECT, PR_CLIENT_SUBMIT_TIME, PR_INTERNET_MESSAGE_ID};
  EXPECT_EQ(store->TableRowCount(TableKind::Contents, f.id), 2);
  // The last two arguments are the first row, counted from 0, and the most rows to return.
  // Starting at 1 skips "one" and leaves a single row.
  rows = store->TableRows(TableKind::Contents, f.id, itemColumns, 1, 10);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][1]->text, L"two \u65e5");
  EXPECT_EQ(rows[0][2]->number, 133000000000000000LL);
  // A property the message does not have gives an empty cell, not an error.
  EXPECT_FALSE(rows[0][3].has_value());
  // Starting right at the row count is allowed and gives no rows.
  EXPECT_TRUE(store->TableRows(TableKind::Contents, f.id, itemColumns, 2, 10).empty());
}

// Files written before messages kept most of their properties packed into one
// value hold every property as a row of its own; both kinds are read, queried
// and replaced, side by side in one file.
TEST(StoreFile, MessagesOfOneRowPerPropertyAndPackedOnesAreReadAlike) {
  win::testing::TestFolder temp;
  const std::wstring path = temp.Path() + L"/old.store";
  int64_t inbox = 0;
  {
    auto store = NewMailboxStore(path);
    // Kept beyond the block because the SQL below puts its message into this folder.
    inbox = store->Inbox().id;
  }
  {
    // The file as an earlier build left it: no table of packed values, a message as rows.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(win::ToUtf8(path).c_str(), &db), SQLITE_OK);
    // In props, the second value tells whose property a row is: 0 the message's, 1 a recipient's,
    // 2 an attachment's. The property's id and type follow in decimal: 55 and 31 are 0x0037 and
    // 0x001F, the subject as Unicode text; 12289 is 0x3001, the display name; 14081 with 258 is
    // 0x3701 with 0x0102, the attachment's data as binary.
    const std::string sql =
        "DROP TABLE packed_props;"
        "INSERT INTO items(id, folder_id, size) VALUES(7, " + std::to_string(inbox) + ", 100);"
        "INSERT INTO props VALUES(7, 0, 0, 55, 31, 'old subject'), (7, 0, 0, 57, 64, 133000000000000000),"
        " (7, 0, 0, 4149, 31, '<old@corp.test>'), (7, 1, 0, 12289, 31, 'Ann'),"
        " (7, 2, 0, 14081, 258, x'0001ff');";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  // Opening has to cope with the dropped table, and the save further down must work in this same
  // file.
  auto store = StoreFile::Open(path, nullptr);
  MessageContent old = store->LoadMessage(7);
  EXPECT_EQ(old.Find(TagId(PR_SUBJECT))->text, L"old subject");
  ASSERT_EQ(old.recipients.size(), 1u);
  EXPECT_EQ(old.recipients[0].at(TagId(PR_DISPLAY_NAME)).text, L"Ann");
  ASSERT_EQ(old.attachments.size(), 1u);
  EXPECT_EQ(old.attachments[0].at(TagId(PR_ATTACH_DATA_BIN)).bytes, std::string("\0\1\xff", 3));

  MessageContent m = SmallMessage(L"new subject");
  m.Set(PropValue::Text(PR_INTERNET_MESSAGE_ID, L"<new@corp.test>"));
  m.Set(PropValue::Double(MakeTag(0x8001, PT_DOUBLE), -0.75));
  m.recipients.push_back({});  // a recipient without properties keeps its place
  m.recipients.push_back({{TagId(PR_DISPLAY_NAME), PropValue::Text(PR_DISPLAY_NAME, L"Bob")}});
  // A value of 40,000 bytes stands beside the short ones, and its size is checked after loading to
  // show that none of it was cut off.
  m.attachments.push_back({{TagId(PR_ATTACH_DATA_BIN), PropValue::Binary(PR_ATTACH_DATA_BIN, std::string(40000, 'a'))}});
  const int64_t id = store->SaveMessage(inbox, 0, m);
  MessageContent back = store->LoadMessage(id);
  // The same number of properties means that none was lost and none came back twice.
  EXPECT_EQ(back.props.size(), m.props.size());
  EXPECT_EQ(back.Find(0x8001)->real, -0.75);
  ASSERT_EQ(back.recipients.size(), 2u);
  EXPECT_EQ(back.recipients[1].at(TagId(PR_DISPLAY_NAME)).text, L"Bob");
  ASSERT_EQ(back.attachments.size(), 1u);
  EXPECT_EQ(back.attachments[0].at(TagId(PR_ATTACH_DATA_BIN)).bytes.size(), 40000u);

  // Table columns and queries find a property wherever the message keeps it.
  auto rows = store->TableRows(TableKind::Contents, inbox, {PR_SUBJECT, PR_CLIENT_SUBMIT_TIME, PR_INTERNET_MESSAGE_ID}, 0, 5);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0]->text, L"old subject");
  EXPECT_EQ(rows[1][0]->text, L"new subject");
  EXPECT_EQ(rows[1][1]->number, 133000000000000000LL);
  EXPECT_EQ(rows[1][2]->text, L"<new@corp.test>");
  // All pairs of a query must hold for one and the same message. The fifth query takes the id of
  // the old message and the subject of the new one, so each half matches something and the count
  // is still 0. The third differs from the second only in a capital letter and finds nothing.
  const struct {
    std::vector<std::pair<uint16_t, std::wstring>> equals;
    int64_t count;
  } queries[] = {
      {{{TagId(PR_SUBJECT), L"old subject"}}, 1},
      {{{TagId(PR_SUBJECT), L"new subject"}}, 1},
      {{{TagId(PR_SUBJECT), L"New subject"}}, 0},
      {{{TagId(PR_INTERNET_MESSAGE_ID), L"<new@corp.test>"}, {TagId(PR_SUBJECT), L"new subject"}}, 1},
      {{{TagId(PR_INTERNET_MESSAGE_ID), L"<old@corp.test>"}, {TagId(PR_SUBJECT), L"new subject"}}, 0},
      {{{TagId(PR_MESSAGE_CLASS), L"IPM.Note"}, {TagId(PR_SUBJECT), L"new subject"}}, 1},
  };
  // A limit of -1 means no limit, the value ParseSqlQuery leaves in top for a statement without
  // TOP.
  for (const auto& q : queries) EXPECT_EQ(store->CountMatches(inbox, q.equals, -1), q.count) << win::ToUtf8(q.equals[0].second);

  // Replaced and deleted, a message leaves nothing of its former content.
  MessageContent again = SmallMessage(L"replaced");
  // Message 7 was stored as rows and the other one by this build, so the two saves replace content
  // of either kind.
  EXPECT_EQ(store->SaveMessage(inbox, 7, again), 7);
  EXPECT_EQ(store->SaveMessage(inbox, id, again), id);
  // Message 7 had a recipient and the other an attachment; neither may survive the replacement.
  EXPECT_TRUE(store->LoadMessage(7).recipients.empty());
  EXPECT_TRUE(store->LoadMessage(id).attachments.empty());
  EXPECT_EQ(store->CountMatches(inbox, {{TagId(PR_SUBJECT), L"replaced"}}, -1), 2);
  store->DeleteMessage(id);
  EXPECT_EQ(store->CountMatches(inbox, {{TagId(PR_SUBJECT), L"replaced"}}, -1), 1);
}

TEST(StoreFile, NamedPropertiesKeepOneIdPerSetAndName) {
  win::testing::TestFolder temp;
  auto store = NewStore(temp);
  const std::wstring set = L"{00062008-0000-0000-C000-000000000046}";
  // With false the call only looks the name up, and 0 says that it has no id.
  EXPECT_EQ(store->NamedPropId(set, L"TovanaID", false), 0);
  uint16_t id = store->NamedPropId(set, L"TovanaID", true);
  EXPECT_GE(id, 0x8000);
  // The set is the same GUID in lower case, and it must not lead to a second id.
  EXPECT_EQ(store->NamedPropId(L"{00062008-0000-0000-c000-000000000046}", L"TovanaID", true), id);
  EXPECT_NE(store->NamedPropId(set, L"Other", true), id);
  EXPECT_EQ(CodeOf([&] { store->NamedPropId(L"{not-a-guid}", L"x", true); }), MAPI_E_INVALID_PARAMETER);
  EXPECT_EQ(CodeOf([&] { store->NamedPropId(set, L"", true); }), MAPI_E_INVALID_PARAMETER);
}

TEST(StoreFile, SaveFailsAtTheCapAndTheFileGrowsWithItsContent) {
  win::testing::TestFolder temp;
  auto store = NewStore(temp);
  int64_t inbox = store->Inbox().id;
  // Measured after Inbox() has made its folder, so that the folder's pages do not count against
  // the room given below.
  uint64_t empty = std::filesystem::file_size(win::ToUtf8(temp.Path() + L"/test.pst"));
  store->SetCapBytes(empty + 64 * 1024);
  MessageContent big = SmallMessage(L"big");
  big.Set(PropValue::Text(PR_BODY, std::wstring(2000, L'x')));
  int saved = 0;
  std::wstring text;
  // Ends with the first refused save. The bound of 1000 keeps the loop finite should the cap not
  // hold, and the checks below then fail on the empty text.
  for (int i = 0; i < 1000 && text.empty(); ++i) {
    try {
      store->SaveMessage(inbox, 0, big);
      ++saved;
    } catch (const MapiError& e) {
      text = e.Text();
    }
  }
  EXPECT_GT(saved, 5);
  // The code for a full store is looked for in the message text itself, since this text is what
  // the caller gets to see.
  EXPECT_NE(text.find(L"0x8004060C"), std::wstring::npos) << win::ToUtf8(text);
  // The refused save must not have left an item behind.
  EXPECT_EQ(store->ItemCount(inbox), saved);
  uint64_t full = std::filesystem::file_size(win::ToUtf8(temp.Path() + L"/test.pst"));
  EXPECT_GT(full, empty + 32 * 1024);
  EXPECT_LE(full, empty + 80 * 1024);  // a save may end a page or two past the cap
}

TEST(StoreFile, ReopenedStoreKeepsEverything) {
  win::testing::TestFolder temp;
  // The entry id lives outside the block, because it has to name the same folder after the store
  // was closed and opened again.
  std::string entryId;
  {
    auto store = NewStore(temp);
    FolderInfo f = store->CreateFolder(store->IpmRootFolder().id, L"Kept", L"IPF.Note");
    entryId = store->FolderEntryId(f.id);
    store->SaveMessage(f.id, 0, SmallMessage(L"kept"));
    store->NamedPropId(L"{00062008-0000-0000-C000-000000000046}", L"TovanaID", true);
  }
  auto store = StoreFile::Open(temp.Path() + L"/test.pst", nullptr);
  EXPECT_EQ(store->Name(), L"My Store");
  FolderInfo f = store->FolderFromEntryId(entryId);
  EXPECT_EQ(f.name, L"Kept");
  auto rows = store->TableRows(TableKind::Contents, f.id, {PR_SUBJECT}, 0, 5);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0]->text, L"kept");
  // Looked up without creating: 0x8000 is the first id given out, and it was kept in the file.
  EXPECT_EQ(store->NamedPropId(L"{00062008-0000-0000-C000-000000000046}", L"TovanaID", false), 0x8000);
}

TEST(StoreFile, AFileMadeAnewBehindAnOpenStoreIsANewStore) {
  win::testing::TestFolder temp;
  auto old = NewStore(temp);
  old->CreateFolder(old->IpmRootFolder().id, L"Old", L"IPF.Note");
  // On POSIX systems the old store can go on using the removed file, while the path is free for a
  // new one. Matching open stores by path alone would hand back the old store here.
  std::filesystem::remove(win::ToUtf8(temp.Path() + L"/test.pst"));
  auto fresh = NewStore(temp);
  EXPECT_NE(fresh.get(), old.get());
  EXPECT_EQ(fresh->SubfolderCount(fresh->IpmRootFolder().id), 0);
}

TEST(StoreFile, AStoreWhoseFileIsMadeAnewStopsAndTheNewStoreKeepsEverySave) {
  win::testing::TestFolder temp;
  auto old = NewStore(temp);
  int64_t oldInbox = old->Inbox().id;
  MessageContent item = SmallMessage(L"x");
  old->SaveMessage(oldInbox, 0, item);
  // Saves keep going into the old store while its file is deleted and made anew.
  std::atomic<bool> stop{false};
  std::vector<std::thread> oldSavers;
  for (int t = 0; t < 3; ++t) {
    oldSavers.emplace_back([&] {
      while (!stop) {
        // Errors are expected here, since the store may stop at any moment. They have to be caught
        // inside the thread, because an exception leaving it would end the whole process.
        try {
          old->SaveMessage(oldInbox, 0, item);
        } catch (const MapiError&) {
        }
      }
    });
  }
  // The old savers are still running at this point, so the file is replaced in the middle of their
  // work.
  std::filesystem::remove(win::ToUtf8(temp.Path() + L"/test.pst"));
  auto fresh = NewStore(temp);
  ASSERT_NE(fresh.get(), old.get());
  int64_t inbox = fresh->Inbox().id;
  std::atomic<int> failed{0};
  std::vector<std::thread> savers;
  for (int t = 0; t < 4; ++t) {
    savers.emplace_back([&] {
      for (int i = 0; i < 15; ++i) {
        try {
          fresh->SaveMessage(inbox, 0, item);
        } catch (const MapiError& e) {
          // Recorded instead of thrown on, so that this thread goes through its remaining saves
          // and the count below tells how many are missing.
          ADD_FAILURE() << e.what();
          ++failed;
        }
      }
    });
  }
  for (auto& t : savers) t.join();
  // The old savers stop only after the new store's saves are done, so the two overlap all the
  // while.
  stop = true;
  for (auto& t : oldSavers) t.join();
  EXPECT_EQ(failed, 0);
  // 4 threads with 15 saves each.
  EXPECT_EQ(fresh->ItemCount(inbox), 60);
  try {
    old->SaveMessage(oldInbox, 0, item);
    ADD_FAILURE() << "the old store still saves";
  } catch (const MapiError& e) {
    EXPECT_EQ(e.Code(), MAPI_E_INVALID_OBJECT);
    EXPECT_NE(e.Text().find(L"was deleted or replaced"), std::wstring::npos) << e.what();
  }
  // Both handles go before the reopening: otherwise Open could return the store object that is
  // still in memory. The 60 items must then come from the file, untouched by the closing of the
  // old store.
  old.reset();
  fresh.reset();
  auto reopened = StoreFile::Open(temp.Path() + L"/test.pst", nullptr);
  EXPECT_EQ(reopened->ItemCount(reopened->Inbox().id), 60);
}

TEST(StoreFile, SavesCommittedTogetherSucceedOrFailOneByOne) {
  win::testing::TestFolder temp;
  auto store = NewStore(temp);
  int64_t inbox = store->Inbox().id;
  // The threads try 12 * 40 = 480 saves of 1,500 characters each. Even at one byte a character
  // that is 720,000 bytes against 98,304 of room, so both outcomes are meant to occur.
  store->SetCapBytes(store->SizeBytes() + 96 * 1024);
  MessageContent item = SmallMessage(L"x");
  item.Set(PropValue::Text(PR_BODY, std::wstring(1500, L'y')));
  std::atomic<int> saved{0}, full{0}, other{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 12; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 40; ++i) {
        try {
          store->SaveMessage(inbox, 0, item);
          ++saved;
        } catch (const MapiError& e) {
          // Each failed save counts in exactly one of the two; a code other than a full store
          // would mean that one save's failure reached another caller.
          ++(e.Code() == MAPI_E_STORE_FULL ? full : other);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_GT(saved, 0);
  EXPECT_GT(full, 0);
  EXPECT_EQ(other, 0);
  EXPECT_EQ(store->ItemCount(inbox), saved);  // every reported save is there, and no other
}

TEST(StoreFile, AFailedSaveAmongSavesCommittedTogetherLeavesNoTrace) {
  win::testing::TestFolder temp;
  auto store = NewMailboxStore(temp.Path() + L"/mailbox.store");
  const int64_t inbox = store->Inbox().id;
  // A property of a type the store does not keep fails its save once the
  // save's message row is written: that row must go, the others' must stay.
  PropValue unstorable;
  unstorable.tag = MakeTag(0x6700, 0x0048);
  constexpr int kThreads = 8, kSaves = 40;
  std::mutex lock;
  std::map<int64_t, std::wstring> saved;
  std::atomic<int> refused{0}, other{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value, because the loop goes on changing t while the thread
    // runs.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kSaves; ++i) {
        // The subject is unique to each save, for example "3/17", so a message stored under
        // another save's id can be recognised.
        const std::wstring subject = std::to_wstring(t) + L"/" + std::to_wstring(i);
        MessageContent item = SmallMessage(subject);
        // True for i = 0, 5, ... 35, which is 8 of a thread's 40 saves: 64 refused and 256 kept
        // over all threads.
        if (i % 5 == 0) item.Set(unstorable);
        try {
          const int64_t id = store->SaveMessage(inbox, 0, item);
          // The map is shared by all threads, so the lock is needed for it, not for the store. It
          // is taken after the save has returned, which leaves the saves free to run together.
          std::lock_guard<std::mutex> guard(lock);
          saved[id] = subject;
        } catch (const MapiError& e) {
          ++(e.Code() == MAPI_E_INVALID_PARAMETER ? refused : other);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(refused, kThreads * kSaves / 5);
  EXPECT_EQ(other, 0);
  // The ids are the map's keys, so an id given out twice would also make this count too small.
  ASSERT_EQ(saved.size(), size_t(kThreads * kSaves * 4 / 5));
  EXPECT_EQ(store->ItemCount(inbox), int64_t(saved.size()));
  for (const auto& [id, subject] : saved) {
    const MessageContent content = store->LoadMessage(id);
    const PropValue* stored = content.Find(TagId(PR_SUBJECT));
    // Stops the test here, before the null pointer would be used below.
    ASSERT_NE(stored, nullptr) << id;
    EXPECT_EQ(stored->text, subject);
  }
}

TEST(StoreFile, AKilledProcessLosesNoSaveThatHadReturned) {
  win::testing::TestFolder temp;
  std::wstring path = temp.Path() + L"/mailbox.store";
  // The returned handle is dropped at once, so no store is open when the process forks. An SQLite
  // connection must not be carried over into a child; parent and child each open their own.
  NewMailboxStore(path);
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child saves from a few threads and tells each id once its save has returned.
    ::close(pipeEnds[0]);
    auto store = StoreFile::Open(path, nullptr);
    int64_t inbox = store->Inbox().id;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0;; ++i) {
          int64_t id = store->SaveMessage(inbox, 0, SmallMessage(L"saved " + std::to_wstring(t) + L"/" + std::to_wstring(i)));
          // The id is sent only after SaveMessage has returned, so an id in the pipe stands for a
          // save its caller was told about. A write this short goes into a pipe in one piece, so
          // ids from different threads do not mix. _exit leaves without running the test program's
          // own cleanup in the child.
          if (::write(pipeEnds[1], &id, sizeof id) != sizeof id) ::_exit(1);
        }
      });
    }
    // The threads never finish by themselves; the child stays here until it is killed.
    for (auto& t : threads) t.join();
    ::_exit(0);
  }
  ::close(pipeEnds[1]);
  // The parent waits for 400 ids, kills the child amid its saves, then reads what is left in the
  // pipe, as those saves had returned too. That last loop ends only because the parent closed its
  // own writing end: with it open, read would wait for ever.
  std::vector<int64_t> told;
  int64_t id = 0;
  while (told.size() < 400 && ::read(pipeEnds[0], &id, sizeof id) == sizeof id) told.push_back(id);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  while (::read(pipeEnds[0], &id, sizeof id) == sizeof id) told.push_back(id);
  ::close(pipeEnds[0]);
  // Shows that the child was ended by the signal and had not left earlier through _exit(1).
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_GE(told.size(), 400u);

  auto store = StoreFile::Open(path, nullptr);
  // At least as many, not exactly: the kill can fall between a save's commit and the writing of
  // its id.
  EXPECT_GE(store->ItemCount(store->Inbox().id), int64_t(told.size()));
  for (int64_t saved : told) {
    MessageContent content = store->LoadMessage(saved);
    const PropValue* subject = content.Find(TagId(PR_SUBJECT));
    ASSERT_NE(subject, nullptr) << saved;
    // rfind with position 0 looks only at the start, so this asks whether the subject begins with
    // "saved ".
    EXPECT_EQ(subject->text.rfind(L"saved ", 0), 0u);
  }
}

TEST(StoreFile, AMailboxStoreCopiesItsLogBackWhileItKeepsSaving) {
  win::testing::TestFolder temp;
  const std::wstring path = temp.Path() + L"/mailbox.store";
  auto store = NewMailboxStore(path);
  int64_t inbox = store->Inbox().id;
  MessageContent item = SmallMessage(L"x");
  item.Set(PropValue::Text(PR_BODY, std::wstring(12000, L'b')));
  // Looks at the store file alone. New pages go to the log beside it first, so this size grows
  // only when they are copied back.
  auto fileSize = [&] { return std::filesystem::file_size(win::ToUtf8(path)); };
  const uintmax_t before = fileSize();
  // About 12 MB of log: the saves fill it far past one checkpoint's worth,
  // and far short of the length at which the saving thread copies it itself.
  for (int i = 0; i < 800; ++i) store->SaveMessage(inbox, 0, item);
  // Only a checkpoint writes the store file; the copy runs beside the saves.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The copying gives no signal when it is done, so the size is polled. The deadline turns a copy
  // that never happens into a failed check instead of an endless wait.
  while (fileSize() < before + 4 * 1024 * 1024 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GE(fileSize(), before + 4 * 1024 * 1024);
  EXPECT_EQ(store->ItemCount(inbox), 800);
  // This is the last handle, so the store closes here, and the file checks that follow depend on
  // it.
  store.reset();
  // Closed, the store has its whole content in its file, and no log beside it.
  EXPECT_FALSE(std::filesystem::exists(win::ToUtf8(path) + "-wal"));
  auto reopened = StoreFile::Open(path, nullptr);
  EXPECT_EQ(reopened->ItemCount(reopened->Inbox().id), 800);
}

TEST(StoreFile, AMailboxStoreKeepsItsLogBoundedWhileManyThreadsKeepSaving) {
  win::testing::TestFolder temp;
  const std::wstring path = temp.Path() + L"/mailbox.store";
  auto store = NewMailboxStore(path);
  const int64_t inbox = store->Inbox().id;
  MessageContent item = SmallMessage(L"x");
  item.Set(PropValue::Text(PR_BODY, std::wstring(12000, L'b')));
  // About 60 MB of saves, one commit right after the other and never a pause:
  // a log that is only copied, and never started over while the copies run,
  // holds more than all of it.
  constexpr int kThreads = 8, kSaves = 600;
  // SQLite names the log after the database file with -wal added.
  const std::string log = win::ToUtf8(path) + "-wal";
  std::atomic<uintmax_t> largest{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kSaves; ++i) {
        store->SaveMessage(inbox, 0, item);
        // With an error code the size call does not throw when the log is not there. It then
        // returns the largest possible number, which is why the loop below checks ec before it
        // believes the size.
        std::error_code ec;
        const uintmax_t size = std::filesystem::file_size(log, ec);
        // Raises largest to size unless it is already higher. A failed exchange loads the current
        // value into seen: with size 12 and seen 10, if another thread has just stored 15, the
        // exchange fails, seen becomes 15 and the loop ends without lowering it.
        for (uintmax_t seen = largest; !ec && size > seen && !largest.compare_exchange_weak(seen, size);) {
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(store->ItemCount(inbox), kThreads * kSaves);
  // 16,000 pages at most, and the last commits' pages.
  EXPECT_LT(largest, uintmax_t(68) * 1024 * 1024) << "the log grew to " << largest << " bytes";
}

TEST(StoreFile, AMailboxStoreAnswersItsFoldersBesideTheSavesAndStopsWhenReplaced) {
  win::testing::TestFolder temp;
  const std::wstring path = temp.Path() + L"/mailbox.store";
  auto store = NewMailboxStore(path);
  const int64_t inbox = store->Inbox().id;
  std::atomic<bool> stop{false};
  // Keeps a save under way nearly all the time, so the folder calls below run beside commits.
  std::thread saver([&] {
    while (!stop) store->SaveMessage(inbox, 0, SmallMessage(L"x"));
  });
  // A folder is there for every caller once its creation has returned.
  for (int i = 0; i < 20; ++i) {
    FolderInfo made = store->CreateFolder(inbox, L"Sub " + std::to_wstring(i), L"IPF.Note");
    // Read back at once, so an answer from a state before the creation would show as a missing
    // folder.
    EXPECT_EQ(store->GetFolder(made.id).name, L"Sub " + std::to_wstring(i));
  }
  // The saver has to end before the file is replaced: it catches nothing, so the error of a
  // stopped store would end the process.
  stop = true;
  saver.join();
  EXPECT_EQ(CodeOf([&] { store->GetFolder(999999); }), MAPI_E_NOT_FOUND);

  std::filesystem::remove(win::ToUtf8(path));
  auto fresh = NewMailboxStore(path);
  ASSERT_NE(fresh.get(), store.get());
  // The id was valid in this store, so the code shows that the store itself has stopped, for
  // reading as well as for saving, and not that a folder is missing.
  EXPECT_EQ(CodeOf([&] { store->GetFolder(inbox); }), MAPI_E_INVALID_OBJECT);
  EXPECT_EQ(fresh->GetFolder(fresh->Inbox().id).role, kFolderRoleInbox);
}

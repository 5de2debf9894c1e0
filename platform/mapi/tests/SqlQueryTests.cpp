/*
 * Checks the query dialect from its text to the number of messages it matches. ParseSqlQuery turns
 * a statement into columns, a TOP limit and a list of equalities, ParseDaslName turns a property
 * name into a tag or a set and name, and CountQueryMatches answers a whole statement for one
 * folder of a store. The counting tests first save messages into a store in a temporary folder.
 * The last test edits the database file through SQLite itself, so it closes the store before and
 * opens it again after.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "win/tests/TestFolder.h"
#include "mapi/MapiError.h"
#include "mapi/SqlQuery.h"
#include "mapi/StoreFile.h"
#include "win/Text.h"

using namespace mapi;

namespace {
// The eight digits are a whole property tag: 0x1035 is the property's id and 0x001F its type,
// Unicode text.
const std::wstring kMsgId = L"http://schemas.microsoft.com/mapi/proptag/0x1035001F";
const std::wstring kTovanaId = L"http://schemas.microsoft.com/mapi/string/{00062008-0000-0000-C000-000000000046}/TovanaID";
}  // namespace

// Both good statements are parsed into the same q, so the second also shows that a parse starts
// afresh: top goes from 1 back to -1, and equals holds 2 entries, not 3.
TEST(SqlQuery, ParsesTheDialect) {
  SqlQuery q;
  std::wstring error;
  ASSERT_TRUE(ParseSqlQuery(L"SELECT TOP 1 \"DAV:id\" from Folder where \"" + kMsgId + L"\" = 'a''b'", q, error))
      << win::ToUtf8(error);
  EXPECT_EQ(q.top, 1);
  EXPECT_EQ(q.columns, std::vector<std::wstring>{L"DAV:id"});
  ASSERT_EQ(q.equals.size(), 1u);
  EXPECT_EQ(q.equals[0].first, kMsgId);
  EXPECT_EQ(q.equals[0].second, L"a'b");

  // An empty literal is a valid value, and keywords and the folder name are taken in either letter
  // case.
  ASSERT_TRUE(ParseSqlQuery(L"select \"a\", \"b\" FROM folder WHERE \"x\" = '' AND \"y\" = 'z'", q, error));
  EXPECT_EQ(q.top, -1);
  EXPECT_EQ(q.columns.size(), 2u);
  EXPECT_EQ(q.equals.size(), 2u);

  // Refused as a whole are an unknown verb, table or operator, a TOP without a number, an unclosed
  // literal, and text left over after the last condition.
  const wchar_t* bad[] = {
      L"",
      L"DELETE FROM Folder",
      L"SELECT TOP x \"a\" FROM Folder",
      L"SELECT \"a\" FROM Items",
      L"SELECT \"a\" FROM Folder WHERE \"x\" = 'open",
      L"SELECT \"a\" FROM Folder WHERE \"x\" = 'a'; DROP TABLE items",
      L"SELECT \"a\" FROM Folder WHERE \"x\" LIKE 'a'",
      L"SELECT \"a\" FROM Folder WHERE \"x\" = 'a' OR \"y\" = 'b'",
  };
  for (const wchar_t* sql : bad) EXPECT_FALSE(ParseSqlQuery(sql, q, error)) << win::ToUtf8(sql);
}

TEST(SqlQuery, DaslNames) {
  DaslProperty p;
  ASSERT_TRUE(ParseDaslName(kMsgId, p));
  EXPECT_FALSE(p.named);
  EXPECT_EQ(p.tag, 0x1035001Fu);
  // The set's GUID comes back in upper case whatever its spelling, so it can be compared as text;
  // the name keeps its letter case.
  ASSERT_TRUE(ParseDaslName(L"http://schemas.microsoft.com/mapi/string/{00062008-0000-0000-c000-000000000046}/TovanaID", p));
  EXPECT_TRUE(p.named);
  EXPECT_EQ(p.guid, L"{00062008-0000-0000-C000-000000000046}");
  EXPECT_EQ(p.name, L"TovanaID");
  // Four digits give an id without a type, which is not enough for a tag.
  EXPECT_FALSE(ParseDaslName(L"http://schemas.microsoft.com/mapi/proptag/0x1035", p));
  EXPECT_FALSE(ParseDaslName(L"urn:schemas:httpmail:subject", p));
}

TEST(SqlQuery, CountsMatchingMessagesWithValuesBoundAsText) {
  win::testing::TestFolder temp;
  StoreCreateInfo info;
  auto store = StoreFile::Open(temp.Path() + L"/q.pst", &info);
  int64_t inbox = store->Inbox().id;
  int64_t other = store->CreateFolder(store->IpmRootFolder().id, L"Other", L"IPF.Note").id;
  uint16_t tovana = store->NamedPropId(L"{00062008-0000-0000-C000-000000000046}", L"TovanaID", true);
  auto save = [&](int64_t folder, const std::wstring& id, const std::wstring& path) {
    MessageContent m;
    m.Set(PropValue::Text(PR_INTERNET_MESSAGE_ID, id));
    m.Set(PropValue::Text(MakeTag(tovana, PT_UNICODE), path));
    m.Set(PropValue::Text(PR_SUBJECT, L"about " + path));
    store->SaveMessage(folder, 0, m);
  };
  // Two messages share an id and differ in path, so a count of 2, the cap of TOP 1 and a match on
  // both properties can be told apart.
  save(inbox, L"<1@x>", L"/mail/it's.eml");
  save(inbox, L"<1@x>", L"/mail/two.eml");
  save(other, L"<2@x>", L"/mail/three.eml");
  auto count = [&](const std::wstring& where) {
    return CountQueryMatches(*store, inbox, L"SELECT \"DAV:id\" from Folder where " + where);
  };
  EXPECT_EQ(count(L"\"" + kMsgId + L"\" = '<1@x>'"), 2);
  EXPECT_EQ(CountQueryMatches(*store, inbox, L"SELECT TOP 1 \"DAV:id\" from Folder where \"" + kMsgId + L"\" = '<1@x>'"), 1);
  EXPECT_EQ(count(L"\"" + kMsgId + L"\" = '<2@x>'"), 0);  // in another folder
  EXPECT_EQ(count(L"\"" + kTovanaId + L"\" = '/mail/it''s.eml'"), 1);
  EXPECT_EQ(count(L"\"" + kTovanaId + L"\" = '/MAIL/IT''S.EML'"), 0);  // paths compare exactly
  // Each doubled quote stands for one quote inside the literal, so the value compared is x' OR
  // '1'='1 as plain text, and no path equals it.
  EXPECT_EQ(count(L"\"" + kTovanaId + L"\" = 'x'' OR ''1''=''1'"), 0);
  EXPECT_EQ(count(L"\"" + kMsgId + L"\" = '<1@x>' AND \"" + kTovanaId + L"\" = '/mail/two.eml'"), 1);
  // A name that has no id in this store matches nothing; it is not an error.
  EXPECT_EQ(count(L"\"http://schemas.microsoft.com/mapi/string/{00020329-0000-0000-C000-000000000046}/Never\" = 'a'"), 0);
  // A property that is not indexed, first or second.
  const std::wstring subject = L"\"http://schemas.microsoft.com/mapi/proptag/0x0037001F\" = ";
  EXPECT_EQ(count(subject + L"'about /mail/two.eml'"), 1);
  EXPECT_EQ(count(subject + L"'about /mail/three.eml'"), 0);
  EXPECT_EQ(count(subject + L"'about /mail/two.eml' AND \"" + kMsgId + L"\" = '<1@x>'"), 1);
  EXPECT_EQ(count(L"\"" + kMsgId + L"\" = '<1@x>' AND " + subject + L"'about /mail/it''s.eml'"), 1);
  try {
    // The parser accepts "x" as a quoted name, but it is no DASL name, so the count throws.
    count(L"\"x\" = 'a'");
    FAIL();
  } catch (const MapiError& e) {
    EXPECT_EQ(e.Code(), MAPI_E_INVALID_PARAMETER);
  }
}

TEST(SqlQuery, AStoreMadeBeforeTheLookupIndexGetsItWhenOpened) {
  win::testing::TestFolder temp;
  const std::wstring path = temp.Path() + L"/old.mbx";
  {
    StoreCreateInfo info;
    info.kind = kStoreKindMailbox;  // the index belongs to the SQLite stores
    auto store = StoreFile::Open(path, &info);
    MessageContent m;
    m.Set(PropValue::Text(PR_INTERNET_MESSAGE_ID, L"<1@x>"));
    store->SaveMessage(store->Inbox().id, 0, m);
  }
  // Each call opens a connection of its own, so it sees the file as it is now, also while a store
  // has it open.
  auto indexCount = [&] {
    sqlite3* db = nullptr;
    sqlite3_open(win::ToUtf8(path).c_str(), &db);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master WHERE name = 'props_lookup'", -1, &st, nullptr);
    sqlite3_step(st);
    int n = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
  };
  // A new store has the index already; without this check the 1 after reopening would prove less.
  ASSERT_EQ(indexCount(), 1);
  sqlite3* db = nullptr;
  sqlite3_open(win::ToUtf8(path).c_str(), &db);
  ASSERT_EQ(sqlite3_exec(db, "DROP INDEX props_lookup", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  ASSERT_EQ(indexCount(), 0);

  auto store = StoreFile::Open(path, nullptr);
  EXPECT_EQ(indexCount(), 1);
  EXPECT_EQ(CountQueryMatches(*store, store->Inbox().id,
                              L"SELECT \"DAV:id\" from Folder where \"" + kMsgId + L"\" = '<1@x>'"),
            1);
}

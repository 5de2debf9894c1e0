#include "engine/DuplicateItemStore.h"

#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_set>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "DatabaseLibraryFolder.h"
#include "LoadedDatabaseProbe.h"
#include "com/ClassRegistry.h"
#include "eml/tests/NoBlock.h"
#include "engine/ItemLogSql.h"
#include "kit/UiScript.h"
#include "mapi/MapiLibrary.h"

namespace {

namespace fs = std::filesystem;
using com::Variant;

std::wstring PathOf(int n) { return L"/mail/folder " + std::to_wstring(n % 7) + L"/it's " + std::to_wstring(n) + L".eml"; }

com::VariantArray Row(const std::wstring& messageId, const std::wstring& identity) {
  return {messageId.empty() ? Variant() : Variant(messageId),
          identity.empty() ? Variant() : Variant(identity), Variant::Date(45000.5)};
}

class DuplicateItemStoreTest : public ::testing::Test {
 protected:
  kit::UiScript m_script;
  DatabaseLibraryFolder m_program{DBM_LIBRARY_PATH};

  bool DatabaseHolds(const CDuplicateItemStore& store, long rows) {
    return LoadedDatabaseHolds(store.DatabaseName(), rows);
  }
  // The preload of a folder of `count` items, as the writer runs it.
  void Preload(CDuplicateItemStore& store, int count) {
    store.Reset();
    store.SetBatchMode(true);
    for (int n = 0; n < count; ++n) store.LogExistingItem(Row(L"", PathOf(n)));
    store.WritePendingBatch();
    store.WaitForInsertThreads();
  }
};

// The held-text set answers as a standard set does, through its growth, for
// texts that share long prefixes, for the empty text, and after a Clear.
TEST(TextViewSet, AnswersAsAStandardSetDoes) {
  std::deque<std::wstring> texts;
  for (int n = 0; n < 20000; ++n)
    texts.push_back(L"/home/user/Mail/Folder " + std::to_wstring(n % 97) + L"/" + std::to_wstring(n) + L".eml");
  texts.push_back(L"");
  CTextViewSet set;
  std::unordered_set<std::wstring_view> reference;
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < texts.size(); i += 2) {
      // Every text a second time as well: the set keeps it once.
      ASSERT_EQ(set.Insert(texts[i]), reference.insert(texts[i]).second) << i;
      ASSERT_FALSE(set.Insert(std::wstring(texts[i]))) << i;
    }
    EXPECT_EQ(set.Size(), reference.size());
    for (size_t i = 0; i < texts.size(); ++i)
      ASSERT_EQ(set.Contains(texts[i]), reference.count(texts[i]) != 0) << i;
    EXPECT_FALSE(set.Contains(L"/home/user/Mail/Folder 1/1.em"));
    set.Clear();
    reference.clear();
    EXPECT_EQ(set.Size(), 0u);
    EXPECT_FALSE(set.Contains(texts[0]));
  }
}

TEST_F(DuplicateItemStoreTest, AFileIsADuplicateOfItselfOnly) {
  CDuplicateItemStore store;
  store.Reset();
  const std::wstring longPath = L"/mail/" + std::wstring(260, L'x');
  const std::wstring paths[] = {
      L"/mail/A.eml", L"/mail/a.eml", L"/mail/a--b.eml", L"/mail/ab.eml",
      longPath + L"1.eml", longPath + L"2.eml", L"/mail/it''s.eml", L"/mail/it's.eml", L"/mail/<<EID>>.eml",
  };
  for (const auto& path : paths) EXPECT_FALSE(store.IsDuplicate(L"", path, kItemLogTable)) << win::ToUtf8(path);
  for (const auto& path : paths) EXPECT_TRUE(store.IsDuplicate(L"", path, kItemLogTable)) << win::ToUtf8(path);
  EXPECT_EQ(store.HeldRows(), 9);
  // Message ids keep the logs' form: letter case and blanks at the ends do not count.
  EXPECT_FALSE(store.IsDuplicate(L"<m1@x>", L"", kItemLogTable));
  EXPECT_TRUE(store.IsDuplicate(L" <M1@X>", L"", kItemLogTable));
  // Another table finds nothing and records nothing.
  EXPECT_FALSE(store.IsDuplicate(L"", L"/mail/other.eml", L"Other"));
  EXPECT_FALSE(store.IsDuplicate(L"", L"/mail/other.eml", L"Other"));
  EXPECT_FALSE(store.IsDuplicate(L"", L"", kItemLogTable));
  EXPECT_TRUE(m_script.Requests().empty());
}

TEST_F(DuplicateItemStoreTest, PreloadRowsCountEachValueTowardsTheLimit) {
  CDuplicateItemStore store;
  store.SetLimit(6);
  store.Reset();
  store.SetBatchMode(true);
  store.LogExistingItem(Row(L"<1@x>", L"/m/1.eml"));  // two values
  store.LogExistingItem(Row(L"", L"/m/2.eml"));       // one
  store.LogExistingItem({Variant(int32_t(5)), Variant(L"/m/3.eml")});  // a non-text id is empty
  store.LogExistingItem(Row(L"<4@x>", L"/m/4.eml"));
  EXPECT_EQ(store.HeldRows(), 6);
  EXPECT_TRUE(store.DatabaseName().empty());  // everything fitted in memory
  store.LogExistingItem(Row(L"<5@x>", L"/m/5.eml"));  // beyond the limit: the database
  EXPECT_FALSE(store.DatabaseName().empty());
  EXPECT_TRUE(DatabaseHolds(store, 1));
  for (const wchar_t* path : {L"/m/1.eml", L"/m/3.eml", L"/m/4.eml", L"/m/5.eml"})
    EXPECT_TRUE(store.IsDuplicate(L"", path, kItemLogTable)) << win::ToUtf8(path);
  EXPECT_TRUE(store.IsDuplicate(L"<5@x>", L"", kItemLogTable));
  EXPECT_FALSE(store.IsDuplicate(L"", L"/M/5.EML", kItemLogTable));
}

TEST_F(DuplicateItemStoreTest, BeyondTheLimitOneInsertThenBatchesOf5001) {
  CDuplicateItemStore store;
  store.SetLimit(10);
  store.Reset();
  store.SetBatchMode(true);
  int n = 0;
  for (; n < 10; ++n) store.LogExistingItem(Row(L"", PathOf(n)));
  store.LogExistingItem(Row(L"", PathOf(n++)));
  // The first row beyond the limit was one INSERT: bound, created, written.
  const std::string file = win::ToUtf8(store.DatabasePath());
  EXPECT_EQ(fs::path(file).parent_path(), m_program.NativePath() + "/DupIDF");
  EXPECT_TRUE(fs::exists(file));
  EXPECT_TRUE(DatabaseHolds(store, 1));
  // The next 5000 wait in the batch; the 5001st sends them as one INSERT.
  for (int i = 0; i < 5000; ++i) store.LogExistingItem(Row(L"", PathOf(n++)));
  store.WaitForInsertThreads();
  EXPECT_TRUE(DatabaseHolds(store, 1));
  store.LogExistingItem(Row(L"", PathOf(n++)));
  store.WaitForInsertThreads();
  EXPECT_TRUE(DatabaseHolds(store, 5002));
  EXPECT_EQ(store.PendingBatch().heldRows, 0);
  // The end of the preload writes what is left.
  for (int i = 0; i < 7; ++i) store.LogExistingItem(Row(L"", PathOf(n++)));
  store.WritePendingBatch();
  store.WaitForInsertThreads();
  EXPECT_TRUE(DatabaseHolds(store, 5009));

  for (int i : {0, 9, 10, 11, 5011, n - 1})
    EXPECT_TRUE(store.IsDuplicate(L"", PathOf(i), kItemLogTable)) << i;
  // New files beyond the limit are inserted one by one and found the next time.
  EXPECT_FALSE(store.IsDuplicate(L"", L"/mail/new.eml", kItemLogTable));
  EXPECT_TRUE(DatabaseHolds(store, 5010));
  EXPECT_TRUE(store.IsDuplicate(L"", L"/mail/new.eml", kItemLogTable));
  // In the database too, a name that is no UTF-8 is not the UTF-8 name it resembles.
  EXPECT_FALSE(store.IsDuplicate(L"", win::FromUtf8("/mail/caf\xE9.eml"), kItemLogTable));
  EXPECT_FALSE(store.IsDuplicate(L"", L"/mail/caf\u00e9.eml", kItemLogTable));
  EXPECT_TRUE(store.IsDuplicate(L"", win::FromUtf8("/mail/caf\xE9.eml"), kItemLogTable));

  // Binding the next folder closes and deletes the database.
  store.Unload();
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(file + "-wal"));
  EXPECT_FALSE(store.IsDuplicate(L"", PathOf(0), kItemLogTable));
}

TEST_F(DuplicateItemStoreTest, TwoHundredThousandIdentitiesOnFiftyThreadsNoneLost) {
  constexpr int kItems = 200000;
  CDuplicateItemStore store;
  Preload(store, kItems);
  const long inDatabase = kItems - CDuplicateItemStore::kDefaultLimit;
  EXPECT_TRUE(DatabaseHolds(store, inDatabase));
  EXPECT_TRUE(LoadedDatabaseHasRow(L"SELECT 1 WHERE (SELECT COUNT(DISTINCT Subject) FROM ItemLog) = " +
                                       std::to_wstring(inDatabase),
                                   store.DatabaseName()));
  for (int n = 0; n < kItems; n += 997)
    ASSERT_TRUE(store.IsDuplicate(L"", PathOf(n), kItemLogTable)) << n;
  EXPECT_TRUE(store.IsDuplicate(L"", PathOf(kItems - 1), kItemLogTable));
}

TEST_F(DuplicateItemStoreTest, WithoutTheLibraryOnlyWhatFitsIsKept) {
  fs::remove(win::ToUtf8(CDatabaseDll::LibraryPath()));
  CDuplicateItemStore store;
  store.SetLimit(2);
  store.Reset();
  store.SetBatchMode(true);
  for (int n = 0; n < 5; ++n) store.LogExistingItem(Row(L"", PathOf(n)));
  // One message box per binding; the load is not tried again until the next one.
  ASSERT_EQ(m_script.Requests().size(), 1u);
  EXPECT_NE(store.LoadError().find(L"TovanaDBManagement.Dll"), std::wstring::npos);
  EXPECT_TRUE(store.IsDuplicate(L"", PathOf(1), kItemLogTable));
  EXPECT_FALSE(store.IsDuplicate(L"", PathOf(3), kItemLogTable));
  EXPECT_FALSE(store.IsDuplicate(L"", PathOf(3), kItemLogTable));
  EXPECT_EQ(m_script.Requests().size(), 1u);
  store.Unload();
  store.Reset();
  store.SetLimit(0);
  EXPECT_FALSE(store.IsDuplicate(L"", PathOf(3), kItemLogTable));
  EXPECT_EQ(m_script.Requests().size(), 2u);
}

TEST_F(DuplicateItemStoreTest, SettingsFile) {
  const std::string file = m_program.NativePath() + "/DupFileName.txt";
  struct Case {
    const char* text;  // nullptr: no file
    int mode, limit;
  } cases[] = {
      {nullptr, -1, 50000},
      {"3\r\n30000\r\n", 3, 30000},
      {"5\n30000", -1, 30000},   // another mode: -1, while line 2 still sets the limit
      {"0\n20000", 0, 50000},    // limits outside 20001 to 49999 are not taken
      {"3\n50000", 3, 50000},
      {"0\n20001", 0, 20001},
      {"x3\n49999", 0, 49999},   // a letter reads as mode 0
      {"\n30000", -1, 50000},    // line 1 empty
      {"3", 3, 50000},
      {"0\n  +25000 rows", 0, 25000},
      {"0\n99999999999999999999", 0, 50000},
  };
  for (const Case& c : cases) {
    fs::remove(file);
    if (c.text) std::ofstream(file, std::ios::binary) << c.text;
    CDuplicateItemStore store;
    store.SetLimit(7);
    EXPECT_EQ(ReadDupSettingsFile(store), c.mode) << (c.text ? c.text : "no file");
    EXPECT_EQ(store.Limit(), c.limit) << (c.text ? c.text : "no file");
  }
}

// A pipe where the settings file goes is no settings file, and no wait.
TEST_F(DuplicateItemStoreTest, APipeForTheSettingsFileIsPassedOver) {
  const std::string file = m_program.NativePath() + "/DupFileName.txt";
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  CDuplicateItemStore store;
  int mode = 0;
  EXPECT_TRUE(ReturnsWithoutBlocking(file, [&] { mode = ReadDupSettingsFile(store); }));
  EXPECT_EQ(mode, -1);
  EXPECT_EQ(store.Limit(), 50000);
}

// Mode 3 asks the target folder itself, through the mail-store library.
class DuplicateItemStoreFolderTest : public DuplicateItemStoreTest {
 protected:
  static constexpr com::DispId kLogonPstStore = 0x6002001F, kStores = 6, kDefaultStore = 4,
                               kDefaultFolder = 0x69, kItems = 0x11, kAdd = 4, kGetIds = 2,
                               kFields = 3, kSave = 6;

  void SetUp() override {
    std::wstring error;
    ASSERT_TRUE(com::RegisterServerLibrary(win::FromUtf8(MAPI_LIBRARY_PATH), &error)) << win::ToUtf8(error);
    m_hooks = mapi::FindMapiHooks(MAPI_LIBRARY_PATH);
    ASSERT_NE(m_hooks, nullptr);
    m_hooks->SetHome(m_temp.Path() + L"/home");
    ASSERT_TRUE(m_session.CreateDispatch(mapi::kSessionProgId));
    m_session.CallMethod(kLogonPstStore, {Variant(m_temp.Path() + L"/t.pst"), Variant(int32_t(2)),
                                          Variant(L"T"), Variant(L""), Variant(int32_t(0))});
    m_items = m_session.GetObject(kStores)
                  .GetObject(kDefaultStore)
                  .CallObject(kDefaultFolder, {Variant(int32_t(6))})
                  .GetObject(kItems);
  }
  void TearDown() override {
    m_items.ReleaseDispatch();
    m_session.ReleaseDispatch();
    if (m_hooks) m_hooks->SetHome(L"");
  }
  // An item as the export imports it: stamped with its file's path.
  void Save(const std::wstring& messageId, const std::wstring& path) {
    com::DispatchDriver item = m_items.CallObject(kAdd, {Variant(L"IPM.NOTE")});
    item.SetProperty(kFields, {Variant(int32_t(0x1035001F))}, Variant(messageId));
    int32_t tag = item.CallMethod(kGetIds, {Variant(L"{00062008-0000-0000-C000-000000000046}"),
                                            Variant(L"TovanaID")})
                      .ToInt();
    item.SetProperty(kFields, {Variant(int32_t(tag | 0x1F))}, Variant(path));
    item.CallMethod(kSave);
  }

  win::testing::TestFolder m_temp;
  mapi::MapiHooks* m_hooks = nullptr;
  com::DispatchDriver m_session, m_items;
};

TEST_F(DuplicateItemStoreFolderTest, QueriesTheAttachedFolder) {
  const std::wstring quoted = L"/mail/it's <<EID>> --.eml";
  Save(L"<m1@x>", quoted);
  Save(L"<m2@x>", L"/mail/A.eml");
  // A file name that is no UTF-8 (Latin-1 "caf\xE9") keeps its bytes both ways.
  const std::wstring latin1 = win::FromUtf8("/mail/caf\xE9.eml");
  Save(L"<m4@x>", latin1);
  CDuplicateItemStore store;
  store.Reset();
  store.SetMode(kDuplicateCheckInFolder);
  // Nothing attached: nothing to ask, so nothing is a duplicate.
  EXPECT_FALSE(store.FindInFolderByRecordset(L"", quoted));
  store.SetTargetFolder(m_items);
  EXPECT_TRUE(store.IsDuplicate(L"", quoted, kItemLogTable));
  EXPECT_TRUE(store.IsDuplicate(L"", L"/mail/A.eml", kItemLogTable));
  EXPECT_FALSE(store.IsDuplicate(L"", L"/mail/a.eml", kItemLogTable));
  EXPECT_TRUE(store.IsDuplicate(L"", latin1, kItemLogTable));
  EXPECT_FALSE(store.IsDuplicate(L"", L"/mail/caf\u00e9.eml", kItemLogTable));
  EXPECT_TRUE(store.IsDuplicate(L"<m2@x>", L"", kItemLogTable));
  EXPECT_FALSE(store.IsDuplicate(L"<M2@X>", L"", kItemLogTable));
  EXPECT_FALSE(store.IsDuplicate(L"", L"/mail/new.eml", kItemLogTable));
  // The folder is asked, not the memory: an item imported meanwhile is found.
  Save(L"<m3@x>", L"/mail/new.eml");
  EXPECT_TRUE(store.IsDuplicate(L"", L"/mail/new.eml", kItemLogTable));
  store.SetTargetFolder(com::DispatchDriver());
  EXPECT_FALSE(store.IsDuplicate(L"", quoted, kItemLogTable));
}

}  // namespace

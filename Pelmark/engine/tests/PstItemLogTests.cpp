#include "engine/PstItemLog.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "DatabaseLibraryFolder.h"
#include "LoadedDatabaseProbe.h"
#include "engine/FileLog.h"
#include "engine/ItemLogSql.h"
#include "kit/UiScript.h"

namespace {

namespace fs = std::filesystem;

class PstItemLogTest : public ::testing::Test {
 protected:
  kit::UiScript m_script;
  DatabaseLibraryFolder m_program{DBM_LIBRARY_PATH};
  win::testing::TestFolder m_pst;

  std::wstring Folder() const { return m_pst.Path(); }
  // A log as the run has it after its first PST file opened.
  void Open(CPstItemLog& log, bool incremental, const std::wstring& typed = L"Archive.pst") {
    log.LoadDatabaseDll();
    log.SaveFileLog(Folder(), Folder() + L"/Archive.pst", L"Archive", 0);
    log.Disconnect();
    ASSERT_TRUE(log.OpenItemLog(Folder(), typed, incremental));
  }
};

TEST_F(PstItemLogTest, IdentitiesAreFoundAgainExactly) {
  CPstItemLog log;
  Open(log, false);
  EXPECT_TRUE(fs::exists(m_pst.NativePath() + "/ItemLog/Archive.pst.dat"));
  const std::wstring tricky[] = {
      L"/mail/it's here.eml",
      L"/mail/a--b.eml",
      L"/mail/<<EID>>' OR '1'='1.eml",
      L"/mail/x'); DELETE FROM ItemLog; --.eml",
      L"/mail/" + std::wstring(300, L'y') + L".eml",
  };
  for (const auto& path : tricky) {
    EXPECT_FALSE(log.IsItemLogged(path, kItemLogTable));
    EXPECT_TRUE(log.InsertLogRow(path, kItemLogTable));
    EXPECT_TRUE(log.IsItemLogged(path, kItemLogTable));
  }
  // Each found itself only: letter case, "--" and what lies past 255 characters count.
  const std::wstring others[] = {
      L"/MAIL/IT'S HERE.EML",
      L"/mail/ab.eml",
      L"/mail/<<EID>>",
      L"/mail/" + std::wstring(300, L'y') + L".EML",
  };
  for (const auto& path : others) EXPECT_FALSE(log.IsItemLogged(path, kItemLogTable));
  EXPECT_TRUE(LoadedDatabaseHolds(log.DatabaseName(), 5));
  EXPECT_FALSE(log.InsertLogRow(L"", kItemLogTable));
  EXPECT_FALSE(log.IsItemLogged(L"", kItemLogTable));
}

// A save in two steps: pending (naming the file), then saved; a pending row
// is never taken for a logged item, and it names exactly its file.
TEST_F(PstItemLogTest, PendingRowsNameTheirFileUntilTheSaveIsLogged) {
  CPstItemLog log;
  Open(log, false);
  const std::wstring item = L"/mail/it's pending.eml";
  const std::wstring part1 = Folder() + L"/Archive.pst", part2 = Folder() + L"/Archive's 2.pst";
  ASSERT_TRUE(log.MarkItemPending(item, part1, false));
  EXPECT_FALSE(log.IsItemLogged(item, kItemLogTable));
  EXPECT_TRUE(log.IsItemPending(item));
  EXPECT_TRUE(log.IsItemPending(item, part1));
  EXPECT_FALSE(log.IsItemPending(item, part2));
  EXPECT_FALSE(log.IsItemPending(L"/mail/other.eml"));
  // Moved to the next part after a full store.
  ASSERT_TRUE(log.MarkItemPending(item, part2, true));
  EXPECT_FALSE(log.IsItemPending(item, part1));
  EXPECT_TRUE(log.IsItemPending(item, part2));
  ASSERT_TRUE(log.MarkItemSaved(item));
  EXPECT_TRUE(log.IsItemLogged(item, kItemLogTable));
  EXPECT_FALSE(log.IsItemPending(item));
  EXPECT_TRUE(LoadedDatabaseHolds(log.DatabaseName(), 1));

  // A save that failed leaves nothing.
  const std::wstring failed = L"/mail/failed.eml";
  ASSERT_TRUE(log.MarkItemPending(failed, part2, false));
  ASSERT_TRUE(log.DropPendingItem(failed));
  EXPECT_FALSE(log.IsItemPending(failed));
  EXPECT_FALSE(log.IsItemLogged(failed, kItemLogTable));
  EXPECT_TRUE(LoadedDatabaseHolds(log.DatabaseName(), 1));
}

// Saved marks go into the log in batches: until then an item's pending row
// stands in the database (what a killed run leaves), while lookups through
// the log and its close already see the item saved.
TEST_F(PstItemLogTest, SavedMarksWaitForABatchYetEveryLookupSeesThem) {
  CPstItemLog log;
  Open(log, false);
  const std::wstring part = Folder() + L"/Archive.pst";
  auto item = [](size_t n) { return L"/mail/it's " + std::to_wstring(n) + L".eml"; };
  auto pendingInDatabase = [&](size_t n) {
    return LoadedDatabaseHasRow(SelectPendingByEidSql(kItemLogTable, SqlIdentityText(item(n)), part),
                                log.DatabaseName());
  };
  const size_t batch = CPstItemLog::kSavedMarkBatch;
  for (size_t n = 0; n < batch + 2; ++n) {
    ASSERT_TRUE(log.MarkItemPending(item(n), part, false));
    ASSERT_TRUE(log.MarkItemSaved(item(n)));
  }
  // The first batch is written; the two marks after it wait.
  EXPECT_FALSE(pendingInDatabase(0));
  EXPECT_FALSE(pendingInDatabase(batch - 1));
  EXPECT_TRUE(pendingInDatabase(batch));
  EXPECT_TRUE(pendingInDatabase(batch + 1));
  EXPECT_TRUE(log.IsItemLogged(item(batch), kItemLogTable));
  EXPECT_FALSE(pendingInDatabase(batch + 1));

  // A second attempt at an item whose mark waits stays pending: the waiting
  // mark is written before its row, never over it.
  ASSERT_TRUE(log.MarkItemPending(item(batch + 2), part, false));
  ASSERT_TRUE(log.MarkItemSaved(item(batch + 2)));
  ASSERT_TRUE(log.MarkItemPending(item(batch + 2), part, false));
  ASSERT_TRUE(log.FlushSavedMarks());
  EXPECT_TRUE(log.IsItemPending(item(batch + 2), part));
  ASSERT_TRUE(log.DropPendingItem(item(batch + 2)));
  EXPECT_TRUE(log.IsItemLogged(item(batch + 2), kItemLogTable));

  ASSERT_TRUE(log.MarkItemPending(item(batch + 3), part, false));
  ASSERT_TRUE(log.MarkItemSaved(item(batch + 3)));
  EXPECT_TRUE(pendingInDatabase(batch + 3));
  const std::wstring name = log.DatabaseName();
  ASSERT_TRUE(log.FlushSavedMarks());
  EXPECT_FALSE(pendingInDatabase(batch + 3));
  EXPECT_TRUE(LoadedDatabaseHasRow(SelectSavedByEidSql(kItemLogTable, SqlIdentityText(item(batch + 3))), name));
  EXPECT_TRUE(LoadedDatabaseHolds(name, long(batch) + 4));
}

// Pending rows of several items in one write: each names the file, a waiting
// saved mark of one of them is written first (never over its new row), and a
// batch with an item that has no identity writes nothing.
TEST_F(PstItemLogTest, PendingRowsOfSeveralItemsGoInTogether) {
  CPstItemLog log;
  Open(log, false);
  const std::wstring part = Folder() + L"/Archive's.pst";
  const std::wstring again = L"/mail/again.eml";
  ASSERT_TRUE(log.MarkItemPending(again, part, false));
  ASSERT_TRUE(log.MarkItemSaved(again));  // its mark waits
  const std::vector<std::wstring> items = {L"/mail/a.eml", L"/mail/it's b.eml", again};
  ASSERT_TRUE(log.MarkItemsPending(items, part));
  for (const std::wstring& item : items) {
    EXPECT_TRUE(log.IsItemPending(item, part)) << win::ToUtf8(item);
    EXPECT_FALSE(log.IsItemPending(item, Folder() + L"/Other.pst")) << win::ToUtf8(item);
  }
  EXPECT_FALSE(log.IsItemLogged(items[0], kItemLogTable));
  EXPECT_TRUE(LoadedDatabaseHolds(log.DatabaseName(), 4));

  EXPECT_FALSE(log.MarkItemsPending({L"/mail/c.eml", L""}, part));
  EXPECT_FALSE(log.IsItemPending(L"/mail/c.eml"));
  EXPECT_TRUE(LoadedDatabaseHolds(log.DatabaseName(), 4));
}

TEST_F(PstItemLogTest, NonIncrementalRunWipesTheLogAndAnIncrementalOneKeepsIt) {
  {
    CPstItemLog first;
    Open(first, false);
    ASSERT_TRUE(first.InsertLogRow(L"/mail/1.eml", kItemLogTable));
    // A second open of the same name while the first is still connected: the
    // log starts empty in the file on disk, not in a file deleted under it.
    ASSERT_TRUE(first.OpenItemLog(Folder(), L"Archive.pst", false));
    EXPECT_FALSE(first.IsItemLogged(L"/mail/1.eml", kItemLogTable));
    ASSERT_TRUE(first.InsertLogRow(L"/mail/2.eml", kItemLogTable));
    first.UnloadDatabaseDll();
  }
  CPstItemLog incremental;
  Open(incremental, true);
  EXPECT_FALSE(incremental.IsItemLogged(L"/mail/1.eml", kItemLogTable));
  EXPECT_TRUE(incremental.IsItemLogged(L"/mail/2.eml", kItemLogTable));
  ASSERT_TRUE(incremental.InsertLogRow(L"/mail/3.eml", kItemLogTable));
  incremental.UnloadDatabaseDll();

  CPstItemLog fresh;
  Open(fresh, false);
  EXPECT_FALSE(fresh.IsItemLogged(L"/mail/2.eml", kItemLogTable));
  EXPECT_FALSE(fresh.IsItemLogged(L"/mail/3.eml", kItemLogTable));
}

TEST_F(PstItemLogTest, InactiveLogWritesNothingAndAnswersTrue) {
  CPstItemLog log;
  log.LoadDatabaseDll();
  ASSERT_TRUE(log.OpenItemLog(Folder(), L"Archive", false));
  EXPECT_FALSE(log.IsActive());
  EXPECT_TRUE(log.InsertLogRow(L"/mail/1.eml", kItemLogTable));
  log.SaveFileLog(Folder(), Folder() + L"/Archive.pst", L"Archive", 0);
  ASSERT_TRUE(log.IsActive());
  EXPECT_FALSE(log.IsItemLogged(L"/mail/1.eml", kItemLogTable));
  // An empty PST path leaves the log inactive again.
  log.SaveFileLog(Folder(), L"", L"Archive", 0);
  EXPECT_FALSE(log.IsActive());
  EXPECT_FALSE(log.IsItemLogged(L"/mail/1.eml", kItemLogTable));
}

TEST_F(PstItemLogTest, TypedNamesNeverLeaveTheirFolders) {
  CPstItemLog log;
  log.LoadDatabaseDll();
  // A file beside the PST folder that a name with ".." would reach.
  const std::string victim = m_pst.NativePath() + "/victim.dat";
  std::ofstream(victim) << "keep";
  ASSERT_TRUE(log.OpenItemLog(Folder() + L"/sub", L"../victim", false));
  EXPECT_TRUE(fs::exists(victim));
  EXPECT_TRUE(fs::exists(m_pst.NativePath() + "/sub/ItemLog/.._victim.dat"));
  EXPECT_FALSE(log.OpenItemLog(Folder(), L"..", false));

  log.SaveFileLog(Folder() + L"/sub", Folder() + L"/Archive.pst", L"../../x", 0);
  EXPECT_TRUE(fs::exists(m_pst.NativePath() + "/sub/FileLog/.._.._x.last"));
}

TEST_F(PstItemLogTest, FileLogIsSavedUnderTheBaseNameTheNextRunReads) {
  CPstItemLog log;
  log.LoadDatabaseDll();
  std::wstring ext = L"pst";
  // The first file exists already, so the run's new file is a numbered one...
  std::ofstream(m_pst.NativePath() + "/Archive.pst") << "x";
  const std::wstring path = ChooseIncrementalPstPath(L"Archive", Folder(), ext, 0);
  ASSERT_EQ(path, Folder() + L"/Archive1.pst");
  std::ofstream(win::ToUtf8(path)) << "x";
  // ...and its record is saved under the base name, where the next run finds it.
  log.SaveFileLog(Folder(), path, L"Archive", 0);
  EXPECT_EQ(ChooseIncrementalPstPath(L"Archive", Folder(), ext, 0), path);
}

TEST_F(PstItemLogTest, WithoutTheLibraryNothingIsLoggedOrSkipped) {
  fs::remove(win::ToUtf8(CDatabaseDll::LibraryPath()));
  CPstItemLog log;
  log.LoadDatabaseDll();
  ASSERT_EQ(m_script.Requests().size(), 1u);
  EXPECT_NE(log.LoadError().find(L"TovanaDBManagement.Dll"), std::wstring::npos);
  log.SaveFileLog(Folder(), Folder() + L"/Archive.pst", L"Archive", 0);
  EXPECT_FALSE(log.OpenItemLog(Folder(), L"Archive", false));
  EXPECT_FALSE(log.InsertLogRow(L"/mail/1.eml", kItemLogTable));
  EXPECT_FALSE(log.IsItemLogged(L"/mail/1.eml", kItemLogTable));
  EXPECT_FALSE(log.Disconnect());
}

}  // namespace

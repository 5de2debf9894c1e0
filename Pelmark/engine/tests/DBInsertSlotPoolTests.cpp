/*
 * Checks the pool that hands out slots to database insert threads. A slot counts as busy from the
 * reset of its event until the event is set again, so the first tests play the thread by hand on
 * the event, and the later ones start real threads. Handing out a slot does not reserve it, so the
 * event must be reset before the next slot is asked for.
 */
#include "engine/DBInsertSlotPool.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "engine/DatabaseDll.h"
#include "DatabaseLibraryFolder.h"

namespace {

// A single call may answer false while threads still run, hence the loop. It does not end if a
// thread never sets its event.
void WaitUntilAllIdle(CDBInsertSlotPool& pool) {
  while (!pool.WaitAllIdle()) {
  }
}

TEST(DBInsertSlotPoolTest, IdlePoolAnswersAtOnceAndStaysFree) {
  CDBInsertSlotPool pool;
  EXPECT_TRUE(pool.WaitAllIdle());
  EXPECT_TRUE(pool.WaitAllIdle());
  ST_DB_INSERT_SLOT* slot = pool.TryGetFreeSlot();
  ASSERT_NE(slot, nullptr);
  EXPECT_TRUE(slot->sqlText.empty());
  EXPECT_EQ(slot->owner, nullptr);
  // Taking a slot leaves it free until a thread starts in it.
  EXPECT_EQ(pool.TryGetFreeSlot(), slot);
  EXPECT_TRUE(pool.WaitAllIdle());
}

TEST(DBInsertSlotPoolTest, OneBusySlotKeepsWaitAllIdleFalseAndUntouched) {
  CDBInsertSlotPool pool;
  ST_DB_INSERT_SLOT* busy = pool.TryGetFreeSlot();
  ASSERT_NE(busy, nullptr);
  busy->event.Reset();
  busy->sqlText = L"INSERT";
  EXPECT_FALSE(pool.WaitAllIdle());
  // The text of a busy slot must survive the wait, since its thread may still be reading it.
  EXPECT_EQ(busy->sqlText, L"INSERT");
  // The other slots are still handed out, the busy one is not.
  ST_DB_INSERT_SLOT* other = pool.TryGetFreeSlot();
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, busy);
  busy->event.Set();  // its thread ends
  EXPECT_TRUE(pool.WaitAllIdle());
  EXPECT_TRUE(busy->sqlText.empty());
}

TEST(DBInsertSlotPoolTest, WhenEverySlotIsBusyTheNextWaitsForTheFirstToEnd) {
  CDBInsertSlotPool pool;
  ST_DB_INSERT_SLOT* slots[CDBInsertSlotPool::kSlotCount];
  for (auto& slot : slots) {
    slot = pool.TryGetFreeSlot();
    ASSERT_NE(slot, nullptr);
    // Without this reset the pool would hand out the same slot again on the next turn.
    slot->event.Reset();
  }
  EXPECT_EQ(pool.TryGetFreeSlot(), nullptr);

  std::atomic<ST_DB_INSERT_SLOT*> got{nullptr};
  std::thread waiter([&] { got = pool.GetFreeSlot(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * CDBInsertSlotPool::kWaitStepMs));
  EXPECT_EQ(got.load(), nullptr);
  // The one slot set free, so the waiter can come back with no other.
  slots[17]->event.Set();
  waiter.join();
  EXPECT_EQ(got.load(), slots[17]);

  for (auto* slot : slots) slot->event.Set();
  EXPECT_TRUE(pool.WaitAllIdle());
}

TEST(DBInsertSlotPoolTest, InsertThreadsWriteEveryBatch) {
  DatabaseLibraryFolder folder(DBM_LIBRARY_PATH);
  CDatabaseDll dll;
  ASSERT_TRUE(dll.Load());
  const std::wstring name = L"6B29FC40-CA47-1067-B31D-00DD010662DA";
  ASSERT_TRUE(dll.CreateDataBase(folder.Path() + L"/" + name + L".dat", L"", L"", name));

  CDBInsertSlotPool pool;
  constexpr int kBatches = 100, kRows = 1000;
  for (int b = 0; b < kBatches; ++b) {
    std::wstring sql = L"INSERT INTO 'ItemLog' (Subject,EID) VALUES ";
    for (int r = 0; r < kRows; ++r) {
      if (r) sql += L",";
      sql += L"('/MAIL/" + std::to_wstring(b) + L"/" + std::to_wstring(r) + L".EML','')";
    }
    // GetFreeSlot waits when all slots are busy, which holds this loop back to the pace of the
    // inserts. In the end 100 batches of 1000 rows must give 100000.
    ASSERT_TRUE(StartInsertThread(pool.GetFreeSlot(), sql, &dll, name));
  }
  WaitUntilAllIdle(pool);
  EXPECT_TRUE(HasRowCount(dll, name, kBatches * kRows));
}

TEST(DBInsertSlotPoolTest, SlotOfAnUnboundLibraryEndsWithoutACallAndIsFree) {
  EXPECT_EQ(InsertRowThreadProc(nullptr), 0u);
  CDatabaseDll unbound;
  CDBInsertSlotPool pool;
  // The start succeeds although the library is not bound: the thread itself finds that out, and
  // must still set its event, or the wait below would never end.
  ASSERT_TRUE(StartInsertThread(pool.GetFreeSlot(),
                                L"INSERT INTO 'ItemLog' (Subject,EID) VALUES ('A','')", &unbound,
                                L"name"));
  WaitUntilAllIdle(pool);
  EXPECT_FALSE(StartInsertThread(nullptr, L"", &unbound, L"name"));
}

}  // namespace

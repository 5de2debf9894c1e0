// The item pool: every item handed over ends once, on at most as many
// long-lived threads as the pool has slots handed out, also when the system
// refuses some thread starts.
#include <gtest/gtest.h>

#include <string>

#include "engine/ExportRunApi.h"
#include "engine/ExportSummary.h"
#include "engine/ItemWorkerPool.h"
#include "msg/EventLock.h"
#include "msg/WorkerThread.h"

namespace {

struct PoolRun {
  int failed = 0;
  int notOpen = 0;      // failed by the import: no target session
  int notStarted = 0;   // failed because no item thread could run it
  int threads = 0;
};

// Hands `items` items without a target session to a pool of `slots` slots,
// with `startsAllowed` thread starts (negative: all), and waits for all of them.
PoolRun RunItems(int slots, int items, int startsAllowed) {
  ST_EXPORT_SUMMARY summary;
  g_exportSummary = &summary;
  summary.BeginFolderReport(L"/m/Inbox", L"Inbox");
  msg::CEventLock logLock;
  ExportRunControl control;
  PoolRun run;
  msg::testing::RefuseThreadStartsAfter(startsAllowed);
  {
    CItemWorkerPool pool(slots);
    for (int i = 0; i < items; ++i) {
      ST_ITEM_WORKER_SLOT* slot = nullptr;
      while (slot == nullptr) slot = pool.TakeIdleSlot(CItemWorkerPool::kWaitStepMs);
      slot->idleEvent.Reset();
      slot->itemPath = L"/m/Inbox/" + std::to_wstring(i) + L".eml";
      slot->logLock = &logLock;
      slot->control = &control;
      StartItemThread(slot);
    }
    while (!pool.WaitAllIdle()) {
    }
    run.threads = pool.ThreadCount();
  }
  msg::testing::RefuseThreadStartsAfter(-1);
  g_exportSummary = nullptr;
  for (const ST_PROCESS_FOLDER_REPORT& report : summary.GetReports()) {
    run.failed += report.failed;
    for (const auto& entry : report.errors) {
      if (entry.error.find(L"not open") != std::wstring::npos) ++run.notOpen;
      if (entry.error.find(L"could not be started") != std::wstring::npos) ++run.notStarted;
    }
  }
  return run;
}

TEST(ItemWorkerPool, EveryItemEndsOnceOnThreadsThatLiveAsLongAsThePool) {
  struct Case {
    int slots, items, startsAllowed;
    int notOpen, notStarted;
    int minThreads, maxThreads;
  };
  for (const Case& c : {
           Case{1, 40, -1, 40, 0, 1, 1},
           Case{3, 200, -1, 200, 0, 1, 3},
           Case{30, 300, -1, 300, 0, 1, 30},
           // No thread at all: each item fails with its own text.
           Case{4, 5, 0, 0, 5, 0, 0},
           // One thread started: later refusals leave the items to it.
           Case{4, 50, 1, 50, 0, 1, 1},
       }) {
    SCOPED_TRACE("slots " + std::to_string(c.slots) + ", starts " + std::to_string(c.startsAllowed));
    const PoolRun run = RunItems(c.slots, c.items, c.startsAllowed);
    EXPECT_EQ(run.failed, c.items);
    EXPECT_EQ(run.notOpen, c.notOpen);
    EXPECT_EQ(run.notStarted, c.notStarted);
    EXPECT_GE(run.threads, c.minThreads);
    EXPECT_LE(run.threads, c.maxThreads);
  }
}

}  // namespace

namespace {

// After EndThreads an item still handed over ends with its failure, never lost.
TEST(ItemWorkerPool, AnItemAfterTheThreadsWereEndedFailsWithItsText) {
  ST_EXPORT_SUMMARY summary;
  g_exportSummary = &summary;
  summary.BeginFolderReport(L"/m/Inbox", L"Inbox");
  msg::CEventLock logLock;
  ExportRunControl control;
  {
    CItemWorkerPool pool(4);
    pool.EndThreads();
    ST_ITEM_WORKER_SLOT* slot = pool.TakeIdleSlot(CItemWorkerPool::kWaitStepMs);
    ASSERT_NE(slot, nullptr);
    slot->idleEvent.Reset();
    slot->itemPath = L"/m/Inbox/late.eml";
    slot->logLock = &logLock;
    slot->control = &control;
    EXPECT_FALSE(StartItemThread(slot));
    EXPECT_TRUE(pool.WaitAllIdle());
    EXPECT_EQ(pool.ThreadCount(), 0);
  }
  g_exportSummary = nullptr;
  const std::vector<ST_PROCESS_FOLDER_REPORT> reports = summary.GetReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].failed, 1);
  ASSERT_EQ(reports[0].errors.size(), 1u);
  EXPECT_EQ(reports[0].errors[0].error, L"The item thread could not be started.");
}

}  // namespace

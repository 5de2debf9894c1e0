// The byte budget of items in flight, alone and in the two places that read
// items ahead of their saves: the PST read-ahead and the item threads of a
// mailbox run. The items are fakes that count their file's bytes from the
// moment their read begins to the moment they are let go, so the tests see
// what is held, not what the budget believes is held.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "com/testing/FakeDispatch.h"
#include "engine/ByteBudget.h"
#include "engine/ExportRunApi.h"
#include "engine/ExportSummary.h"
#include "engine/ItemWorkerPool.h"
#include "engine/PstImportAhead.h"
#include "engine/RedemptionCalls.h"
#include "engine/TargetSession.h"
#include "msg/EventLock.h"
#include "win/Text.h"
#include "win/tests/TestFolder.h"

namespace {

using com::testing::FakeDispatch;
using namespace redemption;

TEST(ByteBudget, AdmitsWhatFitsAndALargerItemOnlyAlone) {
  // Steps on one budget of 100 bytes: a charge and whether it is admitted, or
  // the release of an earlier charge.
  struct Step {
    bool charge;
    int64_t bytes;
    bool admitted;
  };
  const Step steps[] = {
      {true, 60, true},   {true, 50, false}, {true, 40, true}, {true, 1, false},  // full to the byte
      {false, 60, true},  {true, 50, true},  {false, 40, true}, {false, 50, true},
      {true, 150, true},  // nothing else held: a larger item goes
      {true, 0, false},   {true, 1, false},  // and nothing goes beside it
      {false, 150, true}, {true, 100, true}, {true, 0, true},  {false, 100, true}, {false, 0, true},
  };
  CByteBudget budget(100);
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    const Step& s = steps[i];
    if (s.charge) {
      EXPECT_EQ(budget.TryCharge(s.bytes), s.admitted);
    } else {
      budget.Release(s.bytes);
    }
  }
  EXPECT_EQ(budget.Held(), 0);
  EXPECT_TRUE(budget.TryCharge(100));
}

TEST(ByteBudget, AWaitingChargeIsAdmittedByARelease) {
  CByteBudget budget(100);
  ASSERT_TRUE(budget.TryCharge(80));
  EXPECT_FALSE(budget.Charge(30, 10)) << "no room, and none made within the wait";
  bool admitted = false;
  std::thread waiter([&] { admitted = budget.Charge(30, 60000); });
  budget.Release(80);
  waiter.join();
  EXPECT_TRUE(admitted);
  EXPECT_EQ(budget.Held(), 30);
}

// What the fake items of one test hold: bytes and items, now and at most, and
// the most bytes held while more than one item was. An item counts from the
// moment its read begins until it is let go.
class LiveItems {
 public:
  explicit LiveItems(std::map<std::wstring, int64_t> sizes) : m_sizes(std::move(sizes)) {}

  // A new item; it counts once Begin names its file, until it is let go.
  com::DispatchPtr Make(FakeDispatch** fake = nullptr) {
    auto [item, object] = FakeDispatch::Make();
    item->AcceptAll();
    item->OnDestroy([this, key = item] { End(key); });
    if (fake != nullptr) *fake = item;
    return object;
  }
  // The first read waits for a second to begin beside it (the first two
  // files fit the budget together), so that the items do run side by side.
  void Begin(const FakeDispatch* key, const std::wstring& path) {
    const int64_t bytes = m_sizes.at(path);
    std::unique_lock<std::mutex> guard(m_lock);
    m_held[key] = bytes;
    m_bytes += bytes;
    if (m_held.size() > 1) m_mostShared = std::max(m_mostShared, m_bytes);
    m_mostItems = std::max(m_mostItems, m_held.size());
    ++m_reads;
    m_begun.notify_all();
    // The second may have ended already when this one wakes: it counts all the same.
    if (m_reads == 1) m_begun.wait_for(guard, std::chrono::seconds(60), [this] { return m_reads > 1; });
  }

  int64_t MostShared() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_mostShared;
  }
  size_t MostItems() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_mostItems;
  }
  int64_t Bytes() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_bytes;
  }

 private:
  void End(const FakeDispatch* key) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_held.find(key);
    if (it == m_held.end()) return;
    m_bytes -= it->second;
    m_held.erase(it);
  }

  const std::map<std::wstring, int64_t> m_sizes;
  mutable std::mutex m_lock;
  std::condition_variable m_begun;
  int m_reads = 0;  // begun so far
  std::map<const FakeDispatch*, int64_t> m_held;
  int64_t m_bytes = 0;
  int64_t m_mostShared = 0;
  size_t m_mostItems = 0;
};

// A reader for the read-ahead that makes counted items.
CPstImportAhead::Reader CountedReader(LiveItems& live) {
  return [&live](const com::DispatchDriver&, const std::wstring& path, bool& prepared, std::wstring&) {
    FakeDispatch* fake = nullptr;
    com::DispatchDriver item(live.Make(&fake));
    live.Begin(fake, path);
    prepared = true;
    return item;
  };
}

constexpr int64_t kBudget = 1000;

// Files of these sizes (holes: they take no disk), one larger than the budget.
std::map<std::wstring, int64_t> MakeFiles(const win::testing::TestFolder& folder, int count) {
  const int64_t sizes[] = {300, 120, 450, 900, 1700, 60, 0, 700, 250, 400, 999, 30};
  std::map<std::wstring, int64_t> files;
  for (int i = 0; i < count; ++i) {
    const std::wstring path = folder.Path() + L"/" + std::to_wstring(1000 + i) + L".eml";
    const int64_t size = sizes[size_t(i) % std::size(sizes)];
    std::ofstream(win::ToUtf8(path), std::ios::binary).close();
    std::filesystem::resize_file(win::ToUtf8(path), uintmax_t(size));
    files[path] = size;
  }
  return files;
}

TEST(PstImportAhead, ItemsReadAndNotSavedStayWithinTheBudgetAndALargerFileGoesAlone) {
  win::testing::TestFolder folder;
  const std::map<std::wstring, int64_t> files = MakeFiles(folder, 60);
  LiveItems live(files);
  const com::DispatchDriver target(FakeDispatch::Make().second);
  {
    CPstImportAhead ahead(6, kBudget, CountedReader(live));
    std::vector<std::wstring> order;
    auto saveOldest = [&] {
      CPstImportAhead::Taken taken;
      ASSERT_TRUE(ahead.Take(taken));
      EXPECT_TRUE(taken.read);
      EXPECT_FALSE(taken.item.IsEmpty());
      order.push_back(taken.path);
      // The save: the item is let go, then its bytes are given back.
      taken.item = com::DispatchDriver();
      ahead.Release(taken);
    };
    // All queued at once, as the window allows, then saved one by one.
    for (const auto& [path, size] : files) ahead.Queue(target, path, true, 0);
    while (ahead.Count() > 0) saveOldest();
    std::vector<std::wstring> queued;
    for (const auto& [path, size] : files) queued.push_back(path);
    EXPECT_EQ(order, queued);
  }
  EXPECT_EQ(live.Bytes(), 0);
  EXPECT_LE(live.MostShared(), kBudget) << "items held together beyond the budget";
  EXPECT_GE(live.MostItems(), 2u) << "the reads did not run ahead of the saves";
}

// A wait for the session to change leaves the items whose reads had not begun
// to their taker, unread, and every item still comes out once, in order.
TEST(PstImportAhead, AWaitLeavesTheReadsNotBegunToTheTaker) {
  win::testing::TestFolder folder;
  const std::map<std::wstring, int64_t> files = MakeFiles(folder, 24);
  LiveItems live(files);
  const com::DispatchDriver target(FakeDispatch::Make().second);
  CPstImportAhead ahead(4, kBudget, CountedReader(live));
  for (const auto& [path, size] : files) ahead.Queue(target, path, true, 0);
  ahead.Wait();
  size_t taken = 0, unread = 0;
  for (auto expected = files.begin(); ahead.Count() > 0; ++expected, ++taken) {
    CPstImportAhead::Taken item;
    ASSERT_TRUE(ahead.Take(item));
    EXPECT_EQ(item.path, expected->first);
    EXPECT_EQ(item.item.IsEmpty(), !item.read);
    if (!item.read) ++unread;
    item.item = com::DispatchDriver();
    ahead.Release(item);
  }
  EXPECT_EQ(taken, files.size());
  EXPECT_GT(unread, 0u) << "the budget holds most reads back until their turn";
  EXPECT_EQ(live.Bytes(), 0);
}

// The item threads of a mailbox run: 30 threads, items imported into a fake
// folder whose items count their bytes from their import until they are let go.
TEST(ItemWorkerPool, ItemsInFlightStayWithinTheBudgetWhateverTheThreads) {
  win::testing::TestFolder folder;
  const std::map<std::wstring, int64_t> files = MakeFiles(folder, 90);
  LiveItems live(files);
  auto [folderFake, folderObject] = FakeDispatch::Make();
  auto [itemsFake, itemsObject] = FakeDispatch::Make();
  folderFake->Answer(kFolderItems, com::InvokeKind::Get, com::Variant(itemsObject));
  itemsFake->Handle(kItemsAdd, com::InvokeKind::Method, [&](const com::Args&) {
    FakeDispatch* item = nullptr;
    com::DispatchPtr object = live.Make(&item);
    item->Handle(kMessageImport, com::InvokeKind::Method, [&live, item](const com::Args& args) {
      live.Begin(item, args.at(0).ToText());
      return com::Variant();
    });
    return com::Variant(object);
  });

  ST_EXPORT_SUMMARY summary;
  g_exportSummary = &summary;
  summary.BeginFolderReport(folder.Path(), L"Inbox");
  msg::CEventLock logLock;
  ExportRunControl control;
  CTargetSession session;
  {
    CItemWorkerPool pool(CItemWorkerPool::kThreadCount, kBudget);
    for (const auto& [path, size] : files) {
      ST_ITEM_WORKER_SLOT* slot = nullptr;
      while (slot == nullptr) slot = pool.TakeIdleSlot(CItemWorkerPool::kWaitStepMs, size);
      slot->idleEvent.Reset();
      slot->itemPath = path;
      slot->identityText = path;
      slot->targetSession = &session;
      slot->folder = com::DispatchDriver(folderObject);
      slot->summary = &summary;
      slot->report = summary.CurrentReportIndex();
      slot->logLock = &logLock;
      slot->control = &control;
      StartItemThread(slot);
    }
    while (!pool.WaitAllIdle()) {
    }
  }
  g_exportSummary = nullptr;
  size_t exported = 0;
  for (const ST_PROCESS_FOLDER_REPORT& report : summary.GetReports()) exported += report.exportedFiles.size();
  EXPECT_EQ(exported, files.size());
  EXPECT_EQ(live.Bytes(), 0);
  EXPECT_LE(live.MostShared(), kBudget) << "items in flight together beyond the budget";
  EXPECT_GE(live.MostItems(), 2u) << "the items never ran side by side";
}

}  // namespace

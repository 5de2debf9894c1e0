// The mail-store library through the automation layer, as the export writer
// uses it: small items (class, sent flag, a message id and an identity stamp)
// added and saved into one folder of one PST store, from one thread and from
// 30 threads at once. Items per second is the figure. The same items saved into
// a mailbox of the mail-store home run beside a plain SQLite program that
// inserts the same rows (PlainMailboxSqlite.h); their ratio is printed.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PlainMailboxSqlite.h"

#include "com/ClassRegistry.h"
#include "com/DispatchDriver.h"
#include "mapi/Home.h"
#include "mapi/MapiLibrary.h"
#include "win/Text.h"
#include "win/tests/TestFolder.h"

namespace {

constexpr com::DispId kLogonMailbox = 5, kStores = 6, kDefaultStore = 4, kLogonPstStore = 0x6002001F, kIpmRoot = 0x68, kFolders = 0x12, kAdd = 4, kItems = 0x11,
                      kSent = 0x38, kFields = 3, kGetIds = 2, kSave = 6, kLogoff = 0x12;

// One PST store with a folder that every thread saves into.
struct Target {
  win::testing::TestFolder folder;
  com::DispatchDriver session;
  com::DispatchDriver items;
  int32_t identityTag = 0;
};

std::unique_ptr<Target> g_target;
std::atomic<long> g_counter{0};

void SaveOne(const com::DispatchDriver& items, int32_t identityTag, long n) {
  com::DispatchDriver item = items.CallObject(kAdd, {com::Variant(L"IPM.NOTE")});
  item.SetProperty(kSent, com::Variant(true));
  item.SetProperty(kFields, {com::Variant(int32_t(0x1035001F))},
                   com::Variant(L"<" + std::to_wstring(n) + L".bench@example.test>"));
  item.SetProperty(kFields, {com::Variant(identityTag | 0x1F)},
                   com::Variant(L"/home/user/mail/folder/message " + std::to_wstring(n) + L".eml"));
  item.CallMethod(kSave);
}

void Setup(const benchmark::State&) {
  std::wstring error;
  if (!com::RegisterServerLibrary(win::FromUtf8(MAPI_LIBRARY_PATH), &error)) return;
  g_target = std::make_unique<Target>();
  Target& t = *g_target;
  if (!t.session.CreateDispatch(mapi::kSessionProgId)) return;
  com::DispatchDriver store = t.session.CallObject(
      kLogonPstStore, {com::Variant(t.folder.Path() + L"/bench.pst"), com::Variant(int32_t(2)),
                       com::Variant(L"Bench"), com::Variant(L""), com::Variant(int32_t(0))});
  com::DispatchDriver folder =
      store.GetObject(kIpmRoot).GetObject(kFolders).CallObject(kAdd, {com::Variant(L"Import"), com::Variant(L"IPF.Note")});
  t.items = folder.GetObject(kItems);
  com::DispatchDriver probe = t.items.CallObject(kAdd, {com::Variant(L"IPM.NOTE")});
  t.identityTag = probe.CallMethod(kGetIds, {com::Variant(L"{00062008-0000-0000-C000-000000000046}"),
                                             com::Variant(L"TovanaID")})
                      .ToInt();
}

void Teardown(const benchmark::State&) {
  if (g_target) g_target->session.CallMethod(kLogoff);
  g_target.reset();
}

void BM_SaveSmallItems(benchmark::State& state) {
  if (!g_target || g_target->items.IsEmpty()) {
    state.SkipWithError("the library could not be loaded or logged on");
    return;
  }
  for (auto _ : state) SaveOne(g_target->items, g_target->identityTag, g_counter++);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_SaveSmallItems)->Setup(Setup)->Teardown(Teardown)->Threads(1)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveSmallItems)->Setup(Setup)->Teardown(Teardown)->Threads(30)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The rows the plain program writes for the item SaveOne makes: class, flags,
// message id and identity stamp, in ascending property id order.
std::vector<PlainProp> PlainRows(int32_t identityTag, long n) {
  auto text = [](int64_t id, const std::wstring& value) {
    PlainProp p;
    p.propId = id;
    p.type = 0x1F;
    p.isText = true;
    p.text = win::ToUtf8(value);
    return p;
  };
  PlainProp flags;
  flags.propId = 0x0E07;
  flags.type = 3;
  flags.number = 1;
  return {text(0x001A, L"IPM.NOTE"), flags, text(0x1035, L"<" + std::to_wstring(n) + L".bench@example.test>"),
          text(uint32_t(identityTag) >> 16, L"/home/user/mail/folder/message " + std::to_wstring(n) + L".eml")};
}

// Runs save(n) for n in [first, last) on `threads` threads; answers the seconds taken.
template <typename Save>
double RunSaves(int threads, long first, long last, Save save) {
  std::atomic<long> next{first};
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (long n = next++; n < last; n = next++) save(n);
    });
  }
  for (auto& t : pool) t.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A mailbox of the mail-store home through the automation layer, against the
// plain program, turn about in rounds so that a busy moment falls on both.
void BM_MailboxThroughAutomation(benchmark::State& state) {
  constexpr long kItemsPerRun = 6000;
  constexpr int kRounds = 6;
  const int threads = int(state.range(0));
  std::wstring error;
  if (!com::RegisterServerLibrary(win::FromUtf8(MAPI_LIBRARY_PATH), &error)) {
    state.SkipWithError("the library could not be loaded");
    return;
  }
  double plain = 0, store = 0;
  for (auto _ : state) {
    win::testing::TestFolder folder;
    mapi::FindMapiHooks(MAPI_LIBRARY_PATH)->SetHome(folder.Path() + L"/home");
    {
      mapi::Home home(folder.Path() + L"/home");
      home.Open(true);
      home.AddServer(L"ex1.bench.test");
      home.AddMailbox(L"ex1.bench.test", L"bench@bench.test", L"bench", L"Bench", L"Pw-bench", 0);
    }
    com::DispatchDriver session;
    if (!session.CreateDispatch(mapi::kSessionProgId)) {
      state.SkipWithError("no session");
      return;
    }
    session.CallMethod(kLogonMailbox, {com::Variant(L"bench"), com::Variant(L"ex1.bench.test")});
    com::DispatchDriver items = session.GetObject(kStores)
                                    .GetObject(kDefaultStore)
                                    .GetObject(kIpmRoot)
                                    .GetObject(kFolders)
                                    .CallObject(kAdd, {com::Variant(L"Import"), com::Variant(L"IPF.Note")})
                                    .GetObject(kItems);
    com::DispatchDriver probe = items.CallObject(kAdd, {com::Variant(L"IPM.NOTE")});
    const int32_t identityTag = probe.CallMethod(kGetIds, {com::Variant(L"{00062008-0000-0000-C000-000000000046}"),
                                                           com::Variant(L"TovanaID")})
                                    .ToInt();
    PlainMailboxSqlite db(win::ToUtf8(folder.Path()) + "/plain.sqlite");
    double plainSeconds = 0, storeSeconds = 0;
    for (int r = 0; r < kRounds; ++r) {
      long first = kItemsPerRun * r / kRounds, last = kItemsPerRun * (r + 1) / kRounds;
      plainSeconds += RunSaves(threads, first, last, [&](long n) { db.Save(200, PlainRows(identityTag, n)); });
      storeSeconds += RunSaves(threads, first, last, [&](long n) { SaveOne(items, identityTag, n); });
    }
    session.CallMethod(kLogoff);
    plain = kItemsPerRun / plainSeconds;
    store = kItemsPerRun / storeSeconds;
  }
  state.counters["plain_items_per_s"] = plain;
  state.counters["store_items_per_s"] = store;
  state.counters["ratio"] = store / plain;
  state.SetLabel("mailbox through automation against plain SQLite (target >= 0.8)");
}
BENCHMARK(BM_MailboxThroughAutomation)->Arg(1)->Arg(30)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// The mail-store library through the automation layer, as the export writer
// uses it: small items (class, sent flag, a message id and an identity stamp)
// added and saved into one folder of one PST store, from one thread and from
// 30 threads at once. Items per second is the figure.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>

#include "com/ClassRegistry.h"
#include "com/DispatchDriver.h"
#include "mapi/MapiLibrary.h"
#include "win/Text.h"
#include "win/tests/TestFolder.h"

namespace {

constexpr com::DispId kLogonPstStore = 0x6002001F, kIpmRoot = 0x68, kFolders = 0x12, kAdd = 4, kItems = 0x11,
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

}  // namespace

BENCHMARK_MAIN();

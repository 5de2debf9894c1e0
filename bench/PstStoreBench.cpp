// PST stores written as personal-folders files, beside the same saves into the
// SQLite store file that the library keeps for other stores (the baseline, in
// the same run): small items saved per second from one thread, and megabytes
// per second for messages carrying one large attachment each.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "mapi/StoreFile.h"
#include "win/Text.h"
#include "win/tests/TestFolder.h"

namespace {

using namespace mapi;

constexpr int kPstFile = 0, kSqlite = 1;
constexpr size_t kLargeBytes = 8u << 20;

struct Target {
  win::testing::TestFolder folder;
  std::shared_ptr<StoreFile> store;
  int64_t folderId = 0;
  uint16_t identity = 0;
};

std::unique_ptr<Target> Open(int backend) {
  auto t = std::make_unique<Target>();
  StoreCreateInfo info;
  info.name = L"Bench";
  // The library keeps Unicode PST stores in the file format, the 8-bit kind in SQLite.
  info.kind = backend == kPstFile ? kStoreKindPstUnicode : kStoreKindPstAnsi;
  t->store = StoreFile::Open(t->folder.Path() + L"/bench.pst", &info);
  t->folderId = t->store->CreateFolder(t->store->IpmRootFolder().id, L"Import", L"IPF.Note").id;
  t->identity = t->store->NamedPropId(L"{00062008-0000-0000-C000-000000000046}", L"TovanaID", true);
  return t;
}

MessageContent SmallItem(const Target& t, int64_t n) {
  MessageContent m;
  m.Set(PropValue::Text(PR_MESSAGE_CLASS, L"IPM.Note"));
  m.Set(PropValue::Text(PR_SUBJECT, L"Small item " + std::to_wstring(n)));
  m.Set(PropValue::Text(PR_INTERNET_MESSAGE_ID, L"<" + std::to_wstring(n) + L".bench@example.test>"));
  m.Set(PropValue::Text(PR_SENDER_NAME, L"Sender"));
  m.Set(PropValue::Text(PR_SENDER_EMAIL_ADDRESS, L"sender@example.test"));
  m.Set(PropValue::Text(PR_BODY, L"A short body of a small item."));
  m.Set(PropValue::Long(PR_MESSAGE_FLAGS, MSGFLAG_READ));
  m.Set(PropValue::Text(MakeTag(t.identity, PT_UNICODE), L"/home/user/mail/message " + std::to_wstring(n) + L".eml"));
  return m;
}

void BM_SaveSmallItems(benchmark::State& state) {
  auto t = Open(int(state.range(0)));
  int64_t n = 0;
  for (auto _ : state) t->store->SaveMessage(t->folderId, 0, SmallItem(*t, n++));
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(state.range(0) == kPstFile ? "PST file" : "SQLite (baseline)");
}
BENCHMARK(BM_SaveSmallItems)->Arg(kPstFile)->Arg(kSqlite)->Iterations(10000)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_SaveLargeAttachments(benchmark::State& state) {
  auto t = Open(int(state.range(0)));
  std::string data(kLargeBytes, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = char((i * 131) >> 7);
  int64_t n = 0;
  for (auto _ : state) {
    MessageContent m = SmallItem(*t, n++);
    PropMap a;
    a[TagId(PR_ATTACH_METHOD)] = PropValue::Long(PR_ATTACH_METHOD, 1);
    a[TagId(PR_ATTACH_LONG_FILENAME)] = PropValue::Text(PR_ATTACH_LONG_FILENAME, L"large.bin");
    a[TagId(PR_ATTACH_DATA_BIN)] = PropValue::Binary(PR_ATTACH_DATA_BIN, data);
    m.attachments.push_back(std::move(a));
    t->store->SaveMessage(t->folderId, 0, m);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kLargeBytes));
  state.SetLabel(state.range(0) == kPstFile ? "PST file" : "SQLite (baseline)");
}
BENCHMARK(BM_SaveLargeAttachments)->Arg(kPstFile)->Arg(kSqlite)->Iterations(40)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Saves into a mailbox store of the mail-store home, against a plain SQLite
// program that inserts the same rows with the same settings (PlainMailboxSqlite.h). Both run in the same benchmark on 1 and on 30 threads, each
// into a file of its own; items per second for both and their ratio are printed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PlainMailboxSqlite.h"
#include "mapi/StoreFile.h"
#include "win/Text.h"
#include "win/tests/TestFolder.h"

namespace {

constexpr long kItemsPerRun = 20000;

// What the export writer saves for a small item: class, flags, message id, identity stamp.
mapi::MessageContent Item(long n) {
  mapi::MessageContent m;
  m.Set(mapi::PropValue::Text(mapi::PR_MESSAGE_CLASS, L"IPM.Note"));
  m.Set(mapi::PropValue::Long(mapi::PR_MESSAGE_FLAGS, mapi::MSGFLAG_READ));
  m.Set(mapi::PropValue::Text(mapi::PR_SUBJECT, L"Quarterly report " + std::to_wstring(n)));
  m.Set(mapi::PropValue::Text(mapi::PR_INTERNET_MESSAGE_ID, L"<" + std::to_wstring(n) + L".bench@example.test>"));
  m.Set(mapi::PropValue::Text(0x8000001F, L"/home/user/mail/folder/message " + std::to_wstring(n) + L".eml"));
  return m;
}

// Runs save(n) for n in [first, last) on `threads` threads; answers the seconds taken.
template <typename Save>
double Run(int threads, long first, long last, Save save) {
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

// The plain program's rows of an item: the same props, their texts in UTF-8.
std::vector<PlainProp> PlainRows(const mapi::MessageContent& m) {
  std::vector<PlainProp> rows;
  for (const auto& [propId, p] : m.props) {
    PlainProp row;
    row.propId = propId;
    row.type = p.Type();
    row.isText = p.Type() == mapi::PT_UNICODE;
    if (row.isText)
      row.text = win::ToUtf8(p.text);
    else
      row.number = p.number;
    rows.push_back(std::move(row));
  }
  return rows;
}

void BM_MailboxSaves(benchmark::State& state) {
  const int threads = int(state.range(0));
  std::vector<mapi::MessageContent> items;
  for (long n = 0; n < kItemsPerRun; ++n) items.push_back(Item(n));
  double plain = 0, store = 0;
  for (auto _ : state) {
    win::testing::TestFolder folder;
    PlainMailboxSqlite db(win::ToUtf8(folder.Path()) + "/plain.sqlite");
    mapi::StoreCreateInfo info;
    info.name = L"Bench";
    info.kind = mapi::kStoreKindMailbox;
    info.ipmRootName = L"Top of Information Store";
    info.withInbox = true;
    auto mailbox = mapi::StoreFile::Open(folder.Path() + L"/mailbox.store", &info);
    mailbox->SetCapBytes(1ull << 34);  // a quota, checked at every save
    int64_t inbox = mailbox->Inbox().id;
    // Turn about in rounds, so that a busy moment of the machine falls on both.
    constexpr int kRounds = 8;
    double plainSeconds = 0, storeSeconds = 0;
    for (int r = 0; r < kRounds; ++r) {
      long first = kItemsPerRun * r / kRounds, last = kItemsPerRun * (r + 1) / kRounds;
      plainSeconds += Run(threads, first, last, [&](long n) {
        const mapi::MessageContent& m = items[size_t(n)];
        db.Save(int64_t(m.StoredSize()), PlainRows(m));
      });
      storeSeconds += Run(threads, first, last, [&](long n) { mailbox->SaveMessage(inbox, 0, items[size_t(n)]); });
    }
    plain = kItemsPerRun / plainSeconds;
    store = kItemsPerRun / storeSeconds;
  }
  state.counters["plain_items_per_s"] = plain;
  state.counters["store_items_per_s"] = store;
  state.counters["ratio"] = store / plain;
}
BENCHMARK(BM_MailboxSaves)->Arg(1)->Arg(30)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

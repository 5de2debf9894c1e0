// Saves into a mailbox store of the mail-store home, against a plain SQLite
// program that inserts the same rows with the same settings (write-ahead log,
// normal sync, full auto-vacuum, the store's tables and indexes), one
// transaction per item, its statements prepared once and one connection shared
// behind a lock. Both run in the same benchmark on 1 and on 30 threads, each
// into a file of its own; items per second for both and their ratio are printed.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

// The plain program: the store's own schema, and per item one transaction that
// inserts the item row and one row per property.
class PlainSqlite {
 public:
  explicit PlainSqlite(const std::string& path) {
    sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_exec(db_,
                 "PRAGMA auto_vacuum=FULL;"
                 "CREATE TABLE folders(id INTEGER PRIMARY KEY, parent_id INTEGER NOT NULL, name TEXT NOT NULL,"
                 " class TEXT NOT NULL, hidden INTEGER NOT NULL DEFAULT 0, role INTEGER NOT NULL DEFAULT 0);"
                 "CREATE INDEX folders_parent ON folders(parent_id);"
                 "CREATE TABLE items(id INTEGER PRIMARY KEY, folder_id INTEGER NOT NULL, size INTEGER NOT NULL);"
                 "CREATE INDEX items_folder ON items(folder_id);"
                 "CREATE TABLE props(item_id INTEGER NOT NULL, part INTEGER NOT NULL, num INTEGER NOT NULL,"
                 " prop_id INTEGER NOT NULL, type INTEGER NOT NULL, value,"
                 " PRIMARY KEY(item_id, part, num, prop_id)) WITHOUT ROWID;"
                 // The store's lookup index of message ids and named-property texts.
                 "CREATE INDEX props_lookup ON props(prop_id, value) WHERE part = 0 AND num = 0"
                 " AND type IN (30, 31) AND (prop_id = 4149 OR prop_id >= 32768);"
                 "INSERT INTO folders(parent_id, name, class) VALUES(0, 'Inbox', 'IPF.Note');"
                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;",
                 nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db_, "INSERT INTO items(folder_id, size) VALUES(1, ?1)", -1, &item_, nullptr);
    sqlite3_prepare_v2(db_, "INSERT INTO props(item_id, part, num, prop_id, type, value) VALUES(?1, 0, 0, ?2, ?3, ?4)",
                       -1, &prop_, nullptr);
  }
  ~PlainSqlite() {
    sqlite3_finalize(item_);
    sqlite3_finalize(prop_);
    sqlite3_close(db_);
  }

  void Save(const mapi::MessageContent& m) {
    std::lock_guard<std::mutex> guard(lock_);
    sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_bind_int64(item_, 1, int64_t(m.StoredSize()));
    sqlite3_step(item_);
    sqlite3_reset(item_);
    int64_t id = sqlite3_last_insert_rowid(db_);
    for (const auto& [propId, p] : m.props) {
      sqlite3_bind_int64(prop_, 1, id);
      sqlite3_bind_int64(prop_, 2, propId);
      sqlite3_bind_int64(prop_, 3, p.Type());
      if (p.Type() == mapi::PT_UNICODE) {
        std::string utf8 = win::ToUtf8(p.text);
        sqlite3_bind_text(prop_, 4, utf8.data(), int(utf8.size()), SQLITE_TRANSIENT);
      } else {
        sqlite3_bind_int64(prop_, 4, p.number);
      }
      sqlite3_step(prop_);
      sqlite3_reset(prop_);
    }
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  }

 private:
  std::mutex lock_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* item_ = nullptr;
  sqlite3_stmt* prop_ = nullptr;
};

void BM_MailboxSaves(benchmark::State& state) {
  const int threads = int(state.range(0));
  std::vector<mapi::MessageContent> items;
  for (long n = 0; n < kItemsPerRun; ++n) items.push_back(Item(n));
  double plain = 0, store = 0;
  for (auto _ : state) {
    win::testing::TestFolder folder;
    PlainSqlite db(win::ToUtf8(folder.Path()) + "/plain.sqlite");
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
      plainSeconds += Run(threads, first, last, [&](long n) { db.Save(items[size_t(n)]); });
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

// The duplicate store as the export meets it:
//  - IsDuplicate per second on a store that knows 10,000, 100,000 and 1,000,000
//    identities (the first 50,000 in memory, the rest in its database), asked for
//    known files; the target is a rate that stays flat as the store grows.
//    Baseline, timed in turns with the store on the same identities: a plain
//    program holding the first 50,000 in a std::unordered_set of the same texts and
//    asking the same database file through one prepared SQLite statement, with the
//    library's page cache size.
//  - Identities logged per second past the limit (the preload of a large folder:
//    batches of 5,001 rows on the insert threads). Baseline: a plain SQLite
//    program inserting the same rows through one prepared statement, 5,001 rows
//    per transaction, with the same indexes and journal settings.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "com/ClassRegistry.h"
#include "engine/DuplicateItemStore.h"
#include "engine/ItemLogSql.h"
#include "kit/UiScript.h"
#include "mapi/MapiLibrary.h"
#include "win/Text.h"
#include "win/tests/TestFolder.h"

namespace {

constexpr int kBatchRows = 5001;

std::wstring Identity(long n) {
  return L"/home/user/Mail/Archive/Folder " + std::to_wstring(n % 977) + L"/Message " +
         std::to_wstring(n) + L".eml";
}

com::VariantArray Row(long n) { return {com::Variant(), com::Variant(Identity(n)), com::Variant()}; }

// A program folder holding the database library.
class ProgramFolder {
 public:
  ProgramFolder() : m_scope(m_folder.Path()) {
    std::filesystem::copy_file(DBM_LIBRARY_PATH, win::ToUtf8(CDatabaseDll::LibraryPath()));
  }
  std::string NativePath() const { return m_folder.NativePath(); }

 private:
  win::testing::TestFolder m_folder;
  win::testing::ProgramFolderScope m_scope;
};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The store's rate, the plain program's, and their ratio, on one line.
void ReportRates(benchmark::State& state, long items, double storeSeconds, double plainSeconds) {
  const double storeRate = items / storeSeconds, plainRate = items / plainSeconds;
  state.SetItemsProcessed(items);
  state.counters["store_per_s"] = storeRate;
  state.counters["plain_per_s"] = plainRate;
  state.counters["ratio"] = storeRate / plainRate;
}

// The plain lookup: a hash set for what the store holds in memory, one prepared
// statement on the database file for the rest.
class PlainLookup {
 public:
  PlainLookup(const std::string& file, long known) {
    for (long n = 0; n < std::min<long>(known, CDuplicateItemStore::kDefaultLimit); ++n)
      m_memory.insert(Identity(n));
    if (known > CDuplicateItemStore::kDefaultLimit) {
      sqlite3_open_v2(file.c_str(), &m_db, SQLITE_OPEN_READONLY, nullptr);
      sqlite3_exec(m_db, "PRAGMA cache_size = -65536", nullptr, nullptr, nullptr);  // the library's
      sqlite3_prepare_v2(m_db, "SELECT 1 FROM ItemLog WHERE Subject = ?1 LIMIT 1", -1, &m_stmt,
                         nullptr);
    }
  }
  ~PlainLookup() {
    sqlite3_finalize(m_stmt);
    sqlite3_close(m_db);
  }
  bool Find(const std::wstring& identity) {
    if (m_memory.count(identity)) return true;
    if (!m_stmt) return false;
    const std::string text = win::ToUtf8(identity);
    sqlite3_bind_text(m_stmt, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    const bool found = sqlite3_step(m_stmt) == SQLITE_ROW;
    sqlite3_reset(m_stmt);
    return found;
  }

 private:
  std::unordered_set<std::wstring> m_memory;
  sqlite3* m_db = nullptr;
  sqlite3_stmt* m_stmt = nullptr;
};

void BM_IsDuplicateOnKnownIdentities(benchmark::State& state) {
  const long known = static_cast<long>(state.range(0));
  kit::UiScript script;
  ProgramFolder program;
  CDuplicateItemStore store;
  store.Reset();
  store.SetBatchMode(true);
  for (long n = 0; n < known; ++n) store.LogExistingItem(Row(n));
  store.WritePendingBatch();
  store.WaitForInsertThreads();

  std::mt19937 random(42);
  std::uniform_int_distribution<long> pick(0, known - 1);
  std::vector<std::wstring> queries;
  for (int i = 0; i < 8192; ++i) queries.push_back(Identity(pick(random)));

  // Each iteration asks kQuestions files of the store and then the same ones of
  // the plain program, both timed, so that the ratio comes from one run and a
  // busy moment of the machine falls on both.
  constexpr int kQuestions = 1024;
  const std::wstring table = kItemLogTable;
  PlainLookup plain(win::ToUtf8(store.DatabasePath()), known);
  size_t next = 0;
  long found = 0, plainFound = 0, asked = 0;
  double storeSeconds = 0, plainSeconds = 0;
  for (auto _ : state) {
    const size_t first = next;
    auto start = std::chrono::steady_clock::now();
    for (int q = 0; q < kQuestions; ++q)
      found += store.IsDuplicate(L"", queries[next++ % queries.size()], table);
    const double seconds = Seconds(start);
    storeSeconds += seconds;
    state.SetIterationTime(seconds);
    start = std::chrono::steady_clock::now();
    for (int q = 0; q < kQuestions; ++q) plainFound += plain.Find(queries[(first + size_t(q)) % queries.size()]);
    plainSeconds += Seconds(start);
    asked += kQuestions;
  }
  if (found != asked) state.SkipWithError("a known identity was not found");
  if (plainFound != asked) state.SkipWithError("the plain lookup missed a known identity");

  ReportRates(state, asked, storeSeconds, plainSeconds);
}
BENCHMARK(BM_IsDuplicateOnKnownIdentities)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime();

// The plain program: the library's schema and journal settings, one prepared
// INSERT, a transaction per 5,001 rows.
bool PlainInsert(const std::string& file, long first, long count) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open(file.c_str(), &db) == SQLITE_OK;
  for (const char* sql : {"PRAGMA page_size = 8192", "PRAGMA journal_mode = WAL", "PRAGMA synchronous = NORMAL",
                          "PRAGMA cache_size = -65536", "PRAGMA secure_delete = OFF",
                          "CREATE TABLE ItemLog (Subject TEXT, EID TEXT)",
                          "CREATE INDEX ItemLog_Subject ON ItemLog (Subject)",
                          "CREATE INDEX ItemLog_EID ON ItemLog (EID, Subject)"}) {
    ok = ok && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  sqlite3_stmt* insert = nullptr;
  ok = ok && sqlite3_prepare_v2(db, "INSERT INTO ItemLog (Subject, EID) VALUES (?1, '')", -1,
                                &insert, nullptr) == SQLITE_OK;
  for (long n = first; ok && n < first + count;) {
    ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    for (long end = std::min(first + count, n + kBatchRows); ok && n < end; ++n) {
      const std::string text = win::ToUtf8(Identity(n));
      sqlite3_bind_text(insert, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      ok = sqlite3_step(insert) == SQLITE_DONE;
      sqlite3_reset(insert);
    }
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
  return ok;
}

void BM_IdentitiesLoggedPastTheLimit(benchmark::State& state) {
  const long rows = static_cast<long>(state.range(0));
  const long limit = CDuplicateItemStore::kDefaultLimit;
  kit::UiScript script;
  ProgramFolder program;
  CDuplicateItemStore store;
  const std::string plainFile = program.NativePath() + "/plain.db";
  double storeSeconds = 0, plainSeconds = 0;
  long logged = 0;
  for (auto _ : state) {
    // A new folder: the memory filled to the limit first, untimed.
    store.Unload();
    store.Reset();
    store.SetBatchMode(true);
    for (long n = 0; n < limit; ++n) store.LogExistingItem(Row(n));

    auto start = std::chrono::steady_clock::now();
    for (long n = limit; n < limit + rows; ++n) store.LogExistingItem(Row(n));
    store.WritePendingBatch();
    store.WaitForInsertThreads();
    const double seconds = Seconds(start);
    state.SetIterationTime(seconds);
    storeSeconds += seconds;
    logged += rows;

    std::filesystem::remove(plainFile);
    std::filesystem::remove(plainFile + "-wal");
    std::filesystem::remove(plainFile + "-shm");
    start = std::chrono::steady_clock::now();
    if (!PlainInsert(plainFile, limit, rows)) state.SkipWithError("the plain program failed");
    plainSeconds += Seconds(start);
  }
  ReportRates(state, logged, storeSeconds, plainSeconds);
}
BENCHMARK(BM_IdentitiesLoggedPastTheLimit)
    ->Arg(200000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// Mode 3: every question is a query on the target folder of a PST store that
// holds `items` stamped items.
void BM_IsDuplicateInFolder(benchmark::State& state) {
  constexpr com::DispId kLogonPstStore = 0x6002001F, kStores = 6, kDefaultStore = 4,
                        kDefaultFolder = 0x69, kItems = 0x11, kAdd = 4, kGetIds = 2, kFields = 3,
                        kSave = 6, kLogoff = 0x12;
  const long items = static_cast<long>(state.range(0));
  win::testing::TestFolder folder;
  std::wstring error;
  com::DispatchDriver session;
  if (!com::RegisterServerLibrary(win::FromUtf8(MAPI_LIBRARY_PATH), &error) ||
      !session.CreateDispatch(mapi::kSessionProgId)) {
    state.SkipWithError("the mail-store library could not be loaded");
    return;
  }
  session.CallMethod(kLogonPstStore, {com::Variant(folder.Path() + L"/bench.pst"), com::Variant(int32_t(2)),
                                      com::Variant(L"Bench"), com::Variant(L""), com::Variant(int32_t(0))});
  com::DispatchDriver target =
      session.GetObject(kStores).GetObject(kDefaultStore).CallObject(kDefaultFolder, {com::Variant(int32_t(6))}).GetObject(kItems);
  const int32_t tag = target.CallObject(kAdd, {com::Variant(L"IPM.NOTE")})
                          .CallMethod(kGetIds, {com::Variant(L"{00062008-0000-0000-C000-000000000046}"),
                                                com::Variant(L"TovanaID")})
                          .ToInt();
  // Saved from many threads at once, so that they share their commits.
  constexpr long kSavers = 30;
  std::vector<std::thread> savers;
  for (long t = 0; t < kSavers; ++t) {
    savers.emplace_back([&, t] {
      for (long n = t; n < items; n += kSavers) {
        com::DispatchDriver item = target.CallObject(kAdd, {com::Variant(L"IPM.NOTE")});
        item.SetProperty(kFields, {com::Variant(tag | 0x1F)}, com::Variant(Identity(n)));
        item.CallMethod(kSave);
      }
    });
  }
  for (auto& saver : savers) saver.join();
  CDuplicateItemStore store;
  store.Reset();
  store.SetMode(kDuplicateCheckInFolder);
  store.SetTargetFolder(target);
  const std::wstring table = kItemLogTable;
  std::mt19937 random(42);
  std::uniform_int_distribution<long> pick(0, items - 1);
  long found = 0;
  for (auto _ : state) found += store.IsDuplicate(L"", Identity(pick(random)), table);
  if (found != state.iterations()) state.SkipWithError("a known identity was not found");
  state.SetItemsProcessed(state.iterations());
  store.SetTargetFolder(com::DispatchDriver());
  target.ReleaseDispatch();
  session.CallMethod(kLogoff);
}
BENCHMARK(BM_IsDuplicateInFolder)->Arg(1000)->Arg(10000)->Arg(30000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
